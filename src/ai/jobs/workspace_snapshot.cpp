#include "ai/jobs/workspace_snapshot.h"

#include "latex/latex.h"
#include "state/json_io.h"
#include "state/paths.h"

namespace ai {

namespace {

constexpr int kMaxDepth = 3;  // files in the folder itself are level one
constexpr std::size_t kMaxCreated = 20;

bool recorded_extension(const std::string& ext) {
    return ext == ".tex" || ext == ".bib" || ext == ".sty" || ext == ".cls" || ext == ".pdf";
}

// `prefix` is the folder's relPath with its "/", as the bytes of its names:
// a name that is not UTF-8 stays the name it is.
void walk(const fs::path& dir, const std::string& prefix, int level, WorkspaceTextSnapshot& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        std::error_code sec;
        const auto status = entry.symlink_status(sec);
        if (sec || fs::is_symlink(status)) continue;
        const auto name = entry.path().filename().native();
        if (fs::is_directory(status)) {
            if (level < kMaxDepth && !latex::is_skipped_dir_name(name)) walk(entry.path(), prefix + name + "/", level + 1, out);
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const auto ext = state::lowercase_extension(entry.path());
        if (!recorded_extension(ext)) continue;
        SnapshotEntry record;
        if (ext != ".pdf") {
            // Raw bytes: a file in another encoding is compared and restored
            // as it is, never as an empty text.
            auto bytes = state::read_file(entry.path());
            if (bytes.ok()) record.bytes = bytes.release_value();
            else record.known = false;
        }
        out.emplace(prefix + name, std::move(record));
    }
}

}  // namespace

WorkspaceTextSnapshot snapshot_workspace_texts(const fs::path& project_dir) {
    WorkspaceTextSnapshot out;
    walk(project_dir, "", 1, out);
    return out;
}

WorkspaceChanges compare_workspace_snapshots(const WorkspaceTextSnapshot& before, const WorkspaceTextSnapshot& after) {
    WorkspaceChanges changes;
    for (const auto& [rel, entry] : after) {
        const auto it = before.find(rel);
        if (it == before.end()) {
            if (changes.created.size() < kMaxCreated) changes.created.push_back(rel);
            continue;
        }
        if (rel.size() >= 4 && rel.compare(rel.size() - 4, 4, ".pdf") == 0) continue;
        // Without a known base there is nothing to restore or snapshot.
        if (!it->second.known || !entry.known) continue;
        if (it->second.bytes != entry.bytes) changes.changed_before.emplace(rel, it->second.bytes);
    }
    return changes;
}

}  // namespace ai
