/*
 * Loads, normalises and saves the JSON documents of a project's chats: one index and one document
 * per thread. A ChatStoreGuard comes first: it takes the locks and leaves its lock key and write
 * mode in thread-local variables, which write_store hands to the writer with each change. A read
 * looks first for content still waiting to be written, then for a parsed copy of an unchanged
 * file, and only then parses the file. The folders are opened anew for each access, so a store
 * that can't be reached reads as empty. Changing a thread takes two writes, save_thread for its
 * document and upsert_thread_summary for its index entry.
 */
#include "ai/chat/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>

#include "ai/chat/store_writer.h"
#include "ai/jobs/job.h"
#include "state/beneath.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// The store's folders below the project, each opened from the one before
// it without following a link: a project that was copied or shared may
// hold links there to anywhere.
constexpr const char* kStoreFolders[] = {".vorlith", "chats", "threads"};

struct StoreFolders {
    state::UniqueFd vorlith, chats, threads;
};

std::string refusal(const fs::path& shown) {
    return "The chat store folder " + state::path_text(shown) +
           " is not a plain folder (a link or a file is there); chats are kept only in a plain folder.";
}

// `name` in the folder `at` as a plain folder, made when missing and `create`.
common::Result<state::UniqueFd> plain_folder(int at, const char* name, bool create, const fs::path& shown) {
    // EEXIST is no failure here, because a link or file of that name gives it too; the open below
    // decides whether a real folder is there.
    if (create && ::mkdirat(at, name, 0777) != 0 && errno != EEXIST)
        return common::Error{"Cannot create " + state::path_text(shown) + ": " + state::os_error_text(errno), errno};
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return state::UniqueFd(fd);
    // Saved at once, since the fstatat below may overwrite errno and the last return still reports
    // the open's own error.
    const int e = errno;
    struct stat st {};
    // The refusal is only for a name that exists and is no folder. A folder that merely can't be
    // opened, for lack of permission say, gets the plain error below.
    if (e != ENOENT && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return common::Error{refusal(shown), ENOTDIR};
    return common::Error{"Cannot open " + state::path_text(shown) + ": " + state::os_error_text(e), e};
}

// The folders of a project's store `{root}/.vorlith/chats`, reached from the
// project folder's descriptor.
common::Result<StoreFolders> open_store(const fs::path& store, bool create) {
    // Two steps up from the store: "/p/.vorlith/chats" gives "/p". A trailing slash would count as
    // a step of its own, so `store` must come without one.
    const auto root = store.parent_path().parent_path();
    // The project folder itself may be reached through a link; only the folders below it may not.
    // O_PATH is enough for a descriptor that serves just as the start of openat.
    const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return common::Error{"Cannot open " + state::path_text(root) + ": " + state::os_error_text(errno), errno};
    const state::UniqueFd held(root_fd);
    StoreFolders folders;
    state::UniqueFd* slots[] = {&folders.vorlith, &folders.chats, &folders.threads};
    // Borrowed, never closed through `at`: `held` owns the root and `folders` owns each later
    // descriptor, so an early return closes whatever was opened.
    int at = root_fd;
    fs::path shown = root;
    for (std::size_t i = 0; i < std::size(kStoreFolders); ++i) {
        shown /= kStoreFolders[i];
        *slots[i] = TRY(plain_folder(at, kStoreFolders[i], create, shown));
        at = slots[i]->get();
    }
    return folders;
}

// A document of the store's open folder `dir`, never through a link. One
// that was read or written before and has not changed since is not read again.
std::optional<json> read_json_in(int dir, const detail::StoreFile& file) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the S_ISREG test then turns
    // away.
    const int fd = ::openat(dir, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const state::UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (const auto known = detail::known_store_file(file, st)) return *known;
    std::string bytes;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    auto doc = state::parse_json(bytes);
    // `st` was taken before the first read, so a change made during the reading shows as a
    // different size or time at the next lookup. Text that doesn't parse is not remembered and is
    // read again each time.
    if (doc) detail::remember_store_file(file, st, std::make_shared<const json>(*doc));
    return doc;
}

// The guard this thread holds: its project lock, and whether its writes
// may reach the disk after the answer.
thread_local std::string t_lock_key;
thread_local bool t_after_answer = false;

// Must run on the thread that holds the guard, as both settings are thread-local. Null content
// means removal. The result tells of the disk only when the write is waited for; after an answer
// it is true as soon as the write is queued.
bool write_store(detail::StoreFile file, std::shared_ptr<const json> content) {
    return detail::write_store_file(std::move(file), std::move(content), t_lock_key, t_after_answer);
}

// A document of the store: what this process last wrote, else the file.
std::optional<json> read_store(const detail::StoreFile& file, int dir) {
    // Three cases: no pending entry goes on to the file, a null pointer is a removal still
    // waiting, and anything else is the newest content. The removal must answer "none" here,
    // because the old file may still be on disk.
    if (auto pending = detail::pending_store_file(file)) {
        if (!*pending) return std::nullopt;
        return **pending;
    }
    return read_json_in(dir, file);
}

// The members an index is read with when its file lacks them.
void add_index_defaults(json& index) {
    // Only absent keys are filled; a key that holds the wrong type stays as it is, so users of
    // "threads" still test for an array. `index` must already be an object.
    for (const auto& [key, fallback] : {std::pair{"activeThreadId", json("")}, std::pair{"threads", json::array()},
                                        std::pair{"migratedLegacyKeys", json::array()},
                                        std::pair{"migratedGlobalIds", json::array()}})
        if (!index.contains(key)) index[key] = fallback;
}

// The id goes into the file name unchanged, so it has to be one that sanitize_id has already
// accepted.
std::string thread_file_name(std::string_view id) { return std::string(id) + ".json"; }

// `keep_last` of a member, cut in place rather than copied.
void keep_last_in_place(json& t, const char* key, std::size_t limit) {
    // A missing key is created as null by this access and then becomes an empty array below.
    auto& list = t[key];
    if (!list.is_array()) {
        list = json::array();
        return;
    }
    // With 85 messages and a limit of 80, the first 5 are erased and the newest 80 stay in order.
    if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
}

// `t` must be an object. The id is replaced by the one the file was found under, so the two can't
// disagree. The repairs apply to the returned document only; the file keeps its content until the
// thread is saved.
json normalised_thread(json t, const std::string& clean) {
    const double now = chat_now();
    t["id"] = clean;
    t["title"] = t.contains("title") && t["title"].is_string() ? apply_title_rule(t["title"].get<std::string>()) : "New Chat";
    for (const char* key : {"pdfPath", "pdfName", "agyConversationId"})
        if (!t.contains(key)) t[key] = "";
    keep_last_in_place(t, "messages", kMaxThreadMessages);
    keep_last_in_place(t, "replyNotes", kMaxReplyNotes);
    for (const char* key : {"createdAt", "updatedAt"})
        if (!t.contains(key)) t[key] = now;
    return t;
}

double updated_key(const json& record) {
    if (!record.is_object()) return 0;
    const auto it = record.find("updatedAt");
    if (it == record.end() || !it->is_number()) return 0;
    return it->get<double>();
}

json time_or_now(const json& thread, const char* key, double now) {
    if (!thread.is_object()) return now;
    const auto it = thread.find(key);
    if (it != thread.end() && it->is_number()) return it->get<double>();
    return now;
}

}  // namespace

double chat_now() { return std::max(0.0, state::now_secs()); }

std::string record_id(std::string_view prefix, double now) {
    // A negative double must not be cast to an unsigned type, so anything not above 0 becomes 0.
    // 1700000000.75 is cut to 1700000000, and ids made within one second differ only by their
    // random part.
    const auto secs = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    return std::string(prefix) + std::to_string(secs) + "_" + state::random_hex6();
}

// The in-process lock is taken first, so guards of one app reach take_project_lock one at a time,
// as that function requires. It is a plain mutex: a thread that holds a guard must not make a
// second one for the same app.
ChatStoreGuard::ChatStoreGuard(state::AppState& app, const fs::path& root, Folder folder, Writes writes)
    : m_lock(app.ai_store_lock), m_outer_after_answer(t_after_answer) {
    t_after_answer = writes == Writes::AfterAnswer;
    // Cleared before the early return below, so that a guard without a project lock never passes
    // on a key.
    t_lock_key.clear();
    // Without the folder (or where it is no plain folder) there is no store
    // to share, and the in-process lock is enough.
    const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return;
    const state::UniqueFd held(root_fd);
    if (folder == Folder::Create) (void)::mkdirat(root_fd, kStoreFolders[0], 0777);
    // take_project_lock becomes the owner of this descriptor, and may wait there for another
    // process to let go of the folder.
    const int fd = ::openat(root_fd, kStoreFolders[0], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Shared with this process's pending writes, which keep it until they are on disk.
    if (fd >= 0) m_lock_key = detail::take_project_lock(fd);
    t_lock_key = m_lock_key;
}

// This body runs before m_lock is destroyed, so the guard's share of the project lock goes while
// the in-process lock is still held. Queued writes have their own shares and keep the folder
// locked until they finish.
ChatStoreGuard::~ChatStoreGuard() {
    t_lock_key.clear();
    t_after_answer = m_outer_after_answer;
    if (!m_lock_key.empty()) detail::release_project_lock(m_lock_key);
}

common::Result<fs::path> ensure_chat_store(const fs::path& root) {
    const auto store = root / kStoreFolders[0] / kStoreFolders[1];
    const auto folders = TRY(open_store(store, true));
    struct stat st {};
    // Only a missing file is written: one the user changed, or a link of that name, is left alone.
    // The result is dropped because chats work without it.
    if (::fstatat(folders.vorlith.get(), ".gitignore", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        (void)state::detail::write_in_folder(folders.vorlith.get(), root / kStoreFolders[0], ".gitignore", "*\n",
                                             state::WriteOptions{}, state::random_hex6);
    return store;
}

bool thread_file_exists(const fs::path& store, std::string_view id) {
    const auto folders = open_store(store, false);
    if (!folders.ok()) return false;
    // A pending entry outweighs the disk: a thread waiting for its first write exists already, and
    // one waiting for removal no longer does.
    if (const auto pending = detail::pending_store_file({store, true, thread_file_name(id)})) return *pending != nullptr;
    struct stat st {};
    return ::fstatat(folders->threads.get(), thread_file_name(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void remove_thread_file(const fs::path& store, std::string_view id) {
    if (const auto folders = open_store(store, false); folders.ok()) write_store({store, true, thread_file_name(id)}, nullptr);
}

// No file, an unreadable one and one that holds no object all give the same empty index, so the
// caller can't tell them apart.
json load_chat_index(const fs::path& store) {
    std::optional<json> index;
    if (const auto folders = open_store(store, false); folders.ok()) index = read_store({store, false, "index.json"}, folders->chats.get());
    if (!index || !index->is_object()) index = json::object();
    add_index_defaults(*index);
    return *index;
}

namespace {

// The folders are opened here only to learn whether the store can be reached; the writer opens
// them again when the write's turn comes.
bool write_chat_index(const fs::path& store, const json& index) {
    return open_store(store, false).ok() && write_store({store, false, "index.json"}, std::make_shared<const json>(index));
}

}  // namespace

void save_chat_index(const fs::path& store, const json& index) { (void)write_chat_index(store, index); }

std::string apply_title_rule(std::string_view title) {
    // Trimming comes before the cut, so leading blanks don't use up the 60.
    auto text = state::utf8_prefix(state::trim(title), 60);
    return text.empty() ? "New Chat" : text;
}

std::string plain_file_name(const fs::path& path) {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return "";
    const auto& text = name.native();
    return state::is_valid_utf8(text) ? text : "";
}

json new_thread_record(const std::optional<fs::path>& path, std::string_view title) {
    // One clock reading serves the id and both times, so a new thread has equal "createdAt" and
    // "updatedAt".
    const double now = chat_now();
    json thread = {
        {"id", record_id("thr_", now)}, {"title", apply_title_rule(title)}, {"pdfPath", ""}, {"pdfName", ""},
        {"agyConversationId", ""},      {"messages", json::array()},        {"replyNotes", json::array()},
        {"createdAt", now},             {"updatedAt", now},
    };
    if (path) {
        const auto canonical = state::canonical_or_absolute(*path);
        thread["pdfPath"] = state::path_to_string(canonical);
        thread["pdfName"] = plain_file_name(canonical);
    }
    return thread;
}

json keep_last(const json& list, std::size_t limit) {
    if (!list.is_array()) return json::array();
    if (list.size() <= limit) return list;
    // The iterator pair builds an array of just that range: the last 2 of [1,2,3] are [2,3], and a
    // limit of 0 gives [].
    return json(list.end() - static_cast<std::ptrdiff_t>(limit), list.end());
}

std::optional<json> load_thread(const fs::path& store, std::string_view id) {
    const auto clean = sanitize_id(id);
    if (clean.empty()) return std::nullopt;
    const auto folders = open_store(store, false);
    if (!folders.ok()) return std::nullopt;
    auto thread = read_store({store, true, thread_file_name(clean)}, folders->threads.get());
    if (!thread || !thread->is_object()) return std::nullopt;
    return normalised_thread(std::move(*thread), clean);
}

std::optional<json> load_legacy_thread(const fs::path& global, std::string_view id) {
    const auto clean = sanitize_id(id);
    if (clean.empty()) return std::nullopt;
    // The older store is read straight from its file, with no look at pending writes or remembered
    // documents.
    auto thread = state::read_json_file(global / "threads" / thread_file_name(clean));
    if (!thread || !thread->is_object()) return std::nullopt;
    return normalised_thread(std::move(*thread), clean);
}

std::shared_ptr<const json> save_thread(const fs::path& store, json thread) {
    // Points into `thread` and is good only until the move below; `clean` is a copy and outlives
    // it.
    const auto* id = thread.is_object() && thread.contains("id") ? &thread["id"] : nullptr;
    const auto clean = sanitize_id(id && id->is_string() ? id->get<std::string>() : std::string());
    // The caller and the writer share this one document without copying it, which works because it
    // is const from here on.
    auto doc = std::make_shared<const json>(std::move(thread));
    if (!clean.empty() && open_store(store, false).ok()) write_store({store, true, thread_file_name(clean)}, doc);
    return doc;
}

json thread_summary(const json& thread) {
    // Each key is tested with contains first, since operator[] on a const object must not be given
    // a missing key. One clock reading fills in for both times.
    const double now = chat_now();
    const auto* id = thread.contains("id") ? &thread["id"] : nullptr;
    const auto* title = thread.contains("title") ? &thread["title"] : nullptr;
    const auto* messages = thread.is_object() && thread.contains("messages") ? &thread["messages"] : nullptr;
    return json{
        {"id", sanitize_id(id && id->is_string() ? id->get<std::string>() : std::string())},
        {"title", title && title->is_string() ? *title : json("New Chat")},
        {"pdfPath", thread.contains("pdfPath") ? thread["pdfPath"] : json("")},
        {"pdfName", thread.contains("pdfName") ? thread["pdfName"] : json("")},
        {"messageCount", messages && messages->is_array() ? messages->size() : 0},
        {"createdAt", time_or_now(thread, "createdAt", now)},
        {"updatedAt", time_or_now(thread, "updatedAt", now)},
    };
}

json filter_out_thread_id(const json& list, std::string_view id) {
    json kept = json::array();
    if (!list.is_array()) return kept;
    for (const auto& record : list) {
        // A record without a usable id keeps the key "", so it stays in the list unless `id` is
        // empty too. `id` must be in sanitised form to match.
        std::string key;
        if (record.is_object() && record.contains("id") && record["id"].is_string())
            key = sanitize_id(record["id"].get<std::string>());
        if (key != id) kept.push_back(record);
    }
    return kept;
}

json filter_out_note_id(const json& list, std::string_view id) {
    json kept = json::array();
    if (!list.is_array()) return kept;
    for (const auto& record : list) {
        std::string key;
        if (record.is_object() && record.contains("id") && record["id"].is_string()) key = record["id"].get<std::string>();
        if (key != id) kept.push_back(record);
    }
    return kept;
}

// Equal times compare false both ways, as std::stable_sort requires of its order.
bool cmp_updated_at_desc(const json& a, const json& b) { return updated_key(a) > updated_key(b); }

void sort_by_updated_at_desc(std::vector<json>& list) { std::stable_sort(list.begin(), list.end(), cmp_updated_at_desc); }

json upsert_thread_summary(const fs::path& store, json index, const json& thread) {
    auto summary = thread_summary(thread);
    const auto id = summary["id"].get<std::string>();
    std::vector<json> list;
    if (index.is_object() && index.contains("threads") && index["threads"].is_array()) {
        // The filtered list is a temporary of its own, so its entries can be moved out rather than
        // copied.
        for (auto& entry : filter_out_thread_id(index["threads"], id)) list.push_back(std::move(entry));
    }
    // Appended last, the thread lands behind others of the same time: A at 200 with B updated to
    // 200 gives A, B. A strictly newer time puts it first.
    list.push_back(std::move(summary));
    sort_by_updated_at_desc(list);
    if (!index.is_object()) index = json::object();
    index["threads"] = json(std::move(list));
    // What was written is what a read would give; only a failed write
    // leaves the file to say what the index is.
    if (!write_chat_index(store, index)) return load_chat_index(store);
    // Done after the write, so the caller sees all four keys even where the file lacks some.
    add_index_defaults(index);
    return index;
}

void wait_for_chat_store_writes() { detail::drain_store_writes(); }

}  // namespace ai
