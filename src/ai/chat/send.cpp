// "send_ai_chat" (also "run_standalone_ai"): the user's message goes into
// the thread, the job is marked running and starts on a worker thread, and
// the tool answers at once.

#include <memory>

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/settings/config.h"
#include "ai/engines/engine.h"
#include "ai/jobs/job.h"
#include "ai/jobs/worker_thread.h"
#include "annotations/annotations.h"
#include "state/args.h"
#include "state/paths.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace ai {

using json = nlohmann::json;

namespace {

// These limits shape only the copy of an annotation stored in the chat message. The job request
// receives the annotations uncut.
constexpr std::size_t kMessageQuoteChars = 160;
constexpr std::size_t kMessageCommentChars = 240;

// Null stands for the default launcher. It is atomic because it can be replaced while another
// thread is sending.
std::atomic<WorkerLauncher> g_launcher{nullptr};

// `ids` points into the request's JSON and is not a copy, so this struct must not outlive the
// arguments it was read from.
struct SendArgs {
    std::optional<std::string> thread_id;
    std::string message;
    std::string review_mode;
    const json* ids = nullptr;
};

SendArgs read_send_args(const json& args) {
    SendArgs a;
    a.thread_id = state::arg_string(args, "threadId");
    a.message = state::trim(state::arg_string_or_empty(args, "message"));
    // Any value other than "suggest", whatever its case or outer blanks, gives "auto", including a
    // missing one.
    a.review_mode = state::ascii_lower(state::trim(state::arg_string_or_empty(args, "reviewMode"))) == "suggest" ? "suggest" : "auto";
    a.ids = state::arg_array(args, "ids");
    return a;
}

// There are three cases. With an id list, exactly the listed annotations are attached, whatever
// their status. Without a list and without a message, all that are not yet "sent" are attached. A
// message alone attaches none. An empty list counts as a list and attaches nothing.
json attach_annotations(state::AppState& app, const fs::path& target, const SendArgs& a) {
    json attached = json::array();
    if (!state::is_file(target)) return attached;
    const auto all = annotations::get_pdf_annotations(app, target);
    if (!all.is_array()) return attached;
    if (a.ids) {
        std::vector<std::string> wanted;
        for (const auto& id : *a.ids)
            if (id.is_string()) wanted.push_back(id.get<std::string>());
        for (const auto& ann : all) {
            if (!ann.is_object() || !ann.contains("id") || !ann["id"].is_string()) continue;
            if (std::find(wanted.begin(), wanted.end(), ann["id"].get<std::string>()) != wanted.end()) attached.push_back(ann);
        }
    } else if (a.message.empty()) {
        for (const auto& ann : all)
            if (ann.is_object() && !(ann.contains("status") && ann["status"] == "sent")) attached.push_back(ann);
    }
    return attached;
}

json message_annotation(const json& a) {
    return json{{"id", a.contains("id") ? a["id"] : json("")},
                {"page", a.contains("page") ? a["page"] : json(1)},
                {"quote", state::utf8_prefix(state::arg_string_or_empty(a, "quote"), kMessageQuoteChars)},
                {"comment", state::utf8_prefix(state::arg_string_or_empty(a, "comment"), kMessageCommentChars)}};
}

// Whether the newest assistant reply that is not an error came from `tool`.
bool last_reply_from(const json& messages, std::string_view tool) {
    if (!messages.is_array()) return false;
    // Walks from the newest message back and lets the first valid assistant reply decide. Failed
    // replies are skipped, so one error between two replies of the same tool does not end its
    // session.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->is_object() || !it->contains("role") || (*it)["role"] != "assistant") continue;
        if (it->contains("isError") && (*it)["isError"] == true) continue;
        // The tool's name only has to occur somewhere in the lower-cased provider label, so a
        // label may carry more text, such as a model name.
        return state::ascii_lower(state::arg_string_or_empty(*it, "provider")).find(tool) != std::string::npos;
    }
    return false;
}

// The session ids that this job may resume; an empty one means that the provider starts without a
// session.
struct Sessions {
    std::string agy, claude, codex;
};

// A provider session is resumed only with the model (and, for Claude and
// Codex, the tool) that produced it.
Sessions apply_session_rules(json& thread, const AiConfig& config, EngineKind kind) {
    Sessions s;
    // This reference stays valid while keys are added to `thread` below, because the default
    // nlohmann object is a `std::map`, whose insertions do not move existing values.
    const auto& history = thread["messages"];
    {
        const auto session = state::arg_string_or_empty(thread, "agyConversationId");
        const auto configured = state::trim(state::arg_string_or_empty(config, "agyModel"));
        // With a stored session, last model "x" and configured model "y", the session is dropped;
        // with "x" on both sides it is kept. The comparison must come before the last model is
        // overwritten two lines further on.
        const bool dropped = !session.empty() && state::trim(state::arg_string_or_empty(thread, "agyLastModel")) != configured;
        if (dropped) thread["agyConversationId"] = "";
        if (kind == EngineKind::Agy) thread["agyLastModel"] = configured;
        s.agy = dropped ? "" : session;
    }
    struct Cli {
        const char *session_key, *last_model_key, *model_setting, *tool;
        EngineKind kind;
        std::string* out;
    };
    for (const auto& c : {Cli{"claudeSessionId", "claudeLastModel", "claudeCliModel", "claude-cli", EngineKind::ClaudeCli, &s.claude},
                          Cli{"codexThreadId", "codexLastModel", "codexCliModel", "codex-cli", EngineKind::CodexCli, &s.codex}}) {
        const auto session = state::trim(state::arg_string_or_empty(thread, c.session_key));
        const auto configured = state::trim(state::arg_string_or_empty(config, c.model_setting));
        // The second condition covers a change of tool. If Claude answered last, a stored Codex
        // session lacks that exchange, so it is dropped even when the Codex model is unchanged.
        const bool dropped = !session.empty() && (state::trim(state::arg_string_or_empty(thread, c.last_model_key)) != configured ||
                                                  !last_reply_from(history, c.tool));
        // The stored id and the last model change only for the engine that runs now. For the other
        // tool the job gets an empty id, while the thread keeps what it had.
        if (dropped && kind == c.kind) thread[c.session_key] = "";
        if (kind == c.kind) thread[c.last_model_key] = configured;
        *c.out = dropped ? "" : session;
    }
    return s;
}

std::string title_source(const std::string& message, const json& attached) {
    // The message comes first, then the first annotation's comment. The quote is used only when
    // that annotation has no "comment" key. An empty result makes the title fall back to the PDF
    // name.
    if (!message.empty()) return message;
    if (attached.empty()) return "";
    const auto& first = attached[0];
    if (first.contains("comment")) return state::arg_string_or_empty(first, "comment");
    return state::arg_string_or_empty(first, "quote");
}

}  // namespace

void install_worker_launcher(WorkerLauncher launcher) { g_launcher.store(launcher); }

common::Result<json> send_ai_chat(const state::AppStatePtr& app_ptr, const json& args) {
    auto& app = *app_ptr;
    const auto project = resolve_chat_project(app, args);
    if (!project) return common::error_with_data("No PDF or folder opened.", {{"started", false}, {"noProject", true}});
    const auto a = read_send_args(args);
    // The settings, the engine and the annotations need no chat lock (the
    // annotation store takes the files lock); the thread is then opened
    // once, and the refusals are decided in their order under that lock.
    const auto config = load_ai_config(app.data_dir);
    auto engine = resolve_engine(config);
    // With no usable engine the request will be refused anyway, so the annotations are not read.
    const auto attached = engine.ok() ? attach_annotations(app, project->target, a) : json::array();

    ChatJobRequest request;
    std::string thread_id;
    json threads = json::array();
    {
        // Nothing of the answer waits for the disk: the thread and index are
        // read from memory until the store's writer has written them.
        ChatStoreGuard guard(app, project->root, ChatStoreGuard::Folder::Create, ChatStoreGuard::Writes::AfterAnswer);
        auto found = open_chat_thread(app.data_dir, project->root, project->target, a.thread_id);
        if (!found) return common::error_with_data(found.message(), {{"started", false}});
        auto& opened = *found;
        // The opened thread may differ from the requested one, so everything from here on uses its
        // real id.
        thread_id = opened.thread_id();
        // This comes first among the refusals, because the setup refusal below rewrites the job
        // record and must not do so to a running job.
        if (job_is_running(app, thread_id))
            return state::structured({{"started", false}, {"busy", true}, {"threadId", thread_id}, {"job", job_snapshot_json(app, thread_id)}});
        if (!engine.ok()) {
            const auto refusal = engine.message();
            edit_job_record(app, thread_id, [&](state::AiJob& job) {
                // No job was started, so the record loses its earlier id while it shows the setup
                // error as its latest state.
                job.id.reset();
                job.status = "needs_setup";
                job.stage = "Setup required";
                job.error = refusal;
                job.finished_at = chat_now();
            });
            json refused = {{"started", false}, {"needsSetup", true}, {"threadId", thread_id}, {"error", refusal},
                            {"job", job_snapshot_json(app, thread_id)}};
            common::add_text_code(refused, "error");
            return state::structured(std::move(refused));
        }
        if (attached.empty() && a.message.empty())
            return state::structured({{"started", false}, {"threadId", thread_id},
                           {"error", "Type a message or attach at least one pending annotation."},
                           {"job", job_snapshot_json(app, thread_id)}});

        auto& thread = opened.thread;
        // Has to run before the thread is saved, since it also clears dropped sessions and notes
        // the model in the thread itself.
        const auto sessions = apply_session_rules(thread, config, engine->kind);
        if (state::arg_string_or_empty(thread, "pdfPath").empty()) {
            const auto canonical = state::canonical_or_absolute(project->target);
            thread["pdfPath"] = state::path_to_string(canonical);
            thread["pdfName"] = plain_file_name(canonical);
        }
        // Only an empty or still default title is replaced, so a title that the user gave or an
        // earlier message produced is kept.
        if (const auto title = state::arg_string_or_empty(thread, "title"); title.empty() || title == "New Chat") {
            const auto fallback = thread["pdfName"].is_string() ? thread["pdfName"].get<std::string>() : "New Chat";
            thread["title"] = derive_thread_title(title_source(a.message, attached), fallback);
        }
        const double now = chat_now();
        json message_annotations = json::array();
        for (const auto& ann : attached) message_annotations.push_back(message_annotation(ann));
        auto& messages = thread["messages"];
        if (!messages.is_array()) messages = json::array();
        messages.push_back({{"id", record_id("msg_", now)},
                            {"role", "user"},
                            {"text", a.message},
                            {"annotations", std::move(message_annotations)},
                            {"ts", now}});
        if (messages.size() > kMaxThreadMessages) {
            const auto cut = messages.end() - static_cast<std::ptrdiff_t>(kMaxThreadMessages);
            // The oldest messages leave the thread but travel with the request. If the limit were
            // 3 and the fourth message had just been added, `cut` would be one past the beginning,
            // and the first message alone would move. The erase has to follow the moves.
            for (auto it = messages.begin(); it != cut; ++it) request.cut_messages.push_back(std::move(*it));
            messages.erase(messages.begin(), cut);
        }
        thread["updatedAt"] = now;
        // The thread is moved away here, so `thread` and `messages` must not be read after this
        // line; `sent_thread` takes their place.
        request.sent_thread = save_thread(opened.store, std::move(thread));
        const auto index = upsert_thread_summary(opened.store, std::move(opened.index), *request.sent_thread);
        if (index.contains("threads") && index["threads"].is_array()) threads = index["threads"];
        request.agy_conversation_id = sessions.agy;
        request.claude_session_id = sessions.claude;
        request.codex_thread_id = sessions.codex;
    }

    const auto job_id = record_id("ai_", chat_now());
    // Each job gets a new flag, so a stop request for an earlier job of this thread cannot end
    // this one. The map and the request share it, which is how `cancel_standalone_ai` reaches the
    // worker.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    app.stop_flags.with([&](auto& flags) { flags[thread_id] = stop; });
    // Lets a stop request without a thread id find this job first.
    app.last_job_thread.set(thread_id);
    const auto label = provider_usage_label(engine->kind, config);
    // The record is reused for each job of the thread, so the texts, error and end time of the
    // previous run are cleared before the new one shows as running.
    edit_job_record(app, thread_id, [&](state::AiJob& job) {
        job.id = job_id;
        job.status = "running";
        job.stage = "Sending message & context to AI...";
        job.provider_used = label;
        job.changed_files.clear();
        job.summary_short.clear();
        job.reply_text.clear();
        job.stream_text.clear();
        job.error.clear();
        job.started_at = chat_now();
        job.finished_at = 0;
    });

    // The engine is moved out here, so its kind and label had to be read before this point.
    request.engine = engine.release_value();
    request.project_root = project->root;
    request.thread_id = thread_id;
    request.target = project->target;
    request.annotations = attached;
    request.message = a.message;
    request.review_mode = a.review_mode;
    request.workspace_folder = app.workspace_folder.get();
    // The worker can outlive this call, so it is given the pointer and not the local reference
    // `app`.
    request.app = app_ptr;
    request.stop_flag = stop;
    request.settings = config;

    // A `std::function` needs a copyable body, so the request sits behind a shared pointer. This
    // also keeps it at hand for the failure path, since its content is moved out only when the
    // body runs.
    auto shared = std::make_shared<ChatJobRequest>(std::move(request));
    const auto launcher = g_launcher.load();
    auto body = [shared] { run_chat_job_thread(std::move(*shared)); };
    auto started = launcher ? launcher(body) : launch_worker_thread(body);
    if (!started.ok()) {
        // The thread already shows the message and a running job: end it
        // as a failed run so nothing waits for a worker that never came.
        fail_chat_job(*shared, label, "Could not start the AI job: " + started.message());
        return state::structured({{"started", false}, {"threadId", thread_id}, {"threads", threads},
                       {"error", "Could not start the AI job: " + started.message()}, {"job", job_snapshot_json(app, thread_id)}});
    }
    return state::structured({{"started", true}, {"threadId", thread_id}, {"threads", threads}, {"job", job_snapshot_json(app, thread_id)}});
}

}  // namespace ai
