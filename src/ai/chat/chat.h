#pragma once
// AI chat: which project and thread a chat request is about, the import of
// older chats, the recording of replies, and the chat tools.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// The project of a chat request.
struct ChatProject {
    fs::path root;    // the project folder (canonical when it exists)
    fs::path target;  // the file or folder the request is about
};

/// The store, index and thread a chat tool works on.
struct OpenedChatThread {
    fs::path store;
    nlohmann::json index;
    nlohmann::json thread;

    /// The thread's "id" text ("" when it has none).
    std::string thread_id() const;
};

/// How chat answers name the project and its store.
struct ChatProjectLabels {
    std::string project_folder;
    std::string project_name;
    std::string chat_storage_path;
};
void to_json(nlohmann::json& j, const ChatProjectLabels& labels);

/// The project from "path" and "workspaceRoot", or, when neither key is
/// present, from the open workspace folder and the last opened PDF.
std::optional<ChatProject> resolve_chat_project(state::AppState& app, const nlohmann::json& args);

/// True when the path is the folder or lies below it (canonical paths,
/// compared exactly; nothing lies within "/").
bool path_within(const fs::path& path, const fs::path& folder);

/// Creates the store, imports older chats, and opens the requested thread,
/// else the active one, else the newest listed one, else a new one. The
/// caller holds a ChatStoreGuard until its own writes are done. Fails, with
/// nothing read or written, when the store's folders are not plain folders.
common::Result<OpenedChatThread> open_chat_thread(const fs::path& data_dir, const fs::path& root,
                                                  const std::optional<fs::path>& target,
                                                  const std::optional<std::string>& requested_thread_id);

/// The whole answer of the reading tools when there is no project.
nlohmann::json no_project_chat_state(state::AppState& app);

ChatProjectLabels project_chat_labels(const fs::path& root, const fs::path& store);

/// The words of the text joined by single blanks, cut to 37 characters with
/// "…"; `fallback` when there are no words.
std::string derive_thread_title(std::string_view text, std::string_view fallback);

/// The legacy per-PDF chat key: SHA-256 of the lower-cased path text.
common::Result<std::string> legacy_chat_key(const fs::path& target);

/// Copies once what belongs to this project from the data folder's older
/// chat stores ("ai_chats"). The caller holds a ChatStoreGuard.
void migrate_chats_into_project(const fs::path& data_dir, const fs::path& root, const fs::path& store,
                                const std::optional<fs::path>& target);

/// Appends an assistant message to the job's thread and stores new session
/// ids. A thread that was deleted meanwhile gets nothing: the reply is
/// dropped (false) and nothing is written.
bool record_chat_reply(state::AppState& app, const fs::path& root, const fs::path& target, std::string_view thread_id,
                       nlohmann::json message, const std::optional<std::string>& agy_conversation_id,
                       const std::optional<std::string>& claude_session_id,
                       const std::optional<std::string>& codex_thread_id);

/// The outcome of cutting a thread back at one message.
struct TruncateOutcome {
    bool truncated = false;
    bool busy = false;     // the thread's job runs: nothing was changed
    bool changed = false;  // the named thread was found and rewritten
    bool missing = false;  // the named thread does not exist: nothing was changed
    std::string error;     // the store could not be opened: nothing was changed
    std::string thread_id;
    nlohmann::json messages = nlohmann::json::array();
    nlohmann::json threads = nlohmann::json::array();
    ChatProjectLabels labels;
};
void to_json(nlohmann::json& j, const TruncateOutcome& outcome);

/// Cuts the thread at the message of `message_id` (when given: an id that
/// names no message cuts nothing), else at `message_index`, and clears its
/// provider sessions. A thread whose job runs is left alone (busy).
TruncateOutcome truncate_chat_thread(state::AppState& app, const ChatProject& project,
                                     const std::optional<std::string>& thread_id, std::string_view message_id,
                                     std::optional<std::int64_t> message_index);

// Chat tools. Each takes the arguments as any JSON value and answers an
// object holding "structuredContent"; a failure adds "isError".
common::Result<nlohmann::json> send_ai_chat(const state::AppStatePtr& app, const nlohmann::json& args);
nlohmann::json get_standalone_ai_job(state::AppState& app, const nlohmann::json& args);
nlohmann::json cancel_standalone_ai(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> add_ai_reply_note(state::AppState& app, const nlohmann::json& args);
nlohmann::json delete_ai_reply_note(state::AppState& app, const nlohmann::json& args);
nlohmann::json mark_ai_reply_notes_sent(state::AppState& app, const nlohmann::json& args);
nlohmann::json list_ai_chat_threads(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> create_ai_chat_thread(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> rename_ai_chat_thread(state::AppState& app, const nlohmann::json& args);
nlohmann::json delete_ai_chat_thread(state::AppState& app, const nlohmann::json& args);
nlohmann::json clear_ai_chat(state::AppState& app, const nlohmann::json& args);
nlohmann::json get_ai_chat_history(state::AppState& app, const nlohmann::json& args);

/// How chat jobs get their worker thread: a detached thread with a 2 MiB
/// stack by default. Tests install one that fails.
using WorkerLauncher = common::Status (*)(std::function<void()> body);
void install_worker_launcher(WorkerLauncher launcher);  // nullptr: the default

}  // namespace ai
