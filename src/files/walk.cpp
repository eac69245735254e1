/*
 * Lists a tree by recursion, handing entries to a visitor whose answer decides whether to descend,
 * pass over or end. A stop travels back up through the levels as false, while a folder that cannot
 * be read just ends its own listing and counts as finished.
 */
#include "files/walk.h"

#include <system_error>

#include "state/json_io.h"
#include "state/text.h"

namespace files {

bool is_skipped_folder_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '.') return true;
    for (std::string_view skipped : {"venv", "dist", "target", "dist-web", "__pycache__", "node_modules"})
        if (name == skipped) return true;
    return false;
}

namespace {

bool walk_folder(const fs::path& dir, int depth, const WalkOptions& options,
                 const std::function<WalkStep(const WalkEntry&)>& visit) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which would end this folder's loop; here just the one entry is lost.
        std::error_code type_ec;
        // Gives the type of the link itself, so a link to a folder is not entered and cannot lead
        // the walk in circles.
        const auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        WalkEntry entry{it->path(), depth, status.type()};
        const bool folder = entry.type == fs::file_type::directory;
        // What a killed write left behind is nobody's file.
        if (!folder && state::is_write_temporary(entry.path.filename().native())) continue;
        if (folder && options.skip_hidden_and_build &&
            is_skipped_folder_name(state::lossy_utf8(entry.path.filename().native())))
            continue;
        const auto step = visit(entry);
        if (step == WalkStep::Stop) return false;
        if (folder && step == WalkStep::Continue && depth < options.max_depth)
            if (!walk_folder(entry.path, depth + 1, options, visit)) return false;
    }
    return true;
}

}  // namespace

bool walk_tree(const fs::path& root, const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit) {
    if (options.max_depth < 1) return true;
    return walk_folder(root, 1, options, visit);
}

}  // namespace files
