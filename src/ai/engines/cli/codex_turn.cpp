// Codex turns: the argument lists, the reading of its JSON events, the
// reply file, and the one retry when the tool rejects an option or a model.

#include <algorithm>

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_process.h"
#include "ai/engines/cli/cli_turn.h"
#include "ai/engines/stream_readers.h"
#include "state/args.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::size_t kMaxImages = 6;

// The result points into `object` and is valid only while that lives. A missing key and a value of
// another type, null included, both give nullptr.
const json* object_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// A blank id counts as no id, so the argument list and the reader agree on whether the turn is a
// resumed one.
std::optional<std::string> resume_id(const CliTurn& turn) {
    if (!turn.resume || state::is_blank(*turn.resume)) return std::nullopt;
    return state::trim(*turn.resume);
}

// Gathers a turn's state from its events: `feed` and `notice` are called while the child runs,
// `output` once after it has ended. The error text is only collected here; whether it matters is
// decided in `settle_turn`.
class CodexReader {
public:
    // Starting from the resumed id keeps the session id in the result even when no
    // "thread.started" event arrives.
    explicit CodexReader(const CliTurn& turn) : m_progress(turn.progress), m_model(turn.model), m_thread(resume_id(turn)) {}

    void feed(std::string_view line) {
        // Needs a non-empty line, as `front` is undefined on an empty one; `run_turn` filters
        // those out. Lines that are not JSON objects are skipped without ending the run.
        if (line.front() != '{') return;
        const auto parsed = state::parse_json(line);
        if (!parsed || !parsed->is_object()) return;
        const auto& event = *parsed;
        const auto* type = state::arg_text(event, "type");
        if (!type) return;
        if (*type == "thread.started") {
            // "thread_id" wins whenever it is present: if its value is unusable, "threadId" is not
            // tried and the id known so far stays.
            const json* id = event.contains("thread_id") ? &event.at("thread_id") : event.contains("threadId") ? &event.at("threadId") : nullptr;
            if (id && id->is_string() && !state::is_blank(id->get_ref<const std::string&>()))
                m_thread = state::trim(id->get_ref<const std::string&>());
        } else if (*type == "turn.completed") {
            // Set before the usage is read, so missing or unreadable usage does not keep the turn
            // from counting as complete.
            m_completed = true;
            if (const auto* usage = object_member(event, "usage")) {
                const auto* model = state::arg_text(event, "model");
                if (auto record = cli_providers::parse_openai_usage(*usage, model ? *model : m_model)) m_usage = std::move(record);
            }
        } else if (*type == "error") {
            const auto* message = state::arg_text(event, "message");
            if (!message) return;
            // A notice of a retry is where the run stands, not why it failed.
            if (const auto said = detail::retry_notice(*message)) m_progress.stage("Codex: " + *said);
            else m_error = state::trim(*message);
        } else if (*type == "turn.failed") {
            const auto* error = object_member(event, "error");
            // Replaces an error reported earlier; without a message the earlier one is kept.
            if (const auto* message = error ? state::arg_text(*error, "message") : nullptr) m_error = state::trim(*message);
        } else if (*type == "item.started" || *type == "item.updated" || *type == "item.completed") {
            if (const auto* item = object_member(event, "item")) read_item(*item);
        }
    }

    void notice(std::string_view line) {
        if (const auto said = detail::retry_notice(line)) m_progress.stage("Codex: " + *said);
    }

    /// "turn.completed" was printed.
    bool completed() const { return m_completed; }

    // The held-back text is sent first, so the display has caught up before the result is built.
    // The reply file is preferred, and the last streamed message stands in when it is blank.
    CliRunOutput output(std::string reply_file_text) {
        m_progress.flush(m_streamed);
        CliRunOutput out;
        out.reply = state::is_blank(reply_file_text) ? m_streamed.text() : std::move(reply_file_text);
        out.session_id = m_thread;
        out.usage = m_usage;
        return out;
    }

    const std::string& reported_error() const { return m_error; }

private:
    void read_item(const json& item) {
        const auto* kind = state::arg_text(item, "type");
        if (!kind || kind->empty()) return;
        if (*kind == "agent_message" || *kind == "message") {
            const auto* text = state::arg_text(item, "text");
            if (!text || state::is_blank(*text)) return;
            // The text replaces the former one rather than extending it: "Hel" followed by "Hello"
            // leaves "Hello". A later message item likewise takes the place of an earlier one.
            m_streamed.assign(*text);
            m_progress.report("Streaming reply...", m_streamed);
        } else if (*kind == "reasoning") {
            m_progress.report("Codex thinking...", m_streamed);
        } else if (*kind == "file_change") {
            m_progress.report("Codex editing files...", m_streamed);
        } else if (*kind == "command_execution") {
            m_progress.report("Codex running command...", m_streamed);
        } else if (*kind == "error") {
            // An item's error only fills a gap; it does not overwrite a message from an "error" or
            // "turn.failed" event, while those do overwrite it.
            if (m_error.empty()) {
                if (const auto* message = state::arg_text(item, "message")) m_error = state::trim(*message);
            }
            if (m_streamed.empty()) m_progress.stage("Codex working...");
        } else {
            // Kinds without a text of their own are shown by name: "web_search" becomes "Codex:
            // web search...".
            std::string words = *kind;
            std::replace(words.begin(), words.end(), '_', ' ');
            m_progress.report("Codex: " + words + "...", m_streamed);
        }
    }

    detail::ProgressThrottle m_progress;
    std::string m_model;
    std::optional<std::string> m_thread;
    detail::StreamTail m_streamed;
    std::string m_error;
    bool m_completed = false;
    std::optional<cli_providers::UsageRecord> m_usage;
};

// `exec resume` takes no "-s": a resumed turn names its sandbox as a
// configuration value, or it would run in the tool's read-only default.
void push_sandbox(std::vector<std::string>& args, bool read_only, bool resumed = false) {
    // The same mode string serves both forms. As a configuration value it carries its own quotes
    // inside the argument, giving sandbox_mode="read-only", while "-s" takes the bare word.
    const std::string mode = read_only ? "read-only" : "danger-full-access";
    args.insert(args.end(), {"-c", "approval_policy=\"never\""});
    if (resumed) args.insert(args.end(), {"-c", "sandbox_mode=\"" + mode + "\""});
    else args.insert(args.end(), {"-s", mode});
    if (read_only) args.insert(args.end(), {"-c", "sandbox_permissions=[\"disk-full-read-access\"]"});
}

void push_model(std::vector<std::string>& args, const std::string& model) {
    // Without "-m" the choice of model is left to the tool.
    if (state::is_blank(model)) return;
    args.emplace_back("-m");
    args.push_back(state::trim(model));
}

// The old reply file must go before the child starts: `work_done` takes a non-empty file as this
// turn's reply, and so does the read at the end.
common::Result<CliRunOutput> run_codex(const CliTurn& turn, const std::vector<std::string>& args) {
    std::error_code ec;
    fs::create_directories(turn.work_folder, ec);
    const auto reply_file = codex_reply_file(turn.work_folder);
    fs::remove(reply_file, ec);  // a reply left from an earlier run is not this one's
    CodexReader reader(turn);
    detail::TurnReading reading;
    reading.on_line = [&](std::string_view line) { reader.feed(line); };
    reading.on_error_line = [&](std::string_view line) { reader.notice(line); };
    // The tool lingers a while after its turn; once the turn is complete and
    // its reply written there is nothing more to wait for.
    reading.work_done = [&] {
        std::error_code size_ec;
        // The order matters: the file system is asked only after the turn is complete, and
        // `size_ec` is read only after the call that sets it. On failure `file_size` returns the
        // largest value, which would pass as "> 0", hence the check of the error code.
        return reader.completed() && fs::file_size(reply_file, size_ec) > 0 && !size_ec;
    };
    const auto exit = TRY(detail::run_turn(turn, "Codex", args, "Running OpenAI Codex CLI...", reading));
    // Read only once the child has ended. A file that cannot be read becomes an empty text, which
    // makes `output` use the streamed message.
    auto written = state::read_file(reply_file);
    fs::remove(reply_file, ec);
    auto output = reader.output(written.ok() ? state::lossy_utf8(written.value()) : std::string());
    return detail::settle_turn("Codex", exit, std::move(output), reader.reported_error());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

fs::path codex_reply_file(const fs::path& work_folder) { return work_folder / "codex_last_msg.txt"; }

std::vector<std::string> codex_chat_args(const CliTurn& turn) {
    const auto resume = resume_id(turn);
    std::vector<std::string> args = {"exec"};
    // "resume" is a subcommand of "exec", so it has to stand directly after it and before the
    // options.
    if (resume) args.emplace_back("resume");
    args.insert(args.end(), {"--json", "--skip-git-repo-check"});
    if (turn.ignore_user_config) args.emplace_back("--ignore-user-config");
    push_sandbox(args, turn.read_only, resume.has_value());
    args.insert(args.end(), {"-o", state::path_text(codex_reply_file(turn.work_folder))});
    push_model(args, turn.model);
    // A resumed turn gets no "--add-dir", even when an extra folder is set.
    if (!resume && turn.extra_dir && !state::is_blank(*turn.extra_dir)) args.insert(args.end(), {"--add-dir", *turn.extra_dir});
    // The limit counts list entries, not attached files: with eight entries of which the second is
    // missing, five are attached and the last two are not considered.
    for (std::size_t i = 0; i < turn.images.size() && i < kMaxImages; ++i)
        if (state::is_file(turn.images[i])) args.insert(args.end(), {"-i", state::path_text(turn.images[i])});
    // The positional arguments close the list, the session id before the prompt, so a resumed turn
    // ends in the id and "-".
    if (resume) args.push_back(*resume);
    // "-" makes the tool read its prompt from standard input, where `run_turn` feeds it.
    args.emplace_back("-");
    return args;
}

std::vector<std::string> codex_style_args(const CliTurn& turn) {
    std::vector<std::string> args = {"exec", "--json", "--skip-git-repo-check"};
    if (turn.ignore_user_config) args.emplace_back("--ignore-user-config");
    // Read-only whatever `turn.read_only` says; the turn's resume id, images and extra folder are
    // not used here either.
    push_sandbox(args, true);
    args.insert(args.end(), {"-o", state::path_text(codex_reply_file(turn.work_folder))});
    push_model(args, turn.model);
    args.emplace_back("-");
    return args;
}

common::Result<CliRunOutput> run_codex_chat_turn(const CliTurn& turn) { return run_codex(turn, codex_chat_args(turn)); }

common::Result<CliRunOutput> run_codex_style_synthesis(const CliTurn& turn) { return run_codex(turn, codex_style_args(turn)); }

std::optional<fs::path> codex_home() { return cli_providers::codex_home_folder(); }

// Makes at most two attempts, and the second one's result is returned as it is. The turn is taken
// by value because the model and the configuration flag are changed between attempts.
common::Result<CliRunOutput> run_codex_with_retry(CliTurn turn, std::string_view configured_model,
                                                  common::Result<CliRunOutput> (*attempt)(const CliTurn&)) {
    const auto home = codex_home();
    std::optional<std::string> model;
    if (home) model = cli_providers::codex_configured_model(configured_model, *home);
    else if (!state::is_blank(configured_model)) model = state::trim(configured_model);
    turn.model = model.value_or("");
    // Sandbox and approval are on the command line; the user's own provider
    // is only in their configuration.
    turn.ignore_user_config = !(home && cli_providers::codex_config_chooses_provider(*home));
    auto first = attempt(turn);
    if (first.ok()) return first;

    const auto why = state::ascii_lower(first.message());
    // Both parts must appear, as dropping this one option would not help when the tool rejects a
    // different argument.
    if (contains(why, "unexpected argument") && contains(why, "ignore-user-config")) {
        turn.ignore_user_config = false;
        return attempt(turn);
    }
    if (contains(why, "model_not_found") || contains(why, "model_not_in_accessible_catalog") ||
        contains(why, "not supported when using codex")) {
        const auto failed = state::ascii_lower(turn.model);
        const auto models = home ? cli_providers::list_codex_models(*home) : std::vector<cli_providers::ModelOption>{};
        // Takes the first listed model with an id that differs from the failed one, ignoring case.
        // If no model had been named, the failed name is empty and the first non-empty id is
        // taken.
        const auto other = std::find_if(models.begin(), models.end(), [&](const auto& m) {
            return !m.id.empty() && state::ascii_lower(m.id) != failed;
        });
        // With nothing else to try, the caller gets the first attempt's error.
        if (other == models.end()) return first;
        if (turn.progress) turn.progress("Codex 当前模型不可用，自动切换为 " + other->id + " 重试中...", "");
        turn.model = other->id;
        return attempt(turn);
    }
    return first;
}

common::Result<CliRunOutput> run_codex_chat_turn_with_retry(CliTurn turn, std::string_view configured_model) {
    return run_codex_with_retry(std::move(turn), configured_model, run_codex_chat_turn);
}

namespace detail {

ReadTurn read_codex_lines(const std::vector<std::string>& lines, std::string reply_file) {
    CliTurn turn;
    // The callback does nothing but must be set: with an empty one the throttle returns early, and
    // the reporting steps would not run as they do in a live turn.
    turn.progress = [](std::string_view, std::string_view) {};
    CodexReader reader(turn);
    for (const auto& line : lines) reader.feed(line);
    auto output = reader.output(std::move(reply_file));
    return {std::move(output), reader.reported_error()};
}

}  // namespace detail

}  // namespace ai
