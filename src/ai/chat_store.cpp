/*
 * Keeps a project's conversations as JSON files: one document per thread, plus an index of
 * summaries that lets the list be shown without opening the threads. A change runs under a
 * ChatStoreGuard: load the index and the thread, alter them in memory, save the thread, then
 * upsert its summary, which sorts and saves the index. Loading fills in absent fields, so callers
 * can work on files that lack them. Ids pass through sanitize_id before they become file names.
 */
#include "ai/chat_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "ai/job.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// A record without a usable time gets 0 and so sorts behind those with a positive one.
double updated_key(const json& record) {
    if (!record.is_object()) return 0;
    const auto it = record.find("updatedAt");
    if (it == record.end() || !it->is_number()) return 0;
    return it->get<double>();
}

// Also replaces a value that is not a number, whereas load_thread fills in a time just when the
// key is absent.
json time_or_now(const json& thread, const char* key, double now) {
    if (!thread.is_object()) return now;
    const auto it = thread.find(key);
    if (it != thread.end() && it->is_number()) return it->get<double>();
    return now;
}

}  // namespace

double chat_now() { return std::max(0.0, state::now_secs()); }

// The fraction is dropped: 1700000000.9 gives 1700000000. Testing for a positive value first
// matters because converting a negative double to an unsigned integer is undefined. The random
// part tells apart records made within the same second.
std::string record_id(std::string_view prefix, double now) {
    const auto secs = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    return std::string(prefix) + std::to_string(secs) + "_" + state::random_hex6();
}

// The mutex is taken first, then the file lock. Guards for one project must not be nested on a
// thread: flock belongs to the opened descriptor, so the inner guard would wait for the outer one
// forever.
ChatStoreGuard::ChatStoreGuard(state::AppState& app, const fs::path& root, Folder folder) : m_lock(app.ai_store_lock) {
    const auto dir = root / ".vorlith";
    std::error_code ec;
    // Requires the project folder itself to exist, since create_directories would otherwise create
    // that as well.
    if (folder == Folder::Create && state::is_dir(root)) fs::create_directories(dir, ec);
    // Without the folder (or where it cannot be opened) there is no store to
    // share, and the in-process lock is enough.
    m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A signal can interrupt the wait, so EINTR tries again. O_CLOEXEC above keeps the descriptor
    // out of programs started meanwhile, where an inherited copy could hold the lock longer.
    if (m_fd >= 0) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

// The file lock goes first; the mutex is released after this body, when m_lock is destroyed.
ChatStoreGuard::~ChatStoreGuard() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

fs::path ensure_chat_store(const fs::path& root) {
    const auto vorlith = root / ".vorlith";
    const auto store = vorlith / "chats";
    std::error_code ec;
    fs::create_directories(store / "threads", ec);
    struct stat st {};
    const auto ignore = vorlith / ".gitignore";
    // Written just when absent, so an edited file is kept. The pattern makes git ignore the whole
    // folder.
    if (::stat(ignore.c_str(), &st) != 0) (void)state::write_file_atomic(ignore, "*\n");
    return store;
}

// Puts the id into the path unchecked, so callers pass a sanitised one. The folder is created even
// when the path is wanted for reading.
fs::path thread_file_path(const fs::path& store, std::string_view id) {
    std::error_code ec;
    fs::create_directories(store / "threads", ec);
    return store / "threads" / (std::string(id) + ".json");
}

// A file that is absent, unreadable or not an object counts as {}. Present keys keep their value
// whatever its type, so {"threads": null} stays null and callers still check types.
json load_chat_index(const fs::path& store) {
    auto index = state::read_json_file(store / "index.json");
    if (!index || !index->is_object()) index = json::object();
    for (const auto& [key, fallback] : {std::pair{"activeThreadId", json("")}, std::pair{"threads", json::array()},
                                        std::pair{"migratedLegacyKeys", json::array()},
                                        std::pair{"migratedGlobalIds", json::array()}})
        if (!index->contains(key)) (*index)[key] = fallback;
    return *index;
}

void save_chat_index(const fs::path& store, const json& index) { (void)state::write_json_atomic(store / "index.json", index); }

std::string apply_title_rule(std::string_view title) {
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

// With 83 elements and a limit of 80, the first 3 are dropped. The size test must come first, or
// the start would lie before the beginning of a shorter array.
json keep_last(const json& list, std::size_t limit) {
    if (!list.is_array()) return json::array();
    if (list.size() <= limit) return list;
    return json(list.end() - static_cast<std::ptrdiff_t>(limit), list.end());
}

std::optional<json> load_thread(const fs::path& store, std::string_view id) {
    const auto clean = sanitize_id(id);
    if (clean.empty()) return std::nullopt;
    auto thread = state::read_json_file(thread_file_path(store, clean));
    if (!thread || !thread->is_object()) return std::nullopt;
    const double now = chat_now();
    auto& t = *thread;
    // The id used for the file name wins over whatever the document holds.
    t["id"] = clean;
    t["title"] = t.contains("title") && t["title"].is_string() ? apply_title_rule(t["title"].get<std::string>()) : "New Chat";
    for (const char* key : {"pdfPath", "pdfName", "agyConversationId"})
        if (!t.contains(key)) t[key] = "";
    t["messages"] = keep_last(t.value("messages", json()), kMaxThreadMessages);
    t["replyNotes"] = keep_last(t.value("replyNotes", json()), kMaxReplyNotes);
    for (const char* key : {"createdAt", "updatedAt"})
        if (!t.contains(key)) t[key] = now;
    return thread;
}

// The file name uses the sanitised id, but the document is written as given.
void save_thread(const fs::path& store, const json& thread) {
    const auto* id = thread.is_object() && thread.contains("id") ? &thread["id"] : nullptr;
    const auto clean = sanitize_id(id && id->is_string() ? id->get<std::string>() : std::string());
    if (clean.empty()) return;
    (void)state::write_json_atomic(thread_file_path(store, clean), thread);
}

json thread_summary(const json& thread) {
    const double now = chat_now();
    const auto* id = thread.contains("id") ? &thread["id"] : nullptr;
    const auto* title = thread.contains("title") ? &thread["title"] : nullptr;
    const auto messages = thread.is_object() ? thread.value("messages", json()) : json();
    return json{
        {"id", sanitize_id(id && id->is_string() ? id->get<std::string>() : std::string())},
        {"title", title && title->is_string() ? *title : json("New Chat")},
        {"pdfPath", thread.contains("pdfPath") ? thread["pdfPath"] : json("")},
        {"pdfName", thread.contains("pdfName") ? thread["pdfName"] : json("")},
        {"messageCount", messages.is_array() ? messages.size() : 0},
        {"createdAt", time_or_now(thread, "createdAt", now)},
        {"updatedAt", time_or_now(thread, "updatedAt", now)},
    };
}

// Just the record's side is sanitised, so `id` must be passed in that form already. Records
// without a text id count as "" and are kept for a non-empty `id`.
json filter_out_thread_id(const json& list, std::string_view id) {
    json kept = json::array();
    if (!list.is_array()) return kept;
    for (const auto& record : list) {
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

// Equal times answer false both ways, as a sort's comparison must.
bool cmp_updated_at_desc(const json& a, const json& b) { return updated_key(a) > updated_key(b); }

void sort_by_updated_at_desc(std::vector<json>& list) { std::stable_sort(list.begin(), list.end(), cmp_updated_at_desc); }

// Dropping old entries before adding the new one leaves a single entry per id. With a at 300 and b
// at 200, saving b at 400 gives b, a. Other keys the caller set in the index, such as the active
// id, are saved along with it.
json upsert_thread_summary(const fs::path& store, json index, const json& thread) {
    auto summary = thread_summary(thread);
    const auto id = summary["id"].get<std::string>();
    std::vector<json> list;
    if (index.is_object() && index.contains("threads") && index["threads"].is_array()) {
        for (auto& entry : filter_out_thread_id(index["threads"], id)) list.push_back(std::move(entry));
    }
    list.push_back(std::move(summary));
    sort_by_updated_at_desc(list);
    if (!index.is_object()) index = json::object();
    index["threads"] = json(std::move(list));
    save_chat_index(store, index);
    return load_chat_index(store);
}

}  // namespace ai
