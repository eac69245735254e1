/*
 * Checks base64 decoding at three levels of strictness through one table, then decodes the
 * encoder's own output at the strictest level. A refusal is an empty optional, which stays
 * distinct from an empty decoded string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/ids.h"

namespace {

TEST(base64_decode, reads_each_form_only_as_strictly_as_asked) {
    using state::Base64Form;
    const auto none = std::optional<std::string>();
    struct Case {
        std::string text;
        std::optional<std::string> lenient, padded, canonical;
    };
    // The spare-bits row in numbers: R is 17, or 010001, and a single output byte uses just its
    // top two bits. The low 0001 is dropped, so YR== still gives "a", but the encoder would have
    // written Q (010000).
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"YWJj", "abc", "abc", "abc"},
        {"YQ==", "a", "a", "a"},
        // Missing or short padding.
        {"YQ", "a", none, none},
        {"YQ=", "a", none, none},
        // Spare bits that the encoder never sets.
        {"YR==", "a", "a", none},
        // White space and the URL-safe letters.
        {"YW Jj", "abc", none, none},
        {"YWJj\n", "abc", none, none},
        {"YW-j", std::string("ao\xa3"), none, none},
        // Not base64 in any form.
        {"A===", none, none, none},
        {"YQ==YQ==", none, none, none},
        {"@@@@", none, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::base64_decode(c.text), c.lenient) << c.text;
        EXPECT_EQ(state::base64_decode(c.text, Base64Form::Padded), c.padded) << c.text;
        EXPECT_EQ(state::base64_decode(c.text, Base64Form::Canonical), c.canonical) << c.text;
    }
}

TEST(base64_decode, gives_back_what_the_encoder_wrote) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Lengths 250 to 255 leave remainders 1, 2, 0, 1, 2, 0 when divided by three, so both padded
    // endings and the unpadded one come up.
    for (std::size_t n = 0; n <= 5; ++n) {
        const auto part = bytes.substr(0, 250 + n);
        EXPECT_EQ(state::base64_decode(state::base64_encode(part), state::Base64Form::Canonical), part) << n;
    }
}

}  // namespace
