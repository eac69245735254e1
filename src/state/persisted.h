#pragma once
// "state.json" and the code editor's preferences.

#include <nlohmann/json.hpp>

#include <filesystem>

#include "state/app_state.h"

namespace state {

/// The path of "state.json" in the data folder.
fs::path state_file(const fs::path& data_dir);

/// "state.json" as an object with "last_pdf", "recent_pdfs" and
/// "search_roots" filled in when absent. Takes no lock; never fails.
nlohmann::json load_state(const fs::path& data_dir);

/// Puts `entry` first in the array S[key], keeping older text entries that
/// differ and still exist, at most `limit`.
void push_recent(nlohmann::json& state, const char* key, const std::string& entry, std::size_t limit);

/// Records a PDF as opened: "last_pdf", "recent_pdfs", "search_roots".
void record_opened_pdf(AppState& app, const fs::path& pdf);

nlohmann::json normalize_editor_prefs(const nlohmann::json* value, const nlohmann::json* base);
nlohmann::json get_editor_prefs(AppState& app);
nlohmann::json save_editor_prefs(AppState& app, const nlohmann::json& value);

}  // namespace state
