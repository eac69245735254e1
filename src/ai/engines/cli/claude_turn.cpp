// Claude Code turns: the argument lists and permission modes, the reading
// of its stream-json output, the reply, and a tool that is not signed in.

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_process.h"
#include "ai/engines/cli/cli_turn.h"
#include "ai/engines/stream_readers.h"
#include "state/args.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::string_view kSignInStarted =
    "检测到 Claude Code CLI 尚未授权登录，已自动在浏览器中打开授权页面——请在浏览器点击「授权」后重新发送刚才的问题即可。";

// Points into `object`, so it holds only as long as that value does; null when the member is
// absent or not an object.
const json* object_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

class ClaudeReader {
public:
    // The model asked for stands in until the stream names the one that really answered.
    explicit ClaudeReader(const CliTurn& turn) : m_progress(turn.progress), m_model(state::trim(turn.model)) {}

    // Takes non-empty lines only, since front() on an empty one is undefined. Nothing is trimmed,
    // so a line that starts with a space counts as plain text even if JSON follows.
    void feed(std::string_view line) {
        if (line.front() != '{') {
            if (!m_plain.empty()) m_plain.append("\n");
            m_plain.append(cli_providers::strip_ansi(line));
            return;
        }
        const auto parsed = state::parse_json(line);
        if (!parsed || !parsed->is_object()) return;
        const auto& event = *parsed;
        // The first spelling wins when present. The session is read before the type, so an event
        // without a known type still updates it.
        const json* session = event.contains("session_id") ? &event.at("session_id")
                              : event.contains("sessionId") ? &event.at("sessionId")
                                                            : nullptr;
        if (session && session->is_string() && !state::is_blank(session->get_ref<const std::string&>()))
            m_session = state::trim(session->get_ref<const std::string&>());
        const auto* type = state::arg_text(event, "type");
        if (!type) return;
        if (*type == "assistant") read_assistant(event);
        else if (*type == "content_block_delta") read_delta(event);
        else if (*type == "result") read_result(event);
        else if (*type == "system") read_system(event);
    }

    // Lines of standard error reach the progress only when they are recognised as a retry notice.
    void notice(std::string_view line) {
        if (const auto said = detail::retry_notice(line)) m_progress.stage("Claude: " + *said);
    }

    // Picks the best text there is: the final result, then the streamed text, then the plain
    // lines. Blank text falls through to the next, so a tool that printed no events can still give
    // a reply.
    CliRunOutput output() {
        m_progress.flush(m_streamed);
        CliRunOutput out;
        if (m_result && !state::is_blank(*m_result)) out.reply = *m_result;
        else if (auto streamed = m_streamed.text(); !state::is_blank(streamed)) out.reply = std::move(streamed);
        else out.reply = m_plain.text();
        out.session_id = m_session;
        out.usage = m_usage;
        return out;
    }

    const std::string& reported_error() const { return m_error; }
    /// A "result" event said the run failed, whatever the exit status.
    bool failed() const { return m_failed; }

private:
    void report(std::string_view stage) { m_progress.report(stage, m_streamed); }

    // The tool's own notice of a request it retries.
    void read_system(const json& event) {
        const auto* subtype = state::arg_text(event, "subtype");
        if (!subtype || *subtype != "api_retry") return;
        std::string stage = "Claude: retrying the API request";
        const auto attempt = event.find("attempt");
        const auto most = event.find("max_retries");
        // With every member present the stage reads "Claude: retrying the API request (attempt
        // 2/10), status 503: overloaded". The maximum is shown only beside an attempt number.
        if (attempt != event.end() && attempt->is_number_integer()) {
            stage += " (attempt " + std::to_string(attempt->get<std::int64_t>());
            if (most != event.end() && most->is_number_integer()) stage += "/" + std::to_string(most->get<std::int64_t>());
            stage += ")";
        }
        if (const auto status = event.find("error_status"); status != event.end() && status->is_number_integer())
            stage += ", status " + std::to_string(status->get<std::int64_t>());
        if (const auto* error = state::arg_text(event, "error"); error && !state::is_blank(*error))
            stage += ": " + state::trim(*error);
        m_progress.stage(detail::retry_notice(stage).value_or(stage));
    }

    void take_model(const std::string* model) {
        if (model && !state::is_blank(*model)) m_model = state::trim(*model);
    }

    void read_assistant(const json& event) {
        const auto* message = object_member(event, "message");
        if (!message) return;
        // Has to come before the usage, which is recorded under m_model.
        take_model(state::arg_text(*message, "model"));
        if (const auto* usage = object_member(*message, "usage")) {
            // No cost is known at this point; it comes with the "result" event. Each record
            // replaces the one before rather than adding to it.
            if (auto record = cli_providers::parse_anthropic_usage(*usage, m_model, std::nullopt)) m_usage = std::move(record);
        }
        std::string text;
        if (const auto it = message->find("content"); it != message->end() && it->is_array()) {
            for (const auto& block : *it) {
                if (!block.is_object()) continue;
                const auto* kind = state::arg_text(block, "type");
                if (kind && *kind == "text") {
                    if (const auto* piece = state::arg_text(block, "text")) text += *piece;
                } else if (kind && *kind == "tool_use") {
                    const auto* name = state::arg_text(block, "name");
                    // Shows the tool's name along with the text streamed so far, without touching
                    // that text.
                    report("Claude: " + (name ? *name : std::string("tool")) + "...");
                }
            }
        }
        // A message with nothing but tool calls leaves the earlier text standing.
        if (text.empty()) return;
        // Each message stands for itself: the reply so far is the latest one.
        m_streamed.assign(text);
        report("Streaming reply...");
    }

    // Adds a piece to the running text. When the full "assistant" message follows, it replaces
    // that text instead of being appended, so the pieces do not appear twice.
    void read_delta(const json& event) {
        const auto* delta = object_member(event, "delta");
        const auto* text = delta ? state::arg_text(*delta, "text") : nullptr;
        if (!text) return;
        m_streamed.append(*text);
        report("Streaming reply...");
    }

    void read_result(const json& event) {
        // A missing member becomes null, and null or a string does not equal true, so odd input
        // reads as "no error" instead of throwing.
        const bool is_error = event.value("is_error", json()) == true;
        if (is_error) m_failed = true;
        // An error text is kept apart from the reply, so output() cannot pass it off as an answer.
        // A blank result is ignored, which leaves the streamed text in use.
        if (const auto* result = state::arg_text(event, "result")) {
            if (is_error) m_error = state::trim(*result);
            else if (!state::is_blank(*result)) m_result = *result;
        }
        std::optional<double> cost;
        if (const auto it = event.find("total_cost_usd"); it != event.end() && it->is_number()) cost = it->get<double>();
        if (const auto* by_model = object_member(event, "modelUsage"); by_model && !by_model->empty()) {
            // With several models the usage is booked under the name that sorts first, not the one
            // used most. This must happen before the usage below is parsed.
            const std::string first = by_model->begin().key();  // keys are held sorted
            if (!state::is_blank(first)) m_model = state::trim(first);
        }
        if (const auto* usage = object_member(event, "usage")) {
            // Replaces the record from the last "assistant" event, now with the cost when the tool
            // reported one.
            if (auto record = cli_providers::parse_anthropic_usage(*usage, m_model, cost)) m_usage = std::move(record);
        }
    }

    detail::ProgressThrottle m_progress;
    std::string m_model;
    detail::StreamTail m_streamed;
    // Only a successful, non-blank result is put here.
    std::optional<std::string> m_result;
    std::string m_error;
    bool m_failed = false;
    detail::StreamTail m_plain;  // the lines that are not events
    std::optional<std::string> m_session;
    std::optional<cli_providers::UsageRecord> m_usage;
};

// Only a run that failed is asked why, and only its error texts: a reply
// that merely mentions "not logged in" is an answer like any other.
bool needs_sign_in(const detail::TurnExit& exit, std::string_view reported_error, bool failed) {
    // Either sign of failure is enough: a failing exit code, or a "result" event marked as an
    // error from a tool that exited with 0.
    if (exit.exit_code == 0 && !failed) return false;
    const auto why = state::ascii_lower(std::string(reported_error) + " " + exit.standard_error);
    return why.find("not logged in") != std::string::npos || why.find("please run /login") != std::string::npos;
}

// Runs one turn and sorts out how it ended, in an order that matters: sign-in first, as it would
// otherwise look like any other failure, then a result marked as failed, then settle_turn for the
// rest. Both callbacks refer to the local reader, which lives until the turn is over.
common::Result<CliRunOutput> run_claude(const CliTurn& turn, const std::vector<std::string>& args) {
    ClaudeReader reader(turn);
    detail::TurnReading reading;
    reading.on_line = [&](std::string_view line) { reader.feed(line); };
    reading.on_error_line = [&](std::string_view line) { reader.notice(line); };
    const auto exit = TRY(detail::run_turn(turn, "Claude", args, "Running Claude Code CLI...", reading));
    if (needs_sign_in(exit, reader.reported_error(), reader.failed())) {
        // The sign-in opens the browser and outlives the run; nothing waits for it.
        (void)cli_providers::launch_cli_sign_in("claude_cli", turn.program, {"auth", "login", "--claudeai"});
        // The turn ends as an error although the sign-in has only been started: the message asks
        // the user to send the question again.
        return common::Error{std::string(kSignInStarted)};
    }
    auto output = reader.output();
    // A failed result is no reply, whatever the tool streamed before it and
    // whatever its exit status.
    if (reader.failed()) {
        // Gives the most telling reason available: the result's own text, then an excerpt of
        // standard error, then just the exit code.
        if (!state::is_blank(reader.reported_error())) return common::Error{detail::failure_excerpt(reader.reported_error())};
        if (auto said = detail::standard_error_excerpt(exit.standard_error); !said.empty()) return common::Error{std::move(said)};
        return common::Error{"Claude Code reported an error without a message (exit code " + std::to_string(exit.exit_code) + ")."};
    }
    // The exit code may still be a failing one here, without any "result" event saying so, which
    // is why the exit is passed along with the reply.
    return detail::settle_turn("Claude", exit, std::move(output), reader.reported_error());
}

}  // namespace

// read_only outranks the agent mode: (true, "auto") gives "plan", (false, "auto") gives
// "bypassPermissions", and false with any other mode gives "acceptEdits".
std::string claude_permission_mode(bool read_only, std::string_view agent_mode) {
    if (read_only) return "plan";
    return agent_mode == "auto" ? "bypassPermissions" : "acceptEdits";
}

// Claude Code accepts stream-json together with -p only if --verbose is given too, so these
// options belong together. The prompt itself is not among the arguments.
std::vector<std::string> claude_chat_args(const CliTurn& turn) {
    std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                                     claude_permission_mode(turn.read_only, turn.agent_mode)};
    // A blank id adds neither flag nor value; a flag left without its value would swallow the next
    // argument.
    if (turn.resume && !state::is_blank(*turn.resume)) {
        args.emplace_back("--resume");
        args.push_back(state::trim(*turn.resume));
    }
    if (!state::is_blank(turn.model)) {
        args.emplace_back("--model");
        args.push_back(state::trim(turn.model));
    }
    if (turn.extra_dir && !state::is_blank(*turn.extra_dir)) {
        args.emplace_back("--add-dir");
        // Passed on untrimmed, unlike the id and the model, so the path stays exactly as given.
        args.push_back(*turn.extra_dir);
    }
    return args;
}

// The mode is fixed to "plan" whatever the turn's read_only and agent_mode say, and its resume and
// extra_dir are not used: this run starts on its own and edits nothing.
std::vector<std::string> claude_style_args(const CliTurn& turn) {
    std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "plan"};
    if (!state::is_blank(turn.model)) {
        args.emplace_back("--model");
        args.push_back(state::trim(turn.model));
    }
    return args;
}

common::Result<CliRunOutput> run_claude_chat_turn(const CliTurn& turn) { return run_claude(turn, claude_chat_args(turn)); }

common::Result<CliRunOutput> run_claude_style_synthesis(const CliTurn& turn) {
    return run_claude(turn, claude_style_args(turn));
}

namespace detail {

// Reads given lines without starting the tool, so neither the sign-in check nor the failure
// handling of run_claude applies. The lines must not be empty, as feed looks at their first
// character.
ReadTurn read_claude_lines(const std::vector<std::string>& lines) {
    CliTurn turn;
    turn.progress = [](std::string_view, std::string_view) {};
    ClaudeReader reader(turn);
    for (const auto& line : lines) reader.feed(line);
    auto output = reader.output();
    // The error text is returned beside the output, because here a failed result does not become
    // an error.
    return {std::move(output), reader.reported_error()};
}

}  // namespace detail

}  // namespace ai
