#pragma once
// JSON documents: lenient reads, atomic whole-file writes. The file reads
// and writes they stand on are offered here too.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"
#include "state/atomic_write.h"
#include "state/file_read.h"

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

/// The document, or none when it is absent, unreadable or not valid JSON.
std::optional<json> read_json_file(const fs::path& path);

/// How a data-folder document is read.
enum class DocumentRead {
    /// An unreadable document just counts as empty.
    ReadOnly,
    /// The caller will rewrite it: one that exists but is not a readable
    /// JSON object is first moved aside to "{name}.corrupt-{unix seconds}",
    /// so that the rewrite loses none of what it held.
    ForRewrite,
};

/// The document as an object; {} when it is missing or is not a readable
/// JSON object (moved aside first with ForRewrite). Call it with the lock
/// that guards the document held.
json read_json_object(const fs::path& path, DocumentRead mode);

/// Moves an existing file aside to "{name}.corrupt-{unix seconds}" (with
/// "-2", "-3", ... when that is taken); the new name, or none when there
/// was nothing to move or the rename failed.
std::optional<fs::path> move_aside_as_corrupt(const fs::path& path);

/// Writes a JSON document whole: a unique temporary sibling, flushed, then
/// renamed over the target. Creates missing parent folders.
common::Status write_json_atomic(const fs::path& path, const json& value);

}  // namespace state
