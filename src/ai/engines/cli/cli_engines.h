#pragma once
// The provider command-line engines: agy, Claude Code, Codex, Gemini CLI and
// the custom command, each started as a child process in the project folder
// through the process layer, its output read line by line into the job's
// progress, stoppable at any moment.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/jobs/job.h"
#include "cli_providers/cli_providers.h"
#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// A progress report: the stage text and the stream text; an empty stream
/// text leaves the stream as it was.
using ProgressFn = std::function<void(std::string_view stage, std::string_view stream)>;

/// The progress of a chat job: `set_job_progress` of its thread.
ProgressFn chat_job_progress(state::AppState& app, std::string thread_id);

/// The name of the project's AI work folder.
inline constexpr std::string_view kWorkFolderName = ".vlx_ai_tmp";

// ---------------------------------------------------------------------------
// Prompt and argument preparation

/// "--mode", "--output-format stream-json", "--disable-slash-commands" for
/// effort "low", "--effort" unless the model names one, "--model", "--add-dir".
std::vector<std::string> build_agy_args(std::string_view mode, std::string_view effort, std::string_view model,
                                        const std::optional<std::string>& extra_dir);

/// True when a prompt cannot travel as one argument: more than 4,000 bytes,
/// or a NUL byte, which would end the argument early in the system call.
bool prompt_needs_file(std::string_view prompt);

/// The prompt itself when it is at most 4,000 bytes without a NUL byte;
/// otherwise the prompt goes to "prompt.md" in `spill_folder` (made with its
/// parents) and the answer tells the tool to read it at `shown_folder` (the
/// folder as the tool sees it from its working folder). A prompt that cannot
/// be written fails: a cut prompt would lose its mode instruction at the end.
common::Result<std::string> prompt_arg_or_file(const fs::path& spill_folder, std::string_view prompt,
                                               std::string_view shown_folder = kWorkFolderName);

/// The distinct non-blank texts among the three, trimmed, joined with "\n".
std::string join_reply_parts(std::string_view event_error, std::string_view standard_error, std::string_view error_line);

/// The sections of a command-line prompt, in their order.
struct PromptSections {
    std::string history;
    std::string request;
    std::string context;
    std::string styles;
    std::string instruction;
};

/// The sections joined with "\n\n": the history (when included and not
/// empty), the request (always), the context and styles (when not empty),
/// the instruction (always).
std::string join_prompt_sections(const PromptSections& sections, bool include_history);

/// The result of one Claude Code or Codex turn.
struct CliRunOutput {
    std::string reply;
    std::optional<std::string> session_id;  // the Claude session or Codex thread
    std::optional<cli_providers::UsageRecord> usage;
};

/// Moves the output's session id and usage into the caller's slots (also
/// when absent) and returns the reply.
std::string merge_cli_run_result(CliRunOutput output, std::optional<std::string>& session,
                                 std::optional<cli_providers::UsageRecord>& usage);

// ---------------------------------------------------------------------------
// The work folder of one run

/// A folder of one run's own inside the project's ".vlx_ai_tmp", so that
/// concurrent jobs on one project never share or remove each other's files.
/// Made on first use; removed, without following links, when the object
/// dies, and ".vlx_ai_tmp" with it once no other run holds a folder there.
class RunWorkFolder {
public:
    /// `name`: the run's folder inside ".vlx_ai_tmp" (letters, digits, "-", "_").
    RunWorkFolder(fs::path project_root, std::string name);
    ~RunWorkFolder();
    RunWorkFolder(const RunWorkFolder&) = delete;
    RunWorkFolder& operator=(const RunWorkFolder&) = delete;

    /// The error code of a refusal.
    static constexpr int kRefused = -100;

    /// Makes the folder; refuses (`kRefused`) a ".vlx_ai_tmp" or run folder
    /// that is a link or anything but a plain folder, which an imported
    /// project may hold.
    common::Status ensure();
    /// True once `ensure` has made it.
    bool exists() const { return m_made; }

    /// Its absolute path.
    fs::path path() const;
    /// How a tool working in the project folder names it: ".vlx_ai_tmp/{name}".
    std::string shown() const;

private:
    fs::path m_root;
    std::string m_name;
    bool m_made = false;
};

/// A fresh run folder name for a job of the thread.
std::string new_run_folder_name(std::string_view thread_id);

// ---------------------------------------------------------------------------
// agy

/// What one agy run reported.
struct AgyStreamResult {
    std::optional<cli_providers::UsageRecord> usage;
    std::string reply;            // the last "response", else the streamed pieces
    std::string conversation_id;
    std::string error_message;    // the last non-blank "error" of the events
    std::string standard_error;
    std::string error_line;       // the first plain "error:" line
    int exit_code = -1;           // -1 when ended by a signal
};

/// How a run of the agy reader names its progress and its stop.
struct AgyStreamOptions {
    std::string streaming_stage = "Streaming reply...";
    std::string stop_message = std::string(kStoppedByUser);
};

/// Runs the agy tool once with the arguments in `cwd`, its stream-json
/// events read into progress, the stop flag honoured at once.
common::Result<AgyStreamResult> run_agy_streaming(const std::string& program, const std::vector<std::string>& args,
                                                  const fs::path& cwd, std::string_view conversation_id,
                                                  const state::SharedFlag& stop, const ProgressFn& progress,
                                                  const AgyStreamOptions& options = {});

/// One AI job through agy: screenshots, prompt, arguments, the resume
/// fallback, the sign-in failure, and the files the tool changed.
common::Result<EngineOutcome> run_agy_job(const JobRun& run);

// ---------------------------------------------------------------------------
// Claude Code and Codex turns

/// One turn of Claude Code or Codex.
struct CliTurn {
    std::string program;
    std::string prompt;
    fs::path cwd;
    fs::path work_folder;           // Codex: holds the reply file
    std::vector<fs::path> images;   // Codex only
    bool read_only = false;
    std::string agent_mode = "auto";  // Claude only
    std::string model;
    std::optional<std::string> extra_dir;
    std::optional<std::string> resume;  // session or thread id
    bool ignore_user_config = false;    // Codex only
    state::SharedFlag stop;
    ProgressFn progress;
};

/// "plan" when read-only, "bypassPermissions" for agent mode "auto", else "acceptEdits".
std::string claude_permission_mode(bool read_only, std::string_view agent_mode);
std::vector<std::string> claude_chat_args(const CliTurn& turn);
std::vector<std::string> claude_style_args(const CliTurn& turn);
common::Result<CliRunOutput> run_claude_chat_turn(const CliTurn& turn);
common::Result<CliRunOutput> run_claude_style_synthesis(const CliTurn& turn);

/// The reply file a Codex run writes into its work folder.
fs::path codex_reply_file(const fs::path& work_folder);
std::vector<std::string> codex_chat_args(const CliTurn& turn);
std::vector<std::string> codex_style_args(const CliTurn& turn);
common::Result<CliRunOutput> run_codex_chat_turn(const CliTurn& turn);
common::Result<CliRunOutput> run_codex_style_synthesis(const CliTurn& turn);

/// The Codex tool's own folder (`cli_providers::codex_home_folder`).
std::optional<fs::path> codex_home();

/// Runs `attempt` with the configured model (or the Codex configuration's)
/// and the user configuration ignored unless it chooses its own provider
/// or profile; once more without ignoring it when the tool does not know
/// the option, or with another listed model when the first is not available.
common::Result<CliRunOutput> run_codex_with_retry(CliTurn turn, std::string_view configured_model,
                                                  common::Result<CliRunOutput> (*attempt)(const CliTurn&));

/// `run_codex_with_retry` of chat turns.
common::Result<CliRunOutput> run_codex_chat_turn_with_retry(CliTurn turn, std::string_view configured_model);

// ---------------------------------------------------------------------------
// Gemini CLI

/// What a Gemini CLI child is given beside the program's environment: the
/// trust of its working folder, which it refuses in headless mode
/// otherwise. Running on the open project is what the user asked for; the
/// user's own trust file is never written.
std::map<std::string, std::optional<std::string>> gemini_cli_env();

// ---------------------------------------------------------------------------
// The job runner of Claude Code, Codex, Gemini CLI and the custom command

/// One AI job through one of the four tools: sections, screenshots, the
/// resumed session and its one fresh start, and the files the tool changed.
common::Result<EngineOutcome> run_cli_job(const JobRun& run);

/// The engine-table runs: the job's stage, then the job runner.
common::Result<EngineOutcome> run_agy_engine(const JobRun& run);
common::Result<EngineOutcome> run_cli_engine(const JobRun& run);

}  // namespace ai
