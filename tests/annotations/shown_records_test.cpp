/*
 * Holds two ways of listing a PDF's annotation records to one result. One parses the whole store
 * and picks out the records, the other reads the list straight from the text. A table of store
 * texts, good and broken, goes through both, once with every record and once with pending ones
 * only, and the listed text, the count and the total must agree. Fixed counts for one known store
 * then show that the two do not agree merely by finding nothing.
 */
#include <gtest/gtest.h>

#include "annotations/shown_records.h"
#include "annotations/store.h"
#include "common/json_reader.h"

namespace {

using json = nlohmann::json;
using annotations::ShownRecords;

const std::string kKey = "/papers/a.pdf";

// What the list holds when the store is parsed whole.
ShownRecords parsed(const std::string& text, bool only_pending) {
    // Text that does not parse becomes a null store, so the broken cases have an expected result
    // too. The store is a named local because the pointer to it must stay valid through the next
    // line.
    const auto store = common::parse_json(text);
    return annotations::shown_records(annotations::records_under(store ? &*store : nullptr, kKey), only_pending);
}

// The list read from the text alone must be what the parsed store gives,
// byte for byte, for every store a file can hold: the program's own, one
// edited by hand, and text that is no store at all.
TEST(ShownRecordsFromText, matches_the_parsed_store) {
    // One record is sent, one is pending and one has no status. The values are awkward to write
    // back unchanged: escapes, a control character, negative zero and the largest unsigned 64-bit
    // number.
    const json own = {{kKey,
                       {{{"id", "a"}, {"page", 1}, {"rect", {{"h", 0.02}, {"w", 0.5}, {"x", 0.1}, {"y", 0.2}}}, {"status", "sent"}},
                        {{"comment", "caf\xC3\xA9 \"q\" \\ \x7F\n"}, {"id", "b"}, {"status", "pending"}},
                        {{"id", "c"}, {"rects", json::array({1e300, -0.0, 18446744073709551615ull, -5})}}}},
                      {"/papers/other.pdf", json::array({{{"id", "x"}}})}};
    // The first half of each pair only labels a failure. The NUL case is joined from std::string
    // pieces because a plain literal would be cut off at that byte.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"the program's own store", own.dump(2)},
        {"compact", own.dump()},
        {"no records for the PDF", R"({"/papers/other.pdf": [{"id": "x"}]})"},
        {"an empty list", R"({"/papers/a.pdf": []})"},
        {"records of any kind", R"({"/papers/a.pdf": [1, "s", null, [true, {"status": "sent"}], {"status": ["sent"]}]})"},
        {"status as a nested value", R"({"/papers/a.pdf": [{"n": {"status": "sent"}, "status": "pending"}]})"},
        {"status not a text", R"({"/papers/a.pdf": [{"status": 1}, {"status": "sent "}]})"},
        {"keys out of order", R"({"/papers/a.pdf": [{"status": "pending", "id": "b"}, {"id": "c"}]})"},
        {"a repeated key", R"({"/papers/a.pdf": [{"id": "a", "status": "sent", "status": "pending"}]})"},
        {"the PDF's member twice", R"({"/papers/a.pdf": [{"id": "1"}], "/papers/a.pdf": [{"id": "2"}, {"id": "3"}]})"},
        {"members out of order", R"({"/z.pdf": [], "/papers/a.pdf": [{"id": "a"}], "/b.pdf": 1})"},
        {"the member no list", R"({"/papers/a.pdf": {"id": "a"}})"},
        {"numbers written otherwise", R"({"/papers/a.pdf": [{"x": 0.10, "y": 1E2, "z": -0, "w": 12345678901234567890}]})"},
        {"escapes", R"({"/papers/a.pdf": [{"k\u00e9y": "\u0041\ud83d\ude00\/\t"}]})"},
        {"a list as the store", R"([{"/papers/a.pdf": [{"id": "a"}]}])"},
        {"not JSON after the records", R"({"/papers/a.pdf": [{"id": "a"}], )"},
        {"trailing text", R"({"/papers/a.pdf": [{"id": "a"}]} x)"},
        {"empty", ""},
        {"too deep", R"({"/papers/a.pdf": [)" + std::string(600, '[') + std::string(600, ']') + "]}"},
        {"a NUL byte", std::string(R"({"/papers/a.pdf": [{"id": "a)") + '\0' + R"("}]})"},
        {"not UTF-8", "{\"/papers/a.pdf\": [{\"id\": \"\xFF\"}]}"},
    };
    for (const auto& [name, text] : cases)
        for (const bool only_pending : {false, true}) {
            SCOPED_TRACE(std::string(name) + (only_pending ? ", pending only" : ", all"));
            const auto want = parsed(text, only_pending);
            const auto got = annotations::shown_records_from_text(text, kKey, only_pending);
            EXPECT_EQ(got.text, want.text);
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.total, want.total);
        }
    // The cases above would pass if both read nothing.
    const auto own_list = annotations::shown_records_from_text(own.dump(2), kKey, true);
    // Of the three records only "a" is sent, so "b" and the record without a status are listed:
    // two shown, three in total.
    EXPECT_EQ(own_list.count, 2u);
    EXPECT_EQ(own_list.total, 3u);
}

}  // namespace
