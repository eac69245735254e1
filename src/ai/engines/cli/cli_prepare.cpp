// What the command-line engines share before and after a run: the agy
// options, the long prompt spilled into a file, the joined prompt sections
// and error texts, and the job's progress target.

#include <algorithm>

#include "ai/engines/cli/cli_engines.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

namespace {

// A prompt up to this size travels as one argument.
constexpr std::size_t kMaxPromptArgBytes = 4000;

}  // namespace

ProgressFn chat_job_progress(state::AppState& app, std::string thread_id) {
    return [&app, thread_id = std::move(thread_id)](std::string_view stage, std::string_view stream) {
        set_job_progress(app, thread_id, stage, stream);
    };
}

std::map<std::string, std::optional<std::string>> gemini_cli_env() { return {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}}; }

std::vector<std::string> build_agy_args(std::string_view mode, std::string_view effort, std::string_view model,
                                        const std::optional<std::string>& extra_dir) {
    std::vector<std::string> args = {"--mode", std::string(mode), "--output-format", "stream-json"};
    if (effort == "low") args.emplace_back("--disable-slash-commands");
    const std::string m = state::trim(model);
    // A model id that names its own effort must not get a second one.
    if (m.empty() || !cli_providers::model_has_effort_suffix(m)) {
        args.emplace_back("--effort");
        args.emplace_back(effort);
    }
    if (!m.empty()) {
        args.emplace_back("--model");
        args.push_back(m);
    }
    if (extra_dir && !state::is_blank(*extra_dir)) {
        args.emplace_back("--add-dir");
        args.push_back(*extra_dir);
    }
    return args;
}

bool prompt_needs_file(std::string_view prompt) {
    return prompt.size() > kMaxPromptArgBytes || prompt.find('\0') != std::string_view::npos;
}

common::Result<std::string> prompt_arg_or_file(const fs::path& spill_folder, std::string_view prompt,
                                               std::string_view shown_folder) {
    if (!prompt_needs_file(prompt)) return std::string(prompt);
    const auto file = spill_folder / "prompt.md";
    std::error_code ec;
    fs::create_directories(spill_folder, ec);  // a folder that cannot be made fails the write below
    if (auto written = state::write_file_atomic(file, prompt); !written.ok())
        return common::Error{"Could not write the prompt file " + state::path_text(file) + ": " + written.message()};
    const std::string shown(shown_folder);
    return "Read `" + shown + "/prompt.md` in this workspace first (the full user request, PDF annotations, and LaTeX "
           "source context were saved there to avoid the Windows command-line length limit). Also inspect any `" +
           shown + "/*.png` screenshots referenced inside, then follow all instructions in that file.";
}

std::string join_reply_parts(std::string_view event_error, std::string_view standard_error, std::string_view error_line) {
    std::vector<std::string> kept;
    for (auto part : {event_error, standard_error, error_line}) {
        auto text = state::trim(part);
        if (text.empty() || std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(std::move(text));
    }
    std::string out;
    for (const auto& k : kept) {
        if (!out.empty()) out += '\n';
        out += k;
    }
    return out;
}

std::string join_prompt_sections(const PromptSections& s, bool include_history) {
    std::string out;
    if (include_history && !s.history.empty()) out = s.history + "\n\n";
    // The request stands even when empty, so the instruction still comes
    // after a blank line.
    out += s.request;
    if (!s.context.empty()) out += "\n\n" + s.context;
    if (!s.styles.empty()) out += "\n\n" + s.styles;
    out += "\n\n" + s.instruction;
    return out;
}

std::string merge_cli_run_result(CliRunOutput output, std::optional<std::string>& session,
                                 std::optional<cli_providers::UsageRecord>& usage) {
    session = std::move(output.session_id);
    usage = std::move(output.usage);
    return std::move(output.reply);
}

}  // namespace ai
