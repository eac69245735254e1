// Which project and thread a chat request is about.

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/job.h"
#include "state/args.h"
#include "state/ids.h"
#include "state/paths.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace ai {

using json = nlohmann::json;

namespace {

// The path and folder texts that `path_within` compares: canonical, without
// trailing "/". Linux file names are case-sensitive and may hold "\", so the
// texts are compared as they are.
std::string comparison_text(const fs::path& path) {
    auto text = state::path_to_string(path);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A file's project folder is the folder that holds it, as
// `latex::find_project_main_tex` reports it; its main file is not needed
// here, so the folder is not walked for one.
ChatProject from_path_alone(const fs::path& path) {
    // The target is made canonical before its parent is taken, so for a symbolic link the project
    // is the folder of the real file and not that of the link. A folder is its own root and
    // target.
    const auto target = state::canonical_or_absolute(path);
    if (state::is_dir(target)) return {target, target};
    const auto folder = target.has_parent_path() && target.parent_path() != target ? target.parent_path() : fs::path(".");
    return {state::canonical_or_absolute(folder), target};
}

std::optional<fs::path> path_arg(const json& args, const char* key) {
    return state::resolve_path_arg(state::arg(args, key));
}

}  // namespace

std::string OpenedChatThread::thread_id() const {
    if (thread.is_object() && thread.contains("id") && thread["id"].is_string()) return thread["id"].get<std::string>();
    return "";
}

void to_json(json& j, const ChatProjectLabels& labels) {
    j = json{{"projectFolder", labels.project_folder},
             {"projectName", labels.project_name},
             {"chatStoragePath", labels.chat_storage_path}};
}

// Compares texts, with the slash check guarding the name boundary. For the folder "/a/b", the path
// "/a/b/c" passes because character 4 is "/", while "/a/bc" fails because it is "c". "/" becomes
// an empty text once its slash is stripped, and an empty side is never a match.
bool path_within(const fs::path& path, const fs::path& folder) {
    const auto p = comparison_text(path), f = comparison_text(folder);
    if (p.empty() || f.empty()) return false;
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

std::optional<ChatProject> resolve_chat_project(state::AppState& app, const json& args) {
    // A key that is present makes the request explicit whatever its value.
    const bool explicit_request = args.is_object() && (args.contains("path") || args.contains("workspaceRoot"));
    auto workspace = path_arg(args, "workspaceRoot");
    // A workspace that is not a folder, or a path that does not exist, is treated as not given, so
    // the other one can still decide the project.
    if (workspace && !state::is_dir(*workspace)) workspace.reset();
    auto path = path_arg(args, "path");
    if (path && !state::path_exists(*path)) path.reset();

    if (workspace) {
        const auto root = state::canonical_or_absolute(*workspace);
        if (!path) return ChatProject{root, root};
        if (path_within(*path, root)) return ChatProject{root, state::canonical_or_absolute(*path)};
        // A path outside the named workspace wins over it: the project becomes the path's own
        // folder, and the workspace is ignored.
        return from_path_alone(*path);
    }
    if (path) return from_path_alone(*path);
    // The request named something, but nothing usable was left of it. Falling back to the open
    // folder here would put the chat into a project that the caller did not mean.
    if (explicit_request) return std::nullopt;

    // Nothing named: what the user has open decides. Each value is copied
    // under its own lock, never both at once.
    std::optional<fs::path> folder = app.workspace_folder.with([](const auto& v) -> std::optional<fs::path> {
        if (v && state::is_dir(*v)) return *v;
        return std::nullopt;
    });
    std::optional<fs::path> pdf = app.current_pdf.with([](const auto& v) -> std::optional<fs::path> {
        if (v && state::path_exists(fs::path(*v))) return fs::path(*v);
        return std::nullopt;
    });
    if (folder) {
        const auto root = state::canonical_or_absolute(*folder);
        if (!pdf) return ChatProject{root, root};
        // An open PDF outside the open folder is not forced into it. Control falls through, and
        // the PDF's own folder becomes the project.
        if (path_within(*pdf, root)) return ChatProject{root, state::canonical_or_absolute(*pdf)};
    }
    if (pdf) return from_path_alone(*pdf);
    return std::nullopt;
}

common::Result<OpenedChatThread> open_chat_thread(const fs::path& data_dir, const fs::path& root,
                                                  const std::optional<fs::path>& target,
                                                  const std::optional<std::string>& requested_thread_id) {
    OpenedChatThread opened;
    // `TRY` returns the failure at once, so the import and the index below run only on a store
    // that could be prepared.
    opened.store = TRY(ensure_chat_store(root));
    // The import saves its own changes to the index, so the index must be loaded after it. Loaded
    // earlier, the copy would lack the imported threads, and a later save would wipe them out.
    migrate_chats_into_project(data_dir, root, opened.store, target);
    opened.index = load_chat_index(opened.store);

    const auto requested = sanitize_id(requested_thread_id.value_or(""));
    // An unknown requested id is no error: the search goes on with the active thread. Callers
    // therefore have to use the id of the opened thread and not the one they asked for.
    if (!requested.empty()) {
        if (auto thread = load_thread(opened.store, requested)) {
            const auto& active = opened.index["activeThreadId"];
            // The index is written only when the active thread really changes, so reopening the
            // current thread causes no write.
            if (!active.is_string() || active.get<std::string>() != requested) {
                opened.index["activeThreadId"] = requested;
                save_chat_index(opened.store, opened.index);
            }
            opened.thread = std::move(*thread);
            return opened;
        }
    }
    const auto& active_value = opened.index["activeThreadId"];
    const auto active = sanitize_id(active_value.is_string() ? active_value.get<std::string>() : std::string());
    if (!active.empty()) {
        if (auto thread = load_thread(opened.store, active)) {
            opened.thread = std::move(*thread);
            return opened;
        }
    }
    if (opened.index["threads"].is_array()) {
        // Reached when the active id is empty or its thread cannot be loaded. The first listed
        // thread that loads becomes the active one, which repairs the index for the next call.
        for (const auto& entry : opened.index["threads"]) {
            if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
            const auto id = entry["id"].get<std::string>();
            if (auto thread = load_thread(opened.store, id)) {
                opened.index["activeThreadId"] = id;
                save_chat_index(opened.store, opened.index);
                opened.thread = std::move(*thread);
                return opened;
            }
        }
    }
    opened.thread = new_thread_record(target, "New Chat");
    save_thread(opened.store, opened.thread);
    // The active id is set before the summary is added, so both go through the same index update.
    opened.index["activeThreadId"] = opened.thread_id();
    opened.index = upsert_thread_summary(opened.store, std::move(opened.index), opened.thread);
    return opened;
}

// Carries the same kind of keys as an answer with a project, but empty, so a reader need not test
// for missing ones. The job and the running threads are still real, since jobs may run in other
// projects.
json no_project_chat_state(state::AppState& app) {
    json sc = {
        {"noProject", true},  {"projectFolder", ""},    {"projectName", ""}, {"chatStoragePath", ""},
        {"path", ""},         {"threadId", ""},         {"activeThreadId", ""}, {"title", "AI Chat"},
        {"agyConversationId", ""}, {"messages", json::array()}, {"replyNotes", json::array()},
        {"threads", json::array()},
    };
    sc["job"] = job_snapshot_json(app, std::nullopt);
    sc["runningThreadIds"] = running_thread_ids(app);
    return state::structured(std::move(sc));
}

ChatProjectLabels project_chat_labels(const fs::path& root, const fs::path& store) {
    ChatProjectLabels labels;
    labels.project_folder = state::path_to_string(root);
    const auto name = plain_file_name(root);
    // A root without a last name part, such as "/", is shown by its full path.
    labels.project_name = name.empty() ? labels.project_folder : name;
    labels.chat_storage_path = state::path_to_string(store);
    return labels;
}

std::string derive_thread_title(std::string_view text, std::string_view fallback) {
    std::string joined;
    for (const auto& word : state::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    if (joined.empty()) joined = std::string(fallback);
    // A text of 38 characters stays whole, while one of 39 becomes 36 characters and "…", 37 in
    // all. Lengths are counted in UTF-8 characters, so no character is split.
    if (state::utf8_length(joined) <= 38) return joined;
    return state::utf8_prefix(joined, 36) + "…";
}

}  // namespace ai
