#pragma once
// Public interface of the LaTeX projects module: project folder and main
// file, project-relative paths, text files, stores, compile, SyncTeX, and
// the tool handlers.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"
#include "latex/compile.h"  // compile, TeX lookup, SyncTeX, TinyTeX

namespace latex {

namespace fs = std::filesystem;

/// The project folder of a path and its main .tex file.
struct TexProjectRoot {
    fs::path project_dir;               // the path itself when a folder, else its parent
    std::optional<fs::path> main_tex;   // absolute; none when the folder holds no .tex
};

/// ".tex", ".bib", ".sty", ".cls", ".tikz", ".def", ".cfg", ".txt", ".md".
extern const std::vector<std::string> PROJECT_TEXT_EXTENSIONS;

/// The project of a path (made canonical first).
TexProjectRoot find_project_main_tex(const fs::path& path);

/// True for the folder names the project walk never enters below its root:
/// names starting with "." and "venv", "dist", "target", "dist-web",
/// "__pycache__", "node_modules" (exact, case-sensitive).
bool is_skipped_dir_name(std::string_view name);

/// Every regular file below `root`, depth first in the order the file system
/// lists each folder, skipping `is_skipped_dir_name` folders below the root
/// and the temporaries of killed writes (`state::is_write_temporary`).
/// Symbolic links are neither followed nor reported; unreadable entries are
/// passed over. Paths are the root joined with the entry names.
std::vector<fs::path> walk_project_files(const fs::path& root);

/// One text file of a project: {relPath, name, ext, size, mtime, isMain}.
struct ProjectFileEntry {
    std::string rel_path;  // "/"-separated, below the project folder
    std::string name;      // the file name, lossy UTF-8
    std::string ext;       // lower case, with the dot
    std::uintmax_t size = 0;
    double mtime = 0;      // seconds since 1970, nanoseconds as fraction
    bool is_main = false;
};
void to_json(nlohmann::json& j, const ProjectFileEntry& e);

/// A project's text files: {projectRoot, projectRootName, hasTex, mainTex, files}.
struct ProjectFileList {
    std::string project_root;       // the canonical project folder as text
    std::string project_root_name;  // its name; "" when not valid UTF-8
    bool has_tex = false;
    std::optional<std::string> main_tex;  // the main file's relPath
    std::vector<ProjectFileEntry> files;  // in `project_file_order`
};
void to_json(nlohmann::json& j, const ProjectFileList& list);

/// Sort order of file-list entries: the main file first, then .tex files,
/// then by ASCII-lower-cased relPath.
bool project_file_order(const ProjectFileEntry& a, const ProjectFileEntry& b);

/// A checked project-relative path.
struct ResolvedPath {
    fs::path root;         // canonical project folder
    fs::path target;       // absolute target path
    std::string rel_path;  // cleaned, "/" separated
};

/// Checks a relative path under a root: "Missing relPath.", "Invalid
/// relative path.", "Path escapes project directory.", "Unsupported file
/// type: {}", "File not found: {}". A target reached through a symbolic
/// link that leaves the root is refused like any other escape.
common::Result<ResolvedPath> resolve_rel_path(const fs::path& root, std::string_view rel_path,
                                              const std::vector<std::string>& allowed_extensions,
                                              bool allow_missing);

/// `resolve_rel_path` against the project of `path` with the project text extensions.
common::Result<ResolvedPath> resolve_project_file(const fs::path& path, std::string_view rel_path,
                                                  bool allow_missing);

/// The text files (`PROJECT_TEXT_EXTENSIONS`, at most 5 MiB each) of the
/// path's project. Never fails: an empty project gives no files.
ProjectFileList list_project_text_files(const fs::path& path);

/// The labels and bibliography keys of a project, each sorted by bytes,
/// without duplicates, at most 600.
struct ProjectSymbols {
    std::vector<std::string> labels;
    std::vector<std::string> bib_keys;
};
ProjectSymbols collect_project_symbols(const fs::path& root);

/// A saved version of a project file, as "snapshots.json" holds it: {id,
/// relPath, hash, size, reason, author, createdAt}; its text is in
/// "snapshots/{id}.txt" of the data folder.
struct TexSnapshot {
    std::string id;        // "snap_{unix seconds}_{6 hex}"
    std::string rel_path;
    std::string hash;      // `state::content_digest_hex` of the text
    std::size_t size = 0;  // of the text, in bytes
    std::string reason;    // "before_edit", "before_ai", "before_restore", "before_proposal"
    std::string author;
    double created_at = 0;
};
void to_json(nlohmann::json& j, const TexSnapshot& s);

/// Saves `text` (the bytes about to be replaced) as a snapshot of `rel_path`
/// under the path key of `path` in "snapshots.json", keeping at most 80 per
/// file of the key. Skipped (none) when the file's last snapshot has the same
/// hash, or is younger than `min_interval_secs` (0 or less: no interval rule),
/// or the snapshot cannot be written (told on standard error). Takes
/// `files_lock`: call it without holding it.
std::optional<TexSnapshot> record_tex_snapshot(state::AppState& app, const fs::path& path, std::string_view rel_path,
                                               double min_interval_secs, std::string_view text,
                                               std::string_view reason, std::string_view author);

/// `record_tex_snapshot` for a writer that must not go ahead without one:
/// an error says why the snapshot could not be kept.
common::Result<std::optional<TexSnapshot>> keep_tex_snapshot(state::AppState& app, const fs::path& path,
                                                             std::string_view rel_path, double min_interval_secs,
                                                             std::string_view text, std::string_view reason,
                                                             std::string_view author);

/// The snapshot records of the path key exactly as stored (the store is a
/// plain file anything may have edited), newest first, optionally only those
/// of `rel_path` (when not empty). Takes `files_lock`.
nlohmann::json load_tex_snapshots(state::AppState& app, const fs::path& path, std::string_view rel_path);

/// Pending and reviewed proposals of the path's project, newest first, without "proposedContent".
nlohmann::json load_project_proposals(state::AppState& app, const fs::path& path);

/// A proposal the program itself makes (an AI job in propose mode): the
/// full new text of an existing project file and the text it was made against.
struct ProposalDraft {
    std::string rel_path;
    std::string base_content;  // "" means the file's current text
    std::string proposed_content;
    std::string note;
    std::string author;
};

/// Stores a pending proposal under the path key whatever the share mode;
/// the record without its text. The 30 kept per key count per file.
common::Result<nlohmann::json> record_edit_proposal(state::AppState& app, const fs::path& path,
                                                    const ProposalDraft& draft);

/// "edit", "comment", "propose" or "readonly" (the default).
std::string load_share_mode(state::AppState& app, const fs::path& path);

/// Compiles the project of `path` (any path naming it; the PDF appears
/// beside it when it lies in the project); failures are inside the result
/// ("ok" false). engine: "auto", "pdflatex", "xelatex", "lualatex" or
/// "latexmk"; main_tex_rel: blank to let the project's main file be found.
/// The passes are planned by compile_plan.h.
CompileResult compile_project(const fs::path& path, std::string_view engine, std::string_view main_tex_rel);

// Tools of the project files, snapshots, proposals and share mode. Each
// takes the arguments as any JSON value and answers a ToolResult.
common::Result<nlohmann::json> list_tex_files(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> read_tex_file(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> write_tex_file(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> get_workspace_state(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> list_tex_snapshots(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> restore_tex_snapshot(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> submit_edit_proposal(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> list_edit_proposals(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> review_edit_proposal(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> get_share_permissions(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> set_share_permissions(state::AppState& app, const nlohmann::json& args);

}  // namespace latex
