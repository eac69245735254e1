#pragma once
// Opening a PDF or a LaTeX source by its PDF, compiling the source when
// its PDF does not exist yet.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <utility>
#include <vector>

#include "common/result.h"
#include "files/pdfs.h"
#include "state/app_state.h"

namespace files {

namespace fs = std::filesystem;

/// The PDFs directly in a folder (a link counts by its target), each with
/// its modification time, in listing order. Nothing for an unreadable folder.
std::vector<std::pair<double, fs::path>> pdf_files_in_dir(const fs::path& folder);

/// Opens a .pdf, or the PDF of a .tex (compiled first when it is missing),
/// as open_pdf does. Failures: "File not found: {}", "Unsupported file
/// type: {}", the compile's error text or "Failed to compile .tex to PDF."
/// (with the data {texPath, compile: the compile's result}), and those of
/// open_pdf.
common::Result<PdfOpenPayload> open_target_file(state::AppState& app, const fs::path& path);

/// Tool: the PDF that belongs to a source file ("absPath") and the source's
/// path within its project: {"structuredContent": {"pdfPath", "relPath"}}
/// or {"structuredContent": {"error"}}; a failed compile adds texPath,
/// relPath and compile.
nlohmann::json open_local_tex_path(state::AppState& app, const nlohmann::json& args);

}  // namespace files
