#pragma once
// A small recursive directory walker shared by the folder scans: depth
// first, a folder's contents right after the folder, entries in the order
// the file system lists them, symbolic links neither followed nor reported
// as their targets.

#include <filesystem>
#include <functional>
#include <string_view>

namespace files {

namespace fs = std::filesystem;

/// One entry met by the walk.
struct WalkEntry {
    fs::path path;        // the root joined with the entry's names (not canonical)
    int depth = 0;        // the root's own entries are depth 1
    fs::file_type type;   // the entry's own type: a link is fs::file_type::symlink
};

/// What the visitor wants next.
enum class WalkStep {
    Continue,  // go on (into the entry when it is a folder)
    Prune,     // do not enter this folder
    Stop,      // end the whole walk
};

struct WalkOptions {
    /// Deepest entry reported; folders at this depth are reported, not entered.
    int max_depth = 1;
    /// Below the root, leave out folders starting with "." and the dependency
    /// and build folders (`is_skipped_folder_name`). The root itself is
    /// always walked, whatever its name.
    bool skip_hidden_and_build = true;
};

/// True for "." names and "venv", "dist", "target", "dist-web",
/// "__pycache__", "node_modules" (exact, case-sensitive).
bool is_skipped_folder_name(std::string_view name);

/// Walks below `root`, calling `visit` for every entry. Unreadable folders
/// and entries, and the temporaries of killed writes
/// (`state::is_write_temporary`), are skipped silently; a skipped folder is
/// never reported.
/// Returns false when the visitor stopped the walk.
bool walk_tree(const fs::path& root, const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace files
