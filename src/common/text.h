#pragma once
// Text helpers shared by every layer, the platform layers included: lossy
// UTF-8, Unicode white space, percent-decoding, operating-system error texts.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace common {

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The length of the well-formed UTF-8 sequence at byte `i`, 0 when the
/// bytes there are none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

/// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t c);

/// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// The Unicode scalar value that starts at byte `i` of the text; `length` is
/// set to its size in bytes. An invalid sequence reads as U+FFFD, one byte long.
char32_t utf8_decode_at(std::string_view text, std::size_t i, std::size_t& length);

/// True for the Unicode White_Space characters (the set `trim` removes).
bool is_unicode_white_space(char32_t c);

/// Trims Unicode White_Space characters at both ends (the text must be UTF-8).
std::string trim(std::string_view text);

/// Trims Unicode White_Space at the start only, or at the end only.
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);

/// The pieces of the text between runs of Unicode white space (no empty pieces).
std::vector<std::string> split_white_space(std::string_view text);

/// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

/// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// %XX escapes decoded; invalid escapes kept; lossy UTF-8.
std::string percent_decode(std::string_view text);

/// "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

/// The lines of a text, without their "\n" or "\r\n"; no empty last line
/// for a text that ends in a line break.
std::vector<std::string_view> split_lines(std::string_view text);

/// Number of Unicode scalar values in UTF-8 text.
std::size_t utf8_length(std::string_view text);

/// The first `count` Unicode scalar values of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

/// UTF-8 text as UTF-16 code units, each as two bytes in big-endian order
/// (code points above U+FFFF as surrogate pairs).
std::string utf16_be(std::string_view text);

}  // namespace common
