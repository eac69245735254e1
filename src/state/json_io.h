#pragma once
// JSON documents: lenient reads, atomic whole-file writes.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace state {

using json = nlohmann::json;
namespace fs = std::filesystem;

/// The nesting depth past which outside JSON is refused. The reader is
/// iterative, but copying and writing a value recurse: a text nested some
/// hundred thousand levels deep would overflow the stack.
constexpr int kMaxJsonNesting = 128;

/// The byte offset of the bracket that opens one level too many, if any.
std::optional<std::size_t> json_too_deep_at(std::string_view text, int limit = kMaxJsonNesting);

/// Parses text without throwing; none when it is not exactly one JSON value
/// or nests deeper than kMaxJsonNesting.
std::optional<json> parse_json(std::string_view text);

/// Compact form; invalid UTF-8 in texts is replaced rather than thrown on.
std::string dump_compact(const json& value);

/// Two-blank pretty form, no final newline, as documents are written.
std::string dump_pretty(const json& value);

/// Writes every byte to an open descriptor, retrying short writes and
/// interrupts; the error is the system's text. Does not close it.
common::Status write_fd_all(int fd, std::string_view bytes);

/// Reads a whole file as bytes.
common::Result<std::string> read_file(const fs::path& path);

/// The document, or none when it is absent, unreadable or not valid JSON.
std::optional<json> read_json_file(const fs::path& path);

/// Writes a JSON document whole: a unique temporary sibling, flushed, then
/// renamed over the target. Creates missing parent folders.
common::Status write_json_atomic(const fs::path& path, const json& value);

/// What a rewrite does with the permission bits of the file it replaces.
enum class FileMode {
    /// The new file gets the default mode (0666 less the umask).
    Default,
    /// The new file takes the replaced file's permission bits, so that a
    /// user's own file (say one kept private with 0600) stays as they set it.
    KeepExisting,
};

/// Writes bytes whole the same way, through "{name}.tmp_{6 hex}".
common::Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode = FileMode::Default);

}  // namespace state
