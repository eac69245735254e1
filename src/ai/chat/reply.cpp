// Storing a finished job's reply (or failure) in its thread.

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/job.h"
#include "state/paths.h"

namespace ai {

using json = nlohmann::json;

bool record_chat_reply(state::AppState& app, const fs::path& root, const fs::path&, std::string_view thread_id,
                       json message, const std::optional<std::string>& agy_conversation_id,
                       const std::optional<std::string>& claude_session_id,
                       const std::optional<std::string>& codex_thread_id) {
    // A thread deleted while its job ran must not come back, and its reply
    // must not land in whatever thread the store would fall back to: only
    // the named thread of an existing store is opened, and nothing else.
    // The job ends when the reply is in memory; the disk follows on the store's writer.
    ChatStoreGuard guard(app, root, ChatStoreGuard::Folder::ExistingOnly, ChatStoreGuard::Writes::AfterAnswer);
    const auto store = root / ".vorlith" / "chats";
    if (!state::is_dir(store / "threads")) return false;
    auto thread = load_thread(store, thread_id);
    if (!thread || sanitize_id(thread_id) != thread_id) return false;

    auto index = load_chat_index(store);
    if (!index["activeThreadId"].is_string() || index["activeThreadId"].get<std::string>() != thread_id) {
        index["activeThreadId"] = std::string(thread_id);
    }
    auto& t = *thread;
    json messages = t["messages"].is_array() ? t["messages"] : json::array();
    messages.push_back(std::move(message));
    t["messages"] = keep_last(messages, kMaxThreadMessages);
    t["updatedAt"] = chat_now();
    const std::pair<const char*, const std::optional<std::string>*> sessions[] = {
        {"agyConversationId", &agy_conversation_id},
        {"claudeSessionId", &claude_session_id},
        {"codexThreadId", &codex_thread_id},
    };
    for (const auto& [key, value] : sessions)
        if (*value && !(*value)->empty()) t[key] = **value;
    save_thread(store, t);
    upsert_thread_summary(store, std::move(index), t);
    return true;
}

}  // namespace ai
