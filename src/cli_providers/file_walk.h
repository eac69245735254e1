#pragma once
// File-system helpers shared by the locators, the model lists and the quota
// readers of this module.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "cli_providers/cli_providers.h"

namespace cli_providers::detail {

/// The modification time in a status record.
FileTime file_time(const struct stat& st);

/// The time of the entry itself (a link's own time); none when unreadable.
std::optional<FileTime> entry_time(const fs::path& path);

/// A regular file (links followed) that this user may execute. A file
/// without the execute permission never counts: it would hide the real
/// tool found later, and could not be started anyway.
bool is_executable_file(const fs::path& path);

/// True when the path is a folder (links followed).
bool is_folder(const fs::path& path);

/// Visits every entry below the root, depth first in listing order, down
/// to `max_depth` levels (the root's entries are level 1), with the entry's
/// own status (links not followed). Links below the root are not entered;
/// a root that is a link to a folder is walked. Folders and entries that
/// cannot be read are passed over.
void walk_below(const fs::path& root, int max_depth,
                const std::function<void(const fs::path& path, const struct stat& status)>& visit);

}  // namespace cli_providers::detail
