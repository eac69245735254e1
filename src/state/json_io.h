#pragma once
// JSON documents: lenient reads, atomic whole-file writes.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/result.h"

namespace state {

using json = nlohmann::json;
namespace fs = std::filesystem;

/// The guarded reader of outside JSON (nesting bound, no exceptions) lives
/// in common, where the platform layers reach it too.
using common::json_too_deep_at;
using common::kMaxJsonNesting;
using common::parse_json;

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

/// Writes bytes whole the same way, through "{name}.tmp_{6 hex}". A
/// temporary sibling that could not be written whole is removed.
common::Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode = FileMode::Default);

/// What a whole-file write does beyond the plain case.
struct WriteOptions {
    FileMode mode = FileMode::Default;
};

/// The step of a whole-file write that failed.
enum class WriteStep {
    /// Making the folder or writing the temporary sibling: the target is untouched.
    Temporary,
    /// The rename failed and so did writing the target directly. When the
    /// target was opened it may be cut short: the temporary sibling, then
    /// the one whole copy, is kept and named; otherwise it is removed.
    Replace,
};

/// Why a whole-file write failed, for callers that answer more than the message.
struct WriteFailure {
    WriteStep step = WriteStep::Temporary;
    std::string message;                // the system's text of the failed step
    std::string rename_error;           // Replace: the system's text of the failed rename
    std::optional<fs::path> kept_copy;  // Replace: the temporary sibling left in place, if any
};

/// `write_file_atomic` with a typed failure that names the kept copy.
common::Result<void, WriteFailure> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                     const WriteOptions& options);

namespace detail {
/// The step of `write_file_atomic` after the rename of `tmp` over `path`
/// failed: the target written directly. Apart only for tests.
common::Result<void, WriteFailure> replace_after_failed_rename(const fs::path& tmp, const fs::path& path,
                                                               std::string_view bytes, std::string rename_error);
}  // namespace detail

}  // namespace state
