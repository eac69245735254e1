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

/// Pending and reviewed proposals of the path's project, newest first, without "proposedContent".
nlohmann::json load_project_proposals(state::AppState& app, const fs::path& path);

/// "edit", "comment", "propose" or "readonly" (the default).
std::string load_share_mode(state::AppState& app, const fs::path& path);

/// Compiles the project of `path`; failures are inside the result ("ok" false).
/// engine: "auto", "pdflatex", "xelatex", "lualatex" or "latexmk";
/// main_tex_rel: blank to let the project's main file be found.
nlohmann::json compile_project(const fs::path& path, std::string_view engine, std::string_view main_tex_rel);

}  // namespace latex
