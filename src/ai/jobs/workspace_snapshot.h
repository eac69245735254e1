#pragma once
// What a provider tool did to the project's LaTeX files: their bytes just
// before and just after its run, compared.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

/// One recorded file. A PDF is recorded by its presence only; a file that
/// could not be read has no known content and is never restored from.
struct SnapshotEntry {
    std::string bytes;
    bool known = true;
};

/// relPath (the bytes of its names, "/" between them) -> entry, for the
/// project's .tex, .bib, .sty, .cls and .pdf files up to three levels deep,
/// pruned folders skipped.
using WorkspaceTextSnapshot = std::map<std::string, SnapshotEntry>;

/// Takes a snapshot of a (canonical) project folder. Never fails.
WorkspaceTextSnapshot snapshot_workspace_texts(const fs::path& project_dir);

struct WorkspaceChanges {
    std::vector<std::string> created;                        // at most 20, in key order
    std::map<std::string, std::string> changed_before;       // relPath -> bytes before the run
};

/// Files the run created, and files it changed in place with what they
/// held before. PDFs never count as changed; removed files are not reported.
WorkspaceChanges compare_workspace_snapshots(const WorkspaceTextSnapshot& before, const WorkspaceTextSnapshot& after);

}  // namespace ai
