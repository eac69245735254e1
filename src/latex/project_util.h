#pragma once
// Helpers shared by the project file, snapshot, proposal and share-mode
// code of this module; not part of its public interface.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "latex/latex.h"
#include "state/app_state.h"

namespace latex::detail {

namespace fs = std::filesystem;

/// Size and modification time (seconds since 1970 with fraction; 0 when
/// before 1970) of a file.
struct FileMeta {
    std::uintmax_t size = 0;
    double mtime = 0;
};

/// Metadata of the entry itself (links not followed).
std::optional<FileMeta> lstat_meta(const fs::path& path);
/// Metadata of what the path names (links followed); the error text on failure.
common::Result<FileMeta> stat_meta(const fs::path& path);
/// Metadata of a checked project file, looked up beneath its project folder.
common::Result<FileMeta> stat_meta(const ResolvedPath& file);
/// Whether a checked project file exists (beneath its project folder).
bool exists(const ResolvedPath& file);
/// The bytes of a checked project file, read beneath its project folder.
common::Result<std::string> read_bytes(const ResolvedPath& file);

/// The array stored under `key`, or [] when absent or not an array.
nlohmann::json store_list(const nlohmann::json& store, const std::string& key);

/// A JSON number as a double; 0 for anything else.
double number_or_zero(const nlohmann::json* value);

/// Stable sort of records by "createdAt", newest first.
void sort_newest_first(nlohmann::json& records);

/// How many records have "status" "pending".
std::size_t count_pending(const nlohmann::json& proposals);

/// "{prefix}{whole seconds of now}_{6 hex digits}".
std::string record_id(std::string_view prefix, double now);

/// The resolved "path" argument, or none when unusable; with `must_exist`
/// also none when nothing exists there.
std::optional<fs::path> path_argument(const nlohmann::json& args, bool must_exist);

/// The message every project tool gives for an unusable "path".
inline constexpr std::string_view kInvalidPath = "Invalid PDF path.";

}  // namespace latex::detail
