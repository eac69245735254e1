#pragma once
// Base64 with the standard alphabet: the one encoder and decoder of the
// program (state offers them under its own names). The encoder writes into
// a caller's buffer as well, so that large answers are encoded straight
// into the text that is sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

/// The length of the padded base64 text of `byte_count` bytes.
constexpr std::size_t base64_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

/// Writes the padded base64 text of `size` bytes at `bytes` to `out`, which
/// must have room for `base64_length(size)` characters; returns that length.
/// Pieces whose sizes are multiples of three concatenate to the text of
/// the whole.
std::size_t base64_encode_to(const unsigned char* bytes, std::size_t size, char* out);

/// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

/// How strictly `base64_decode` reads its text.
enum class Base64Form {
    /// Padding optional, white space skipped, "-" and "_" read as "+" and "/".
    Lenient,
    /// The standard alphabet only, in groups of four with exact "=" padding.
    Padded,
    /// Padded and exactly what `base64_encode` gives back (spare bits zero):
    /// one byte string has one text.
    Canonical,
};

/// The bytes of a base64 text; none when it is not of the given form.
std::optional<std::string> base64_decode(std::string_view text, Base64Form form = Base64Form::Lenient);

}  // namespace common
