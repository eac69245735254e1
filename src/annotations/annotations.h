#pragma once
// Public interface of the annotations module: the per-PDF annotation store
// ("annotations.json" in the data folder, screenshots in its "annotations"
// folder) and the five annotation tools.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"
#include "state/json_io.h"

namespace annotations {

namespace fs = std::filesystem;

/// "annotations.json" of the data folder as an object; {} when missing or
/// broken. Read for a rewrite, a broken one is first moved aside
/// ("annotations.json.corrupt-{unix seconds}"), so no annotation is lost.
nlohmann::json load_store(const fs::path& data_dir, state::DocumentRead mode = state::DocumentRead::ReadOnly);

/// Writes the whole store atomically. A failed write leaves the old file in
/// place and is the error.
common::Status save_store(const fs::path& data_dir, const nlohmann::json& store);

/// The folder holding the screenshots, one "{id}.png" per annotation.
fs::path screenshot_dir(const fs::path& data_dir);

/// A copy of the PDF's records (key: `state::path_to_string` of the path); [] when none.
/// Takes `files_lock` for the read.
nlohmann::json get_pdf_annotations(state::AppState& app, const fs::path& pdf);

/// The "path" argument resolved, else the existing "last_pdf" of "state.json".
/// None when neither gives a PDF, and always none for a text that
/// `state::path_arg_refused` (it must be refused, not replaced by the last PDF).
std::optional<fs::path> resolve_pdf_path(state::AppState& app, const nlohmann::json* path_arg);

/// Marks the PDF's records with the given ids "sent" (every record when `ids`
/// is empty), stamps "sentAt", writes the store and returns the whole array;
/// the write's error when the store could not be written (nothing changed).
common::Result<nlohmann::json> mark_sent(state::AppState& app, const fs::path& pdf, const std::vector<std::string>& ids);

// Tools. Each takes the arguments as any JSON value and answers a ToolResult.
common::Result<nlohmann::json> save_annotation(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> list_annotations(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> clear_annotations(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> delete_annotation(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> mark_annotations_sent(state::AppState& app, const nlohmann::json& args);

}  // namespace annotations
