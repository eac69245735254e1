// The agy stream reader: one run of the tool, its stream-json events read
// as they come into the run's progress and its result.

#include <algorithm>

#include "ai/cli_engines.h"
#include "ai/cli_process.h"
#include "ai/stream_readers.h"
#include "ai/usage.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// The pointer leads into the given object and is valid only as long as that object lives. A
// missing key and a value that is not a string both give null.
const std::string* text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool starts_with_error_label(std::string_view line) {
    return line.size() >= 6 && state::ascii_lower(line.substr(0, 6)) == "error:";
}

// Lines go in through feed in the order they come, and finish is called once at the end, since it
// moves the collected result out.
class AgyStreamReader {
public:
    AgyStreamReader(std::string_view conversation_id, const ProgressFn& progress, const AgyStreamOptions& options)
        : m_progress(progress), m_options(options) {
        // This id stands until an event names another, so a run whose events carry none still
        // reports the conversation it was started with.
        m_result.conversation_id = state::trim(conversation_id);
    }

    void feed(std::string_view raw) {
        const std::string line = state::trim(raw);
        if (line.empty()) return;
        // A line that does not open a JSON object is plain output from the tool. Only the first
        // one that starts with "error:", in whatever case, is kept; later ones are often just its
        // consequences.
        if (line.front() != '{') {
            if (m_result.error_line.empty() && starts_with_error_label(line)) m_result.error_line = line;
            return;
        }
        const auto parsed = state::parse_json(line);
        // A broken or cut-off JSON line is skipped, so it does not end the reading of the run.
        if (!parsed || !parsed->is_object()) return;
        read_event(*parsed);
    }

    AgyStreamResult finish(const detail::CliProcessResult& process) {
        m_progress.flush(m_pieces);
        m_result.exit_code = process.exit_code;
        m_result.standard_error = process.standard_error;
        // A full response from the tool wins over the joined pieces, even when it is empty. The
        // pieces serve only when no response came.
        m_result.reply = m_response ? std::move(*m_response) : m_pieces.text();
        return std::move(m_result);
    }

private:
    void take_error(const json& object) {
        // A blank error is passed over, so it cannot wipe out a message from an earlier event.
        if (const auto* error = text_member(object, "error"); error && !state::is_blank(*error))
            m_result.error_message = state::trim(*error);
    }

    void take_usage(const json& object) {
        // Later figures replace earlier ones; they are not added up.
        if (auto usage = usage_from_cli_event(object)) m_result.usage = std::move(usage);
    }

    void take_conversation(const json& object) {
        if (const auto* id = text_member(object, "conversation_id")) m_result.conversation_id = *id;
    }

    void read_event(const json& event) {
        // The outer members are read first, for every kind of event, and the nested object after
        // them. Where both carry a value, the nested one therefore stands.
        take_conversation(event);
        take_error(event);
        take_usage(event);
        const auto* kind = text_member(event, "event");
        if (kind && *kind == "result") {
            const auto it = event.find("result");
            if (it == event.end() || !it->is_object()) return;
            take_conversation(*it);
            if (const auto* response = text_member(*it, "response")) m_response = *response;
            take_error(*it);
            take_usage(*it);
        } else if (kind && *kind == "step_update") {
            const auto it = event.find("step_update");
            if (it == event.end() || !it->is_object()) return;
            take_conversation(*it);
            read_step(*it);
        } else if (const auto* response = text_member(event, "response")) {
            // Reached by events with another kind or none at all, which may carry the reply at the
            // top level.
            m_response = *response;
        }
    }

    void read_step(const json& step) {
        const auto* type_text = text_member(step, "step_type");
        const std::string type = type_text ? *type_text : "";
        if (const auto* delta = text_member(step, "text_delta")) {
            // Text from a step of another type is not part of the reply and is dropped. A step
            // with no type is taken as reply text.
            if (!type.empty() && type != "agent_response") return;
            m_pieces.append(*delta);
            m_progress.report(m_options.streaming_stage, m_pieces);
            return;
        }
        // These types bring no stage message: the prompt coming back and the reply itself are not
        // activities to announce.
        if (type.empty() || type == "user_input" || type == "agent_response") return;
        // Looks for "think" anywhere in the type and in any case, so "Thinking" and "deep_think"
        // give the same message.
        if (state::ascii_lower(type).find("think") != std::string::npos) {
            m_progress.stage("AI thinking...");
            return;
        }
        std::string words = type;
        // The type becomes readable words: "run_command" is shown as "AI: run command...".
        std::replace(words.begin(), words.end(), '_', ' ');
        m_progress.stage("AI: " + words + "...");
    }

    detail::ProgressThrottle m_progress;
    const AgyStreamOptions& m_options;
    AgyStreamResult m_result;
    detail::StreamTail m_pieces;  // the streamed text pieces, joined as they come
    std::optional<std::string> m_response;
};

}  // namespace

common::Result<AgyStreamResult> run_agy_streaming(const std::string& program, const std::vector<std::string>& args,
                                                  const fs::path& cwd, std::string_view conversation_id,
                                                  const state::SharedFlag& stop, const ProgressFn& progress,
                                                  const AgyStreamOptions& options) {
    AgyStreamReader reader(conversation_id, progress, options);
    const auto process = detail::run_cli_process({program, args, cwd, std::nullopt}, stop,
                                                 [&](std::string_view line) { reader.feed(line); });
    // Only a run that did not start or was stopped is an error here. A tool that ended with a bad
    // exit code still gives a result, and the caller has to look at its exit code, error line and
    // error message.
    if (process.end == detail::CliEnd::NotStarted) return common::Error{"Failed starting agy CLI: " + process.start_error};
    if (process.end == detail::CliEnd::Stopped) return common::Error{options.stop_message};
    return reader.finish(process);
}

namespace detail {

// Runs the given lines through the same reader without starting a process, with progress discarded
// and the exit code set to 0. The options need a name of their own because the reader keeps a
// reference to them.
AgyStreamResult read_agy_lines(const std::vector<std::string>& lines) {
    const ProgressFn progress = [](std::string_view, std::string_view) {};
    const AgyStreamOptions options;
    AgyStreamReader reader("", progress, options);
    for (const auto& line : lines) reader.feed(line);
    CliProcessResult process;
    process.exit_code = 0;
    return reader.finish(process);
}

}  // namespace detail

}  // namespace ai
