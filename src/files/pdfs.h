#pragma once
// Finding, opening, describing and reading PDFs.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace files {

namespace fs = std::filesystem;

/// Size and modification time of a file, following symbolic links.
struct FileMeta {
    std::uint64_t size = 0;
    double mtime = 0;  // Unix seconds with the nanoseconds as fraction; 0 before 1970
};

/// None when the metadata cannot be read.
std::optional<FileMeta> read_file_meta(const fs::path& path);

/// The search-root key of a path: its canonical text with A-Z lower-cased.
std::string path_key(const fs::path& path);

/// Appends the folder's canonical path to `roots` when it is an existing
/// folder whose key is not yet in `keys`, and records the key.
void push_search_root(std::unordered_set<std::string>& keys, std::vector<fs::path>& roots, const fs::path& folder);

/// One PDF of a list: {path, name, size, mtime, label}.
struct PdfListEntry {
    std::string path;   // the canonical path as text
    std::string name;   // the file name; "" when not valid UTF-8
    std::uint64_t size = 0;
    double mtime = 0;
    std::string label;  // the path below the folder it was found in, or the name
};
void to_json(nlohmann::json& j, const PdfListEntry& e);

/// Recently opened PDFs and those near the search roots ("search_roots" of
/// "state.json", after `extra_root` when given), newest first, at most 120
/// walked entries. Never fails: whatever cannot be read is skipped.
std::vector<PdfListEntry> discover_pdfs(state::AppState& app, const std::optional<fs::path>& extra_root);

/// What the page shows for an open PDF: {path, name, size, mtime, page, pdfs,
/// annotations, editorPrefs}; path and name are null when no PDF is open.
struct PdfOpenPayload {
    std::optional<std::string> path;
    std::string name;
    std::uint64_t size = 0;
    double mtime = 0;
    std::optional<std::int64_t> page;  // the page asked for
    std::vector<PdfListEntry> pdfs;     // `discover_pdfs` near the PDF
    nlohmann::json annotations = nlohmann::json::array();
    nlohmann::json editor_prefs;
};
void to_json(nlohmann::json& j, const PdfOpenPayload& p);

/// "Opened {name} ({size} bytes) in Vorlith.", or without a PDF "Opened
/// Vorlith. No PDF selected yet.".
std::string open_pdf_summary(const PdfOpenPayload& p);

/// Opens an existing PDF: records it in "state.json" and as
/// `AppState::current_pdf`, with its annotations. Errors: "PDF file not
/// found: {}" (with the discovered "pdfs" as data), "Not a PDF file: {}",
/// "Failed reading PDF metadata: {}".
common::Result<PdfOpenPayload> open_pdf_file(state::AppState& app, const fs::path& pdf,
                                             std::optional<std::int64_t> page = std::nullopt);

/// What open_pdf opens for {"path": text}: the text is read as a path
/// argument (`state::resolve_path_arg`), so the folder and start-up code
/// open a PDF exactly as the page would.
common::Result<PdfOpenPayload> open_pdf_named(state::AppState& app, std::string_view path_text);

/// open_pdf without a path: the last PDF when it still exists, else the
/// newest discovered one, else the payload without a PDF.
common::Result<PdfOpenPayload> open_default_pdf(state::AppState& app, std::optional<std::int64_t> page);

/// A piece of a PDF file as read_pdf_chunk answers it: {path, name, offset,
/// bytesRead, totalSize, mtime, data (base64), done}.
struct PdfChunk {
    std::string path;
    std::string name;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t total_size = 0;
    double mtime = 0;
};
void to_json(nlohmann::json& j, const PdfChunk& c);

/// Reads at most `length` bytes of a file from `offset`. Errors: "Failed
/// stat PDF.", "Failed opening PDF.", "Seek failed.", "Failed reading PDF: {}".
common::Result<PdfChunk> read_file_chunk(const fs::path& path, std::uint64_t offset, std::size_t length);

// Tools.
nlohmann::json list_pdfs(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> open_pdf(state::AppState& app, const nlohmann::json& args);
nlohmann::json stat_pdf(const nlohmann::json& args);
common::Result<nlohmann::json> read_pdf_chunk(state::AppState& app, const nlohmann::json& args);

}  // namespace files
