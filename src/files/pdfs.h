#pragma once
// Finding, opening, describing and reading PDFs.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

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

/// Recently opened PDFs and those near the search roots ("search_roots" of
/// "state.json", after `extra_root` when given), newest first, at most 120
/// walked entries. Never fails: whatever cannot be read is skipped.
nlohmann::json discover_pdfs(state::AppState& app, const std::optional<fs::path>& extra_root);

// Tools.
nlohmann::json list_pdfs(state::AppState& app, const nlohmann::json& args);
/// Also called directly with {"path": text} by the folder and start-up code.
nlohmann::json open_pdf(state::AppState& app, const nlohmann::json& args);
nlohmann::json stat_pdf(const nlohmann::json& args);
nlohmann::json read_pdf_chunk(state::AppState& app, const nlohmann::json& args);

}  // namespace files
