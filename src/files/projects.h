#pragma once
// Project files: new LaTeX projects from a template, byte-level access to
// single project files, the clean submission archive, and the stand-by PDF
// shown when a project cannot be compiled.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace files {

namespace fs = std::filesystem;

/// The file types a project asset may have: images and PDFs, then the
/// project text extensions.
extern const std::vector<std::string> PROJECT_ASSET_EXTENSIONS;

/// Largest file `read_project_asset` returns (16 MiB).
inline constexpr std::uint64_t kMaxAssetBytes = 16ull * 1024 * 1024;

/// The project name as a folder name: trimmed, the characters that file
/// systems or shells treat specially replaced by "-", outer dots removed.
/// Empty when nothing is left.
std::string clean_project_name(std::string_view name);

/// The text of "main.tex" for a template ("article", "notes", "beamer";
/// anything else is "article") with the project name as its title.
std::string project_template_text(std::string_view template_name, std::string_view project_name);

/// Makes the project folder `parent`/`name` with a "main.tex" from the
/// template (an existing one is kept). Errors: "Cannot create folder: {}",
/// "Cannot write main.tex: {}".
common::Result<fs::path> create_project_folder(const fs::path& parent, const std::string& name,
                                               std::string_view template_name);

/// Writes a one-page PDF 1.4 showing the title (reduced to plain printable
/// ASCII, at most 64 characters) and a hint to compile. Creates missing
/// parent folders.
common::Status write_placeholder_pdf(const fs::path& path, std::string_view title);

/// The bytes `write_placeholder_pdf` writes.
std::string placeholder_pdf_bytes(std::string_view title);

/// Writes a ZIP of the project's clean files (`is_excluded_from_submission`
/// left out, links only to files inside) at `zip_path`, replacing it whole;
/// the number of files. Errors: "Temp error: {}", "No clean source files
/// found to export.", "Could not copy {rel} for the archive: {}",
/// "Failed to create ZIP archive: {}" (the system's or zip's own text).
common::Result<std::size_t> export_clean_zip(const fs::path& root, const fs::path& zip_path);

/// True when a path below the project folder ("/"-separated) is left out of
/// the submission archive: hidden or tool folders, LaTeX build artifacts.
bool is_excluded_from_submission(std::string_view rel_path);

// Tools.
/// The answer of a project tool that could not do its work, not an error
/// envelope: {"structuredContent": {"ok": false, "error": message}}.
nlohmann::json project_failure(const std::string& message);

nlohmann::json create_tex_project(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> read_project_asset(const nlohmann::json& args);
common::Result<nlohmann::json> write_project_asset(const nlohmann::json& args);
common::Result<nlohmann::json> delete_project_file(const nlohmann::json& args);
nlohmann::json export_submission_zip(state::AppState& app, const nlohmann::json& args);

}  // namespace files
