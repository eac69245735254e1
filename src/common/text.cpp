/*
 * Checks, decodes and reshapes UTF-8 text at the level of bytes. The sequence check at the top
 * decides what is well formed, and the decoder built on it gives trimming, word splitting and
 * UTF-16 conversion one scalar at a time. An invalid byte decodes as U+FFFD with length 1, so
 * these scans move forward on any input. Results are new strings, except for split_lines, whose
 * views point into the caller's text.
 */
#include "common/text.h"

#include <cstring>

namespace common {

// `i` must be less than s.size(). Stray continuation bytes, C0 and C1 (overlong forms) and F5
// upwards (beyond U+10FFFF) match no range and give 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    // Tests the bound before the byte, so a sequence cut off by the end of the text gives 0
    // instead of reading past it.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        // F0 followed by less than 90 would be an overlong form of a value below U+10000; F4
        // followed by more than 8F would exceed U+10FFFF.
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        if (b0 == 0xF4 && b1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// Each continuation byte carries six bits and the lead byte the rest: U+20AC splits into 2, 02 and
// 2C, giving E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Number of bytes of the maximal prefix of an invalid sequence at `i`, so
// that one U+FFFD replaces it (the "substitution of maximal subparts" rule).
std::size_t invalid_span(std::string_view s, std::size_t i) {
    // Meant for positions where utf8_sequence_length gave 0. E2 82 41 gives 2, so the 41 survives
    // as "A"; ED A0 80 gives 1, because A0 is already outside the range allowed after ED.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return 1;
    std::size_t n = 1;
    for (std::size_t k = 0; k < need && i + n < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + n]);
        // Only the second byte has the narrower limits; later ones may be any continuation byte.
        const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++n;
    }
    return n;
}

// Decodes the scalar at i (assumed valid); sets len.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    len = utf8_sequence_length(s, i);
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    // Length 1 instead of 0 keeps callers' loops moving. A truncated sequence therefore reads as
    // one U+FFFD per byte here, whereas lossy_utf8 writes one for the whole span.
    if (len == 0) { len = 1; return 0xFFFD; }
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Takes code points, not bytes: 0x85 and 0xA0 are two-byte sequences in UTF-8. The zero width
// space U+200B lies just outside the range below and does not count.
bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

char32_t utf8_decode_at(std::string_view text, std::size_t i, std::size_t& length) { return decode_at(text, i, length); }

bool is_unicode_white_space(char32_t c) { return is_white_space(c); }

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
        const auto n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Valid text is copied whole; only otherwise is it rebuilt piece by piece. Each replacement takes
// three bytes, so the result can be longer than the input.
std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto n = utf8_sequence_length(bytes, i);
        if (n) { out.append(bytes.substr(i, n)); i += n; }
        else { out.append("\xEF\xBF\xBD"); i += invalid_span(bytes, i); }
    }
    return out;
}

namespace {

// Returns text.size() when everything is white space.
std::size_t white_space_prefix(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        const auto c = decode_at(text, begin, len);
        if (!is_white_space(c)) break;
        begin += len;
    }
    return begin;
}

// Where the trailing white space of text[begin..] starts.
std::size_t white_space_suffix_start(std::string_view text, std::size_t begin) {
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the previous scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const auto c = decode_at(text, start, len);
        // The scalar must end exactly at `end`. In "a" followed by a stray 0x80, stepping back
        // reaches "a", which covers one byte of two, so the scan stops and the stray byte is kept.
        if (start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return end;
}

}  // namespace

std::string trim_start(std::string_view text) { return std::string(text.substr(white_space_prefix(text))); }

std::string trim_end(std::string_view text) { return std::string(text.substr(0, white_space_suffix_start(text, 0))); }

std::string trim(std::string_view text) {
    const auto begin = white_space_prefix(text);
    // Starting from `begin` keeps the end from passing it: for two spaces both are 2, and the
    // result is empty.
    const auto end = white_space_suffix_start(text, begin);
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        const auto c = decode_at(text, i, len);
        if (is_white_space(c)) {
            // Nothing lies between two neighbouring white space characters, so " a  b" gives just
            // "a" and "b".
            if (i > start) words.emplace_back(text.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    // The last word has no white space after it to trigger the push in the loop.
    if (start < text.size()) words.emplace_back(text.substr(start));
    return words;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays intact, and no locale is
// involved.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be inside the text, so a trailing "%4" is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // The loop's own step adds the third character. Decoded output is not read again:
                // "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    // Repaired only at the end, because one character may span several escapes: "%C3%A9" is valid
    // once joined, while "%FF" becomes U+FFFD.
    return lossy_utf8(out);
}

std::string os_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

// On POSIX systems both categories carry errno values, so they share the form above; other
// categories keep their own message.
std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

// The views are valid only as long as the caller's text. "a\n\nb" gives "a", "" and "b"; "a\n"
// gives just "a", and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        auto line = text.substr(start, nl - start);
        // Removes one "\r" at most, also from a last line that has no "\n".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// Counts the bytes that are not continuation bytes, one per character in valid UTF-8.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts where the next character starts, so none is split: with count 2, "aé€" yields
            // the three bytes of "aé". A shorter text comes back whole.
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string utf16_be(std::string_view text) {
    std::string out;
    // An upper bound, so no regrowth: a UTF-8 byte yields at most two output bytes, as ASCII does.
    out.reserve(text.size() * 2);
    auto unit = [&](char32_t u) {
        out += static_cast<char>((u >> 8) & 0xFF);
        out += static_cast<char>(u & 0xFF);
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        char32_t cp = decode_at(text, i, length);
        i += length;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 and is written as D8 3D DE 00. No byte order mark is put in
            // front.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace common
