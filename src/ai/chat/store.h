#pragma once
// A project's chat store: the folder ".vorlith/chats" with "index.json"
// and one file per thread in "threads". Plain functions over the JSON
// documents; callers hold a ChatStoreGuard for each read-change-write.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// Messages and reply notes a thread keeps (the newest).
inline constexpr std::size_t kMaxThreadMessages = 80;
inline constexpr std::size_t kMaxReplyNotes = 120;

/// The clock of the chat store: Unix seconds with fraction, 0 before 1970.
double chat_now();

/// "{prefix}{whole seconds of now}_{6 hex digits}", e.g. "msg_1700000000_3fa9c1".
std::string record_id(std::string_view prefix, double now);

/// Holds `AppState::ai_store_lock` and, across processes, an advisory lock
/// on the project's ".vorlith" folder: the window and an agent's MCP server
/// may write the same project's store at once. The writes made under it
/// reach the disk before it ends, or with `Writes::AfterAnswer` on the
/// store's writer right after (in their order, before a normal exit; the
/// advisory lock is kept until then, and this process reads them at once).
class ChatStoreGuard {
public:
    enum class Folder { Create, ExistingOnly };
    enum class Writes { Wait, AfterAnswer };
    ChatStoreGuard(state::AppState& app, const fs::path& root, Folder folder = Folder::Create, Writes writes = Writes::Wait);
    ~ChatStoreGuard();
    ChatStoreGuard(const ChatStoreGuard&) = delete;
    ChatStoreGuard& operator=(const ChatStoreGuard&) = delete;

private:
    std::unique_lock<std::mutex> m_lock;
    bool m_outer_after_answer = false;
    std::string m_lock_key;
};

/// Waits until the writes made after an answer are on disk.
void wait_for_chat_store_writes();

/// Creates ".vorlith/chats/threads" and ".vorlith/.gitignore" ("*\n") when
/// missing; returns the store folder `{root}/.vorlith/chats`. Fails when one
/// of the three folders is a link or anything but a plain folder.
///
/// Every function below that takes `store` reaches it from the project
/// folder's descriptor, one folder at a time, following no link; where that
/// fails it reads nothing and writes nothing.
common::Result<fs::path> ensure_chat_store(const fs::path& root);

/// Whether the thread's file (of a valid id) is there, even unreadable.
bool thread_file_exists(const fs::path& store, std::string_view id);
/// Removes the thread's file (of a valid id), never what a link there names.
void remove_thread_file(const fs::path& store, std::string_view id);

/// The index with its four keys filled in when absent; never writes.
nlohmann::json load_chat_index(const fs::path& store);
void save_chat_index(const fs::path& store, const nlohmann::json& index);

/// Trimmed, at most 60 characters, "New Chat" when empty.
std::string apply_title_rule(std::string_view title);

/// A new, unsaved thread for an optional target file.
nlohmann::json new_thread_record(const std::optional<fs::path>& path, std::string_view title);

/// The thread of a valid id, normalised; none when it does not load.
std::optional<nlohmann::json> load_thread(const fs::path& store, std::string_view id);

/// A thread of the data folder's older store ("ai_chats"), normalised.
std::optional<nlohmann::json> load_legacy_thread(const fs::path& global, std::string_view id);

/// Writes the thread under its sanitised id; nothing without a valid id.
/// Answers the thread as it was given, written or not.
std::shared_ptr<const nlohmann::json> save_thread(const fs::path& store, nlohmann::json thread);

/// The thread's entry of the index's "threads".
nlohmann::json thread_summary(const nlohmann::json& thread);

/// Puts the thread's summary into the index, sorts, saves, and returns the
/// index as re-read from disk.
nlohmann::json upsert_thread_summary(const fs::path& store, nlohmann::json index, const nlohmann::json& thread);

/// Copies of the records whose sanitised "id" differs from `id`.
nlohmann::json filter_out_thread_id(const nlohmann::json& list, std::string_view id);

/// Copies of the notes whose "id" (as stored) differs from `id`.
nlohmann::json filter_out_note_id(const nlohmann::json& list, std::string_view id);

/// Newest "updatedAt" first; a record without a numeric one counts as 0.
bool cmp_updated_at_desc(const nlohmann::json& a, const nlohmann::json& b);
/// A stable sort by `cmp_updated_at_desc`.
void sort_by_updated_at_desc(std::vector<nlohmann::json>& list);

/// The last `limit` elements of an array (all when fewer; [] for a non-array).
nlohmann::json keep_last(const nlohmann::json& list, std::size_t limit);

/// The last component of a path when it is a plain name that is valid UTF-8, else "".
std::string plain_file_name(const fs::path& path);

}  // namespace ai
