#pragma once
// Public interface of the LaTeX projects module: project folder and main
// file, project-relative paths, text files, stores, compile, SyncTeX, and
// the tool handlers.

#include <nlohmann/json.hpp>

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
/// lists each folder, skipping `is_skipped_dir_name` folders below the root.
/// Symbolic links are neither followed nor reported; unreadable entries are
/// passed over. Paths are the root joined with the entry names.
std::vector<fs::path> walk_project_files(const fs::path& root);

/// Sort order of file-list entries: the main file first, then .tex files,
/// then by ASCII-lower-cased relPath.
bool project_file_order(const nlohmann::json& a, const nlohmann::json& b);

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

/// {projectRoot, projectRootName, hasTex, mainTex, files: [{relPath, name, ext, size, mtime, isMain}]}
nlohmann::json list_project_text_files(const fs::path& path);

/// The labels and bibliography keys of a project, each sorted by bytes,
/// without duplicates, at most 600.
struct ProjectSymbols {
    std::vector<std::string> labels;
    std::vector<std::string> bib_keys;
};
ProjectSymbols collect_project_symbols(const fs::path& root);

/// Saves `text` (the bytes about to be replaced) as a snapshot of `rel_path`
/// under the path key of `path` in "snapshots.json", keeping at most 80 per
/// key. Skipped (none) when the file's last snapshot has the same hash, or
/// is younger than `min_interval_secs` (0 or less: no interval rule), or the
/// text file cannot be written. Takes `files_lock`: call it without holding it.
/// Reasons: "before_edit", "before_ai", "before_restore", "before_proposal".
std::optional<nlohmann::json> record_tex_snapshot(state::AppState& app, const fs::path& path,
                                                  std::string_view rel_path, double min_interval_secs,
                                                  std::string_view text, std::string_view reason,
                                                  std::string_view author);

/// The snapshot records of the path key, newest first, optionally only those
/// of `rel_path` (when not empty). Takes `files_lock`.
nlohmann::json load_tex_snapshots(state::AppState& app, const fs::path& path, std::string_view rel_path);

/// Pending and reviewed proposals of the path's project, newest first, without "proposedContent".
nlohmann::json load_project_proposals(state::AppState& app, const fs::path& path);

/// "edit", "comment", "propose" or "readonly" (the default).
std::string load_share_mode(state::AppState& app, const fs::path& path);

/// Compiles the project of `path`; failures are inside the result ("ok" false).
/// engine: "auto", "pdflatex", "xelatex", "lualatex" or "latexmk";
/// main_tex_rel: blank to let the project's main file be found.
nlohmann::json compile_project(const fs::path& path, std::string_view engine, std::string_view main_tex_rel);

// Tools of the project files, snapshots, proposals and share mode. Each
// takes the arguments as any JSON value and answers a ToolResult.
nlohmann::json list_tex_files(state::AppState& app, const nlohmann::json& args);
nlohmann::json read_tex_file(state::AppState& app, const nlohmann::json& args);
nlohmann::json write_tex_file(state::AppState& app, const nlohmann::json& args);
nlohmann::json get_workspace_state(state::AppState& app, const nlohmann::json& args);
nlohmann::json list_tex_snapshots(state::AppState& app, const nlohmann::json& args);
nlohmann::json restore_tex_snapshot(state::AppState& app, const nlohmann::json& args);
nlohmann::json submit_edit_proposal(state::AppState& app, const nlohmann::json& args);
nlohmann::json list_edit_proposals(state::AppState& app, const nlohmann::json& args);
nlohmann::json review_edit_proposal(state::AppState& app, const nlohmann::json& args);
nlohmann::json get_share_permissions(state::AppState& app, const nlohmann::json& args);
nlohmann::json set_share_permissions(state::AppState& app, const nlohmann::json& args);

}  // namespace latex
