// The reply notes of a thread: "add_ai_reply_note", "delete_ai_reply_note"
// and "mark_ai_reply_notes_sent".

#include <set>

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "state/args.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace ai {

using json = nlohmann::json;

namespace {

// Applies to the quote and to the comment separately, after trimming.
constexpr std::size_t kNoteChars = 1600;

// Opens the request's thread, lets `change` edit its note list, writes the
// thread back and builds the answer from it.
template <class Change>
std::optional<json> with_notes(state::AppState& app, const json& args, Change&& change) {
    // No value means that there is no project, and each tool words that answer itself. A store
    // that cannot be opened gives a value holding the error, which the tools pass on unchanged.
    const auto project = resolve_chat_project(app, args);
    if (!project) return std::nullopt;
    const auto thread_arg = state::arg_string(args, "threadId");
    // The guard is taken before the thread is read and held until it is saved, so two note edits
    // cannot both start from the same list and lose one change.
    ChatStoreGuard guard(app, project->root);
    auto found = open_chat_thread(app.data_dir, project->root, project->target, thread_arg);
    if (!found) return state::structured_error(found.message());
    auto& opened = *found;
    json notes = opened.thread["replyNotes"].is_array() ? opened.thread["replyNotes"] : json::array();
    json sc = change(notes);
    // The list is copied into the thread here because the answer takes it over by move further
    // down, after the save.
    opened.thread["replyNotes"] = notes;
    save_thread(opened.store, opened.thread);
    sc["threadId"] = opened.thread_id();
    sc["replyNotes"] = std::move(notes);
    return state::structured(std::move(sc));
}

}  // namespace

common::Result<json> add_ai_reply_note(state::AppState& app, const json& args) {
    const auto msg_id = state::trim(state::arg_string_or_empty(args, "msgId"));
    const auto quote = state::utf8_prefix(state::trim(state::arg_string_or_empty(args, "quote")), kNoteChars);
    const auto comment = state::utf8_prefix(state::trim(state::arg_string_or_empty(args, "comment")), kNoteChars);
    auto answer = with_notes(app, args, [&](json& notes) {
        // One time value serves both the id and "ts", so the two always agree.
        const double now = chat_now();
        json note = {{"id", record_id("arn_", now)}, {"msgId", msg_id}, {"quote", quote}, {"comment", comment},
                     {"status", "pending"}, {"ts", now}};
        notes.push_back(note);
        // The new note is at the end, so it survives the cut when the list has passed its limit.
        // The answer's "note" is a separate copy.
        notes = keep_last(notes, kMaxReplyNotes);
        return json{{"note", std::move(note)}};
    });
    if (!answer)
        return common::error_with_data("Please open a PDF or LaTeX project folder first.", {{"noProject", true}});
    return std::move(*answer);
}

json delete_ai_reply_note(state::AppState& app, const json& args) {
    const auto id = state::trim(state::arg_string_or_empty(args, "id"));
    auto answer = with_notes(app, args, [&](json& notes) {
        // Rebuilds the list without the given id; the shared helper then saves the thread and
        // returns the remaining notes.
        notes = filter_out_note_id(notes, id);
        return json{{"deleted", true}};
    });
    return answer ? std::move(*answer) : no_project_chat_state(app);
}

json mark_ai_reply_notes_sent(state::AppState& app, const json& args) {
    // The requested ids are trimmed, and blank or non-string entries are dropped. A note's own id
    // is then compared exactly, and notes that match nothing keep their status.
    std::set<std::string> ids;
    if (const auto* list = state::arg_array(args, "ids"))
        for (const auto& v : *list)
            if (v.is_string())
                if (auto id = state::trim(v.get<std::string>()); !id.empty()) ids.insert(std::move(id));
    auto answer = with_notes(app, args, [&](json& notes) {
        for (auto& note : notes)
            if (note.is_object() && note.contains("id") && note["id"].is_string() && ids.count(note["id"].get<std::string>()))
                note["status"] = "sent";
        // An empty object and not null or an array: the helper adds "threadId" and "replyNotes" to
        // it.
        return json::object();
    });
    return answer ? std::move(*answer) : no_project_chat_state(app);
}

}  // namespace ai
