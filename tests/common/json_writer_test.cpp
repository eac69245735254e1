/*
 * Checks the compact JSON writer against the JSON library's own dump, and the base64 encoder
 * against its strict decoder. Both draw on counting bytes whose length is chosen to hit a given
 * remainder or to overrun a buffer. The writer is run as a whole-string dump and through a sink
 * that hands out pieces, which must join into that same string. The encoder is likewise run whole
 * and piece by piece into one buffer.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "common/base64.h"
#include "common/json_writer.h"

namespace {

using json = nlohmann::json;

// The counter is a single byte and wraps after 255, so longer results repeat every 256 bytes.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

// The writer must give exactly what the library's own compact dump gives
// for the value with its blobs expanded, in both escaping modes.
TEST(write_compact_json, writes_what_the_library_dumps_with_blobs_in_place) {
    struct Case {
        const char* name;
        json value;
    };
    // The length 19 keeps the text after the embedded zero byte, which a plain C string would
    // lose. Blobs of 0 to 4 bytes cover an empty text, two padding signs, one, none, and a full
    // triple followed by one more byte. The large blob is 3145729 bytes, again one past a whole
    // triple, and encodes to 4194308 characters.
    const std::vector<Case> cases = {
        {"scalars", json::array({nullptr, true, false, 0, -7, 18446744073709551615ull, 0.1, -0.0, 1e300, 2.5e-8})},
        {"escapes", json{{"s", std::string("q\"b\\n\n\t\x01\x1f\x7f/ end\0nul", 19)}}},
        {"non-ASCII", json{{"\xC3\xA9t\xC3\xA9", "\xF0\x9D\x92\xB3 and \xE2\x82\xAC"}}},
        {"invalid UTF-8 is replaced", json{{"bad", "a\xFF" "b\xC3"}}},
        {"nesting and empties", json{{"a", json::object()}, {"b", json::array()}, {"c", {{"d", {1, {2, {3}}}}}}}},
        {"blobs of each remainder", json::array({common::base64_blob({}), common::base64_blob(counting_bytes(1)),
                                                 common::base64_blob(counting_bytes(2)), common::base64_blob(counting_bytes(3)),
                                                 common::base64_blob(counting_bytes(4))})},
        // Larger than one encoding step and than a drained piece.
        {"large blob", json{{"data", common::base64_blob(counting_bytes(3 * 1024 * 1024 + 1))}, {"done", true}}},
        {"raw JSON", json{{"list", common::raw_json("[{\"c\":\"\xC3\xA9t\xC3\xA9 \xF0\x9D\x92\xB3\",\"n\":1},\"\x7F\",[]]")}}},
        {"foreign binary", json::binary({1, 2, 3}, 9)},
    };
    for (const auto& c : cases) {
        for (const bool ascii : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ascii ? ", ensure_ascii" : ""));
            // Blobs are expanded in a copy, because the writer has to receive the value with its
            // blobs still unexpanded.
            auto expanded = c.value;
            common::expand_blobs(expanded);
            // The replace handler is needed for the invalid UTF-8 case: with its default handler
            // the library's dump throws there.
            EXPECT_EQ(common::dump_compact_json(c.value, ascii),
                      expanded.dump(-1, ' ', ascii, json::error_handler_t::replace));
        }
    }
}

TEST(write_compact_json, drained_pieces_join_into_the_whole_and_a_failed_drain_is_reported) {
    // 100000 bytes make 133336 base64 characters, far above the 4096 given to the sink, so the
    // output has to leave in several pieces.
    const json value = {{"data", common::base64_blob(counting_bytes(100'000))}, {"text", std::string(5'000, 'x')}};
    std::string joined;
    std::size_t pieces = 0;
    {
        common::JsonSink sink([&](std::string_view piece) {
            joined += piece;
            ++pieces;
            return true;
        }, 4096);
        common::write_compact_json(sink, value);
        EXPECT_TRUE(sink.flush());
    }
    EXPECT_EQ(joined, common::dump_compact_json(value));
    EXPECT_GT(pieces, 1u);

    std::size_t handed = 0;
    // Accepts the first piece and refuses the second. The count must then stay at 2, which shows
    // that no piece is offered after a refusal, and flush has to report the failure.
    common::JsonSink failing([&](std::string_view) { return ++handed < 2; }, 4096);
    common::write_compact_json(failing, value);
    EXPECT_FALSE(failing.flush());
    EXPECT_EQ(handed, 2u);
}

TEST(base64_encode_to, pieces_of_whole_triples_join_into_the_text_of_the_whole) {
    const auto bytes = counting_bytes(1000);
    const std::string whole = common::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_EQ(whole.size(), common::base64_length(bytes.size()));
    EXPECT_EQ(common::base64_decode(whole, common::Base64Form::Canonical),
              std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string pieces(whole.size(), '\0');
    std::size_t written = 0;
    // 300 is a multiple of three, so no piece but the last can end in padding. 1000 bytes give
    // three pieces of 400 characters and a last one of 136 for the remaining 100 bytes, 1336 in
    // all.
    for (std::size_t at = 0; at < bytes.size(); at += 300)
        written += common::base64_encode_to(bytes.data() + at, std::min<std::size_t>(300, bytes.size() - at), pieces.data() + written);
    EXPECT_EQ(written, whole.size());
    EXPECT_EQ(pieces, whole);
}

// The encoder takes its input in steps of twelve, six and three bytes:
// every length across those steps gives back its bytes through the strict
// decoder.
TEST(base64_encode_to, every_length_across_the_steps_decodes_to_the_bytes) {
    const auto bytes = counting_bytes(256);
    for (std::size_t n = 0; n <= 40; ++n) {
        // Takes the last n of the 256 bytes, so the values are high ones: n = 3 gives 0xFD 0xFE
        // 0xFF, and n = 0 an empty string.
        const std::string part(reinterpret_cast<const char*>(bytes.data()) + 256 - n, n);
        const auto text = common::base64_encode(part);
        EXPECT_EQ(text.size(), common::base64_length(n));
        EXPECT_EQ(common::base64_decode(text, common::Base64Form::Canonical), part) << n;
    }
}

}  // namespace
