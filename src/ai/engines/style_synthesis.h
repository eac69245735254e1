#pragma once
// One request for the writing-style assistant: the author's notes polished
// into a guide, or questions about them, through whatever engine the AI
// settings choose. No history, no project, no usage statistics.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ai/settings/config.h"
#include "ai/engines/engine.h"
#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// Progress of a synthesis: the stage line and, where the engine streams,
/// the reply so far (empty reports the stage alone).
using SynthesisProgress = std::function<void(const std::string& stage, const std::string& stream)>;

/// What an engine's synthesis run is given.
struct StyleSynthesisRun {
    const AiEngine& engine;
    const AiConfig& config;
    std::string_view request;
    std::string_view system;
    std::string combined;  // "{system}\n\n{request}" for the command-line kinds
    const fs::path& work_folder;
    const state::SharedFlag& stop_flag;
    const SynthesisProgress& progress;
    std::string usage_label;

    bool stop_requested() const { return stop_flag && stop_flag->load(); }
    void report(const std::string& stage, const std::string& stream = {}) const {
        if (progress) progress(stage, stream);
    }
};

struct StyleSynthesis {
    std::string reply;  // trimmed; may be empty
    std::string usage_label;
};

/// Runs one synthesis request; the failure is the text the assistant shows.
/// Blocking; the work folder is the command-line engines' private workspace.
common::Result<StyleSynthesis> synthesize_style_guide(const fs::path& data_dir, std::string_view request,
                                                      std::string_view system, const fs::path& work_folder,
                                                      const state::SharedFlag& stop_flag,
                                                      const SynthesisProgress& progress);

/// The synthesis runs of the engine kinds: the HTTP kinds share one; the
/// command-line kinds run their tool in the work folder, the stop flag
/// honoured while it runs.
common::Result<std::string> synthesize_over_http(const StyleSynthesisRun& run);
common::Result<std::string> synthesize_with_agy(const StyleSynthesisRun& run);
common::Result<std::string> synthesize_with_claude(const StyleSynthesisRun& run);
common::Result<std::string> synthesize_with_codex(const StyleSynthesisRun& run);
common::Result<std::string> synthesize_with_gemini_cli(const StyleSynthesisRun& run);
common::Result<std::string> synthesize_with_custom_cli(const StyleSynthesisRun& run);

}  // namespace ai
