#pragma once
// "state.json" and the code editor's preferences.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"
#include "state/json_io.h"

namespace state {

/// The path of "state.json" in the data folder.
fs::path state_file(const fs::path& data_dir);

/// "state.json" as an object with "last_pdf", "recent_pdfs" and
/// "search_roots" filled in when absent. Takes no lock; never fails. Read
/// for a rewrite, a broken document is first moved aside (`read_json_object`).
nlohmann::json load_state(const fs::path& data_dir, DocumentRead mode = DocumentRead::ReadOnly);

/// Writes "state.json" for a record kept beside a tool's main work (the
/// recent PDFs, the open folder): a failure does not stop that work and
/// goes to standard error, naming `what` was not recorded.
void write_state_record(const fs::path& data_dir, const nlohmann::json& state, std::string_view what);

/// Puts `entry` first in the array S[key], keeping older text entries that
/// differ and still exist, at most `limit`.
void push_recent(nlohmann::json& state, const char* key, const std::string& entry, std::size_t limit);

/// Records a PDF as opened: "last_pdf", "recent_pdfs", "search_roots". A
/// failed write goes to standard error (`write_state_record`).
void record_opened_pdf(AppState& app, const fs::path& pdf);

nlohmann::json normalize_editor_prefs(const nlohmann::json* value, const nlohmann::json* base);
nlohmann::json get_editor_prefs(AppState& app);
/// The preferences given over those stored, held in range, and stored; the
/// write's error when they could not be (the stored ones stay).
common::Result<nlohmann::json> save_editor_prefs(AppState& app, const nlohmann::json& value);

}  // namespace state
