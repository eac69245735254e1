#pragma once
// The one reader of JSON text from outside the program (files, MCP lines,
// the pages' IPC messages): it never throws and refuses deep nesting.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

/// The nesting depth past which outside JSON is refused. The reader is
/// iterative, but copying and writing a value recurse: a text nested some
/// hundred thousand levels deep would overflow the stack.
constexpr int kMaxJsonNesting = 128;

/// The byte offset of the bracket that opens one level too many, if any.
std::optional<std::size_t> json_too_deep_at(std::string_view text, int limit = kMaxJsonNesting);

/// True unless the text holds a NUL byte or nests deeper than
/// kMaxJsonNesting: what `parse_json` refuses before it reads.
bool within_json_limits(std::string_view text);

/// Parses text without throwing; none when it is not exactly one JSON value
/// (a NUL byte anywhere makes it none) or nests deeper than kMaxJsonNesting.
std::optional<nlohmann::json> parse_json(std::string_view text);

/// `parse_json` for readers that must say why a text was refused (the MCP
/// server's parse errors): "NUL byte at line {}, column {}", "recursion
/// limit exceeded at line {}, column {}",
/// or the JSON library's own message without its "[json.exception...] " tag.
Result<nlohmann::json> parse_json_reporting(std::string_view text);

/// The strings at `paths` (each a chain of member names from the top
/// object), found in one pass that reads nothing else of the text: hints
/// ahead of reading it whole, which alone says what it holds. None for a
/// path where the way there is not plain: not an object, a name or a value
/// written with escapes, not a string, or a syntax error met first. A
/// repeated member gives its first value.
std::vector<std::optional<std::string_view>> peek_json_strings(
    std::string_view text, std::initializer_list<std::initializer_list<std::string_view>> paths);

namespace detail {
/// The quick reader behind both: the library's value for the texts it
/// takes, none for the rest (which the library then reads). Apart only for
/// tests.
std::optional<nlohmann::json> read_quickly(std::string_view text);

/// Equal as stored, stricter than `==`: the same kinds all the way down
/// (an unsigned 1 is not a signed 1, nor a double), doubles to the bit,
/// members in the same order. For the tests of the quick reader.
bool same_as_stored(const nlohmann::json& a, const nlohmann::json& b);
}  // namespace detail

}  // namespace common
