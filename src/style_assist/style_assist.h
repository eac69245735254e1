#pragma once
// The writing-style assistant: one background job per process that polishes
// the author's notes into a guide or asks questions about them, through the
// configured AI engine. The outcome stays in memory for the page to review;
// nothing is written to the style library.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace styles {

/// What a start hands to its worker.
struct StyleAssistRequest {
    std::string title;
    std::string draft;
    std::string qa_text;
    std::string hint;
    std::string run_id;
    std::string mode;  // "polish" or "clarify"
    state::AppStatePtr state;
    state::SharedFlag stop_flag;
};

/// The numbered Q&A text of "qaPairs": positions count every element, so
/// pairs that give nothing leave gaps in the numbers.
std::string style_assist_qa_text(const nlohmann::json& qa_pairs);

/// The user prompt of the mode for the guide's name.
std::string style_assist_prompt(const StyleAssistRequest& request, std::string_view name);

/// The fixed system texts of the two modes.
std::string_view style_assist_system_text(std::string_view mode);

/// The worker body: every outcome goes into the style job record.
void run_style_assist_job(StyleAssistRequest request);

/// The engine's progress: the stage, and in polish mode the guide so far.
void report_style_job_progress(state::AppState& app, bool polish, const std::string& stage, const std::string& stream);

// ---- Tools: each answers {"structuredContent": ...} ---------------------------------

common::Result<nlohmann::json> start_style_ai_assist(const state::AppStatePtr& app, const nlohmann::json& args);
nlohmann::json cancel_style_ai_assist(state::AppState& app);
nlohmann::json get_style_ai_assist_job(state::AppState& app);

}  // namespace styles
