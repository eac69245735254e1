// The thread tools: list, create, rename, delete and clear a project's
// conversations, and the chat history of one thread.

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/job.h"
#include "state/args.h"
#include "state/paths.h"
#include "state/tool_result.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// Takes the answer by value, so callers move their half-built object in. "noProject" can be false
// here because each caller has a resolved project by then.
json with_labels(json sc, const ChatProjectLabels& labels) {
    sc["noProject"] = false;
    sc["projectFolder"] = labels.project_folder;
    sc["projectName"] = labels.project_name;
    sc["chatStoragePath"] = labels.chat_storage_path;
    return sc;
}

// An index that is not an object gives [] too. The value is copied as found, without a check that
// it is an array.
json threads_of(const json& index) {
    return index.contains("threads") ? index["threads"] : json::array();
}

// The fallback stands in for an absent key, not for an odd value: {"title": null} answers null, {}
// answers the fallback. The key is tested first because operator[] on a const json needs it to
// exist.
json member_or(const json& thread, const char* key, json fallback) {
    return thread.is_object() && thread.contains(key) ? thread[key] : fallback;
}

// The keys of the chat pane's state for an opened thread (without the job).
json thread_state(const ChatProject& project, const OpenedChatThread& opened) {
    // Both id keys come from the opened thread, not from the index's "activeThreadId". Of the
    // provider sessions, just the agy one is answered.
    json sc = {{"path", state::path_to_string(project.target)},
               {"threadId", opened.thread_id()},
               {"activeThreadId", opened.thread_id()},
               {"title", member_or(opened.thread, "title", "New Chat")},
               {"agyConversationId", member_or(opened.thread, "agyConversationId", "")},
               {"messages", member_or(opened.thread, "messages", json::array())},
               {"replyNotes", member_or(opened.thread, "replyNotes", json::array())},
               {"threads", threads_of(opened.index)}};
    return with_labels(std::move(sc), project_chat_labels(project.root, opened.store));
}

}  // namespace

// The list comes from opening a thread, which prepares the store and yields the index. That can
// write, so the guard is taken first and held until the answer is built.
json list_ai_chat_threads(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project) return no_project_chat_state(app);
    ChatStoreGuard guard(app, project->root);
    const auto found = open_chat_thread(app.data_dir, project->root, project->target, std::nullopt);
    if (!found) return state::structured_error(found.message());
    const auto& opened = *found;
    const auto& active = opened.index["activeThreadId"];
    // An active id that is empty or not text gives way to the opened thread's: with "" in the
    // index and thr_1 open, the answer is thr_1.
    json sc = {{"activeThreadId", active.is_string() && !active.get<std::string>().empty() ? active.get<std::string>()
                                                                                            : opened.thread_id()},
               {"threads", threads_of(opened.index)},
               {"runningThreadIds", running_thread_ids(app)}};
    return state::structured(with_labels(std::move(sc), project_chat_labels(project->root, opened.store)));
}

common::Result<json> create_ai_chat_thread(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project) return common::error_with_data("Please open a PDF or LaTeX project folder first.", {{"noProject", true}});
    const auto title = state::arg_string_or_empty(args, "title");
    ChatStoreGuard guard(app, project->root);
    const auto store = TRY(ensure_chat_store(project->root));
    // Runs before the index is loaded: a copy read earlier would lack what the import adds, and
    // saving it below would put that older state back.
    migrate_chats_into_project(app.data_dir, project->root, store, project->target);
    auto index = load_chat_index(store);
    const auto thread = new_thread_record(project->target, title);
    save_thread(store, thread);
    // Set in memory here; the upsert saves it together with the new summary in one write of the
    // index.
    index["activeThreadId"] = thread["id"];
    index = upsert_thread_summary(store, std::move(index), thread);
    json sc = {{"thread", thread_summary(thread)},
               {"threadId", thread["id"]},
               {"activeThreadId", thread["id"]},
               {"threads", threads_of(index)},
               {"agyConversationId", ""},
               {"messages", json::array()},
               {"replyNotes", json::array()}};
    return state::structured(with_labels(std::move(sc), project_chat_labels(project->root, store)));
}

// Changes the title in two places, the thread's file and its index entry, under one guard.
// "updatedAt" stays as loaded, so renaming does not count as new activity in the sorted list.
common::Result<json> rename_ai_chat_thread(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project)
        return common::error_with_data("Please open a PDF or LaTeX project folder first.",
                                       {{"renamed", false}, {"noProject", true}, {"threads", json::array()}});
    const auto id = sanitize_id(state::arg_string_or_empty(args, "threadId"));
    // Trimming comes first so that leading blanks do not use up the 60 characters. A blank title
    // must stay empty here to be refused below, whereas apply_title_rule would turn it into "New
    // Chat".
    const auto title = state::utf8_prefix(state::trim(state::arg_string_or_empty(args, "title")), 60);
    ChatStoreGuard guard(app, project->root);
    const auto store = TRY(ensure_chat_store(project->root));
    auto index = load_chat_index(store);
    if (id.empty() || title.empty())
        return state::structured({{"renamed", false}, {"error", "Missing thread ID or title."}, {"threads", threads_of(index)}});
    // The record arrives normalised, so saving it also stores those adjustments, such as the cut
    // to the newest 80 messages.
    auto thread = load_thread(store, id);
    if (!thread) return state::structured({{"renamed", false}, {"error", "Conversation not found."}, {"threads", threads_of(index)}});
    (*thread)["title"] = title;
    save_thread(store, *thread);
    index = upsert_thread_summary(store, std::move(index), *thread);
    return state::structured({{"renamed", true}, {"threadId", id}, {"title", title}, {"threads", threads_of(index)}});
}

// Job, file and index entry go under one guard, which record_chat_reply takes too: a reply either
// lands before the removal and goes with the file, or comes later and finds no thread to load.
json delete_ai_chat_thread(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project) return no_project_chat_state(app);
    const auto id = sanitize_id(state::arg_string_or_empty(args, "threadId"));
    ChatStoreGuard guard(app, project->root);
    const auto made = ensure_chat_store(project->root);
    if (!made) return state::structured_error(made.message(), {{"deleted", false}});
    const auto& store = *made;
    // A job still running for the thread is asked to stop; its reply finds
    // no thread and is dropped.
    app.stop_flags.with([&](auto& flags) {
        if (const auto it = flags.find(id); it != flags.end()) {
            if (it->second) it->second->store(true);
            flags.erase(it);
        }
    });
    app.jobs_by_thread.with([&](auto& jobs) { jobs.erase(id); });
    if (!id.empty()) remove_thread_file(store, id);
    auto index = load_chat_index(store);
    index["threads"] = index["threads"].is_array() ? filter_out_thread_id(index["threads"], id) : json::array();
    // With the active id emptied, the open below goes on to the newest listed thread, or makes a
    // new one when none is left. If another thread was active, it stays so.
    if (index["activeThreadId"].is_string() && index["activeThreadId"].get<std::string>() == id) index["activeThreadId"] = "";
    save_chat_index(store, index);
    // open_chat_thread is given no index and works from the store, which is why the shortened
    // index is saved before this call.
    const auto found = open_chat_thread(app.data_dir, project->root, project->target, std::nullopt);
    // The removal is already done at this point, so even this error answers "deleted" as true.
    if (!found) return state::structured_error(found.message(), {{"deleted", true}, {"deletedThreadId", id}});
    const auto& opened = *found;
    json sc = {{"deleted", true},
               {"deletedThreadId", id},
               {"threadId", opened.thread_id()},
               {"activeThreadId", opened.thread_id()},
               {"threads", threads_of(opened.index)},
               {"agyConversationId", member_or(opened.thread, "agyConversationId", "")},
               {"messages", member_or(opened.thread, "messages", json::array())},
               {"replyNotes", member_or(opened.thread, "replyNotes", json::array())},
               {"runningThreadIds", running_thread_ids(app)}};
    return state::structured(with_labels(std::move(sc), project_chat_labels(project->root, opened.store)));
}

// Empties a conversation but keeps its id, "createdAt" and PDF fields, so it remains the same
// entry in the list. Both refusals come before the first change to the thread, which leaves its
// messages and sessions as they were.
json clear_ai_chat(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project) return no_project_chat_state(app);
    const auto requested = state::arg_string(args, "threadId");
    ChatStoreGuard guard(app, project->root);
    auto found = open_chat_thread(app.data_dir, project->root, project->target, requested);
    if (!found) return state::structured_error(found.message(), {{"cleared", false}});
    auto& opened = *found;
    const auto id = opened.thread_id();
    // Another thread is never cleared in place of the one named.
    if (requested && !state::trim(*requested).empty() && sanitize_id(*requested) != id) {
        // The id answered is the requested one in sanitised form, and the messages are empty so
        // that the fallback thread's text does not appear under it.
        auto sc = with_labels({{"cleared", false},
                               {"error", "Conversation not found."},
                               {"threadId", sanitize_id(*requested)},
                               {"messages", json::array()},
                               {"threads", threads_of(opened.index)}},
                              project_chat_labels(project->root, opened.store));
        return state::structured(std::move(sc));
    }
    // A running job would land its reply in the emptied thread and resume
    // the session that clearing drops.
    if (job_is_running(app, id)) {
        auto sc = thread_state(*project, opened);
        sc["cleared"] = false;
        sc["busy"] = true;
        sc["job"] = job_snapshot_json(app, id);
        return state::structured(std::move(sc));
    }
    auto& thread = opened.thread;
    for (const char* key : {"agyConversationId", "claudeSessionId", "codexThreadId"}) thread[key] = "";
    thread["messages"] = json::array();
    thread["replyNotes"] = json::array();
    thread["title"] = "New Chat";
    thread["updatedAt"] = chat_now();
    save_thread(opened.store, thread);
    opened.index = upsert_thread_summary(opened.store, std::move(opened.index), thread);
    auto sc = thread_state(*project, opened);
    sc["title"] = "New Chat";
    sc["cleared"] = true;
    return state::structured(std::move(sc));
}

// Opening may create or import, so even this read needs the guard. When the requested thread gives
// way to another, "threadId" in the answer tells whose messages these are.
json get_ai_chat_history(state::AppState& app, const json& args) {
    const auto project = resolve_chat_project(app, args);
    if (!project) return no_project_chat_state(app);
    const auto requested = state::arg_string(args, "threadId");
    ChatStoreGuard guard(app, project->root);
    const auto found = open_chat_thread(app.data_dir, project->root, project->target, requested);
    if (!found) return state::structured_error(found.message());
    const auto& opened = *found;
    auto sc = thread_state(*project, opened);
    sc["job"] = job_snapshot_json(app, opened.thread_id());
    sc["runningThreadIds"] = running_thread_ids(app);
    return state::structured(std::move(sc));
}

// Fills the outcome step by step, so each early return carries what is known by then. Past those
// exits the thread is rewritten and its sessions cleared even when no cut was found: "changed" can
// be true while "truncated" is false.
TruncateOutcome truncate_chat_thread(state::AppState& app, const ChatProject& project, const std::optional<std::string>& thread_id,
                                     std::string_view message_id, std::optional<std::int64_t> message_index) {
    TruncateOutcome out;
    ChatStoreGuard guard(app, project.root);
    auto found = open_chat_thread(app.data_dir, project.root, project.target, thread_id);
    if (!found) {
        out.error = found.message();
        return out;
    }
    auto& opened = *found;
    out.thread_id = opened.thread_id();
    out.labels = project_chat_labels(project.root, opened.store);
    out.threads = threads_of(opened.index);
    auto& thread = opened.thread;
    out.messages = thread["messages"].is_array() ? thread["messages"] : json::array();
    // A thread that is not the one named is never cut; the answer names the
    // missing thread, not the one the store fell back to.
    if (thread_id && !state::trim(*thread_id).empty() && sanitize_id(*thread_id) != out.thread_id) {
        out.thread_id = sanitize_id(*thread_id);
        out.messages = json::array();
        out.missing = true;
        return out;
    }
    // A reply still to come would land after the cut and resume the
    // sessions that cutting drops.
    if (job_is_running(app, out.thread_id)) {
        out.busy = true;
        return out;
    }

    std::optional<std::size_t> cut;
    if (!message_id.empty()) {
        // An id names one message: when it names none, nothing is cut (the
        // index would point at a different message by now).
        for (std::size_t i = 0; i < out.messages.size(); ++i) {
            // A message without a text id is passed over, and the first match wins if an id occurs
            // twice.
            const auto& m = out.messages[i];
            if (m.is_object() && m.contains("id") && m["id"].is_string() && m["id"].get<std::string>() == message_id) {
                cut = i;
                break;
            }
        }
    } else if (message_index && *message_index >= 0 && static_cast<std::uint64_t>(*message_index) < out.messages.size()) {
        // Counts from 0. An index equal to the number of messages names none and leaves the cut
        // unset.
        cut = static_cast<std::size_t>(*message_index);
    }
    if (cut) {
        // The named message goes too: with five messages and a cut at 2, those at 0 and 1 remain.
        // A cut at 0 leaves an empty array.
        out.messages.erase(out.messages.begin() + static_cast<std::ptrdiff_t>(*cut), out.messages.end());
        out.truncated = true;
    }
    thread["messages"] = out.messages;
    for (const char* key : {"agyConversationId", "claudeSessionId", "codexThreadId"}) thread[key] = "";
    thread["updatedAt"] = chat_now();
    save_thread(opened.store, thread);
    out.threads = threads_of(upsert_thread_summary(opened.store, std::move(opened.index), thread));
    out.changed = true;
    return out;
}

// "changed" is not written out. "busy" and "error" appear only when they apply, so a reader must
// take an absent key as false or no error.
void to_json(json& j, const TruncateOutcome& o) {
    j = json{{"truncated", o.truncated}, {"threadId", o.thread_id}, {"messages", o.messages}, {"threads", o.threads}};
    j["noProject"] = false;
    json labels = o.labels;
    j.update(labels);
    if (o.busy) j["busy"] = true;
    if (o.missing) j["error"] = "Conversation not found.";
    if (!o.error.empty()) j["error"] = o.error;
}

}  // namespace ai
