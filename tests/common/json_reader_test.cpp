#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace {

using json = nlohmann::json;

using common::detail::same_as_stored;

// What the JSON library itself makes of a text: the value, or its message
// without the "[json.exception...] " tag.
std::pair<std::optional<json>, std::string> library_reading(const std::string& text) {
    try {
        return {json::parse(text), ""};
    } catch (const json::exception& e) {
        std::string what = e.what();
        return {std::nullopt, what.substr(what.find("] ") + 2)};
    }
}

TEST(parse_json, reads_every_text_as_the_json_library_does) {
    const std::vector<std::string> texts = {
        // numbers: each of the library's kinds, the edges of the integer
        // ranges, past them, and doubles out of range either way
        "0", "-0", "7", "-7", "0.0", "-0.0", "1e2", "1E+2", "1e-2", "0.1", "123.456e-7",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
        "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x10", "1.5.2", "--1",
        // strings: escapes, surrogate pairs and lone halves, raw control
        // characters, UTF-8 well-formed and not
        R"("plain")", R"("\" \\ \/ \b \f \n \r \t")", R"("\u0041\u00e9\u20ac")", R"("\ud83d\ude00")",
        R"("\u0000")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\uD83D\uDE00")", R"("\x")",
        R"("\u12")", R"("\u12G4")", "\"tab\there\"", "\"line\nbreak\"", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
        "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe0\x80\xaf\"", "\"unclosed",
        "\"\xef\xbf\xbd\"",
        // structure: empty and nested values, repeated keys, white space,
        // trailing text, a byte-order mark, literals
        "{}", "[]", " { } ", "\t\r\n[\n1 ,\t2 ]\n", R"({"a":1,"a":2})", R"({"b":[1,{"c":null}],"a":true})",
        R"({"a":1,})", "[1,]", "[1 2]", R"({"a" 1})", R"({a:1})", "[", "{", "]", "", "   ", "[] []", "[]x",
        "\xef\xbb\xbf{\"bom\":1}", "\xef\xbb{}", "true", "false", "null", "tru", "nulll", "True", "[true,false,null]",
        R"({"page":1,"rects":[{"x":0.1,"y":0.2,"w":0.6,"h":0.02}],"comment":"Check this claim."})",
    };
    // What the library reads while the quick reader leaves it to it: an
    // integer past 64 bits, which becomes a double, a double too small for
    // one, which becomes zero, and a byte-order mark.
    const std::vector<std::string> left_to_library = {"18446744073709551616", "-9223372036854775809", "1e-400",
                                                      "\xef\xbb\xbf{\"bom\":1}"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto [expected, message] = library_reading(text);
        const auto quick = common::detail::read_quickly(text);
        const bool left = std::find(left_to_library.begin(), left_to_library.end(), text) != left_to_library.end();
        EXPECT_EQ(quick.has_value(), expected.has_value() && !left);
        if (quick && expected) {
            EXPECT_TRUE(same_as_stored(*quick, *expected)) << quick->dump();
        }
        const auto quiet = common::parse_json(text);
        const auto reporting = common::parse_json_reporting(text);
        ASSERT_EQ(quiet.has_value(), expected.has_value());
        ASSERT_EQ(reporting.ok(), expected.has_value());
        if (expected) {
            EXPECT_TRUE(same_as_stored(*quiet, *expected)) << quiet->dump();
            EXPECT_TRUE(same_as_stored(reporting.value(), *expected)) << reporting.value().dump();
        } else {
            EXPECT_EQ(reporting.message(), message);
        }
    }
}

// The hints read ahead of a large request: found past values of every
// kind, and none wherever the way is not plain.
TEST(peek_json_strings, finds_plain_members_and_nothing_else) {
    using Found = std::vector<std::optional<std::string>>;
    const auto peek = [](std::string_view text) {
        Found found;
        for (const auto& hint : common::peek_json_strings(text, {{"method"}, {"params", "name"}, {"params", "arguments", "path"}}))
            found.push_back(hint ? std::optional<std::string>(*hint) : std::nullopt);
        return found;
    };
    const auto none = std::nullopt;
    struct Case {
        const char* text;
        Found expected;
    };
    const std::vector<Case> cases = {
        {R"({"method":"tools/call","params":{"name":"w","arguments":{"path":"/a b.pdf"}}})", {"tools/call", "w", "/a b.pdf"}},
        // after arrays, objects, strings with brackets and escaped quotes, numbers and words
        {R"( { "params" : { "arguments" : { "highlights" : [ {"t":"a]}\"{["}, [1, -2.5e3], true, null ],
             "n": 3, "path" : "/p.pdf" } , "name" : "w" } , "id": 1, "method": "tools/call" } )",
         {"tools/call", "w", "/p.pdf"}},
        // written with escapes, not a string, a repeated member, a member of another object
        {R"({"method":"tools\/call","params":{"name":7,"arguments":{"path":"/a","path":"/b"}}})", {none, none, "/a"}},
        {R"({"params":{"arguments":{"x":{"path":"/deep"}}}})", {none, none, none}},
        {R"({"me\u0074hod":"tools/call","params":{"name":"w"}})", {none, "w", none}},
        // not an object, or broken before the member
        {R"(["tools/call"])", {none, none, none}},
        {R"({"params":{"arguments":[}],"name":"w"}})", {none, none, none}},
        {R"({"method":"tools/call","params":{"arguments":{"path":"/unended)", {"tools/call", none, none}},
        {"", {none, none, none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(peek(c.text), c.expected);
    }
}

}  // namespace
