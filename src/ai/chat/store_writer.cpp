/*
 * Carries out the store's writes and removals on one background thread, in the order they were
 * queued. Each gets a rising generation number, and its content stays readable in memory until the
 * newest write of that file is done. A waiting caller sleeps until its number is finished, while
 * an after-answer caller goes on at once. Documents on disk are remembered with their file's
 * identity, which spares a later read the parsing. The project's advisory lock is counted, one
 * share for each guard and each queued write, and is released with the last share.
 */
#include "ai/chat/store_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "state/atomic_write.h"
#include "state/beneath.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"

namespace ai::detail {

using json = nlohmann::json;

namespace {

// Opens `{root}/.vorlith/chats[/threads]` one folder at a time without
// following a link, as every other access of the store does.
int open_folder_of(const StoreFile& file) {
    const auto root = file.store.parent_path().parent_path();
    int at = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : {".vorlith", "chats", "threads"}) {
        // Catches a failed open of the project folder as well as of the folder before. A failure
        // at the last name leaves the loop as -1; otherwise the caller owns the descriptor
        // returned.
        if (at < 0) return -1;
        if (std::string_view(name) == "threads" && !file.in_threads) break;
        const int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    return at;
}

// What a file held when it had an identity, so that a file nobody changed
// is not read and parsed again; any write, ours or another process's,
// gives it a new inode.
struct Known {
    // The inode alone isn't proof, as a file system may reuse the number after a removal, so size
    // and times must match too. ctime also catches a change whose mtime was set back.
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
    std::shared_ptr<const json> doc;
};

constexpr std::size_t kMaxKnown = 64;

// Needed because callers look documents up on their own threads while the writer records what it
// has written.
std::mutex g_known_mutex;

std::map<std::string, Known>& known_files() {
    static auto* known = new std::map<std::string, Known>;
    return *known;
}

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void remember(const std::string& key, const struct stat& st, std::shared_ptr<const json> doc) {
    std::lock_guard lock(g_known_mutex);
    auto& known = known_files();
    if (!doc) {
        known.erase(key);
        return;
    }
    // At the limit everything is dropped instead of choosing a victim: a 65th file clears the 64
    // and stands alone. A file already known just replaces its entry.
    if (known.size() >= kMaxKnown && !known.count(key)) known.clear();
    known[key] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, std::move(doc)};
}

// Null `content` asks for removal. `generation` is set by put, `lock_key` is empty when no share
// of the project lock was taken, and `ok` is null when nobody waits.
struct WriteOp {
    StoreFile file;
    std::string key;
    std::shared_ptr<const json> content;
    std::uint64_t generation = 0;
    std::string lock_key;
    std::shared_ptr<bool> ok;  // read by a waiting caller
};

class StoreWriter {
public:
    static StoreWriter& get() {
        // Never destroyed: a detached job thread may still write while the
        // program's static objects go.
        static StoreWriter* writer = [] {
            auto* w = new StoreWriter;
            // At a normal exit the queue is emptied first. Passing true also lifts a hold, without
            // which the exit would wait forever.
            std::atexit([] { StoreWriter::get().drain(true); });
            return w;
        }();
        return *writer;
    }

    std::uint64_t put(WriteOp op) {
        std::lock_guard lock(m_mutex);
        // Numbered and queued under one lock, so queue order and number order agree; wait_for
        // relies on that.
        op.generation = ++m_made;
        m_pending[op.key] = {op.generation, op.content};
        m_queue.push_back(std::move(op));
        if (!m_thread_started) {
            std::thread([this] { run(); }).detach();
            m_thread_started = true;
        }
        m_work.notify_one();
        return m_made;
    }

    void wait_for(std::uint64_t generation) {
        std::unique_lock lock(m_mutex);
        // Writes finish in order, so once a later number is done this one is too.
        m_done.wait(lock, [&] { return m_finished >= generation; });
    }

    void drain(bool let_go) {
        std::unique_lock lock(m_mutex);
        if (let_go) {
            m_held = false;
            m_work.notify_one();
        }
        // m_made is read again at each wake-up, so writes queued during the wait are waited for as
        // well.
        m_done.wait(lock, [&] { return m_finished >= m_made; });
    }

    void hold(bool held) {
        // A write the thread has already taken still finishes; the hold only stops it from taking
        // the next.
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_work.notify_one();
    }

    std::optional<std::shared_ptr<const json>> pending(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto it = m_pending.find(key);
        if (it == m_pending.end()) return std::nullopt;
        return it->second.second;
    }

private:
    void run() {
        for (;;) {
            WriteOp op;
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock, [&] { return !m_held && !m_queue.empty(); });
                // Moved out so that the disk work runs without the mutex, and new writes and
                // pending reads don't wait for it.
                op = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const bool ok = perform(op);
            // Set before m_finished rises under the mutex, so a caller woken by that sees the
            // final value.
            if (op.ok) *op.ok = ok;
            {
                // With writes 5 and 6 queued for one file, finishing 5 leaves the entry, which
                // already belongs to 6; finishing 6 removes it.
                std::lock_guard lock(m_mutex);
                // Only the newest content leaves memory; a newer one waits for its own write.
                if (const auto it = m_pending.find(op.key); it != m_pending.end() && it->second.first == op.generation)
                    m_pending.erase(it);
                m_finished = op.generation;
            }
            m_done.notify_all();
            if (!op.lock_key.empty()) release_project_lock(op.lock_key);
        }
    }

    static bool perform(const WriteOp& op) {
        const int dir = open_folder_of(op.file);
        if (dir < 0) return false;
        const state::UniqueFd held(dir);
        if (!op.content) {
            remember(op.key, {}, nullptr);
            // A file that is already gone counts as removed. unlinkat takes away a link itself,
            // not its target.
            return ::unlinkat(dir, op.file.name.c_str(), 0) == 0 || errno == ENOENT;
        }
        const auto shown = op.file.in_threads ? op.file.store / "threads" : op.file.store;
        const auto written = state::detail::write_in_folder(dir, shown, op.file.name, state::dump_pretty(*op.content),
                                                            state::WriteOptions{}, state::random_hex6);
        if (!written.ok()) {
            std::fprintf(stderr, "kestrova: chat store file %s not written: %s\n", op.key.c_str(), written.message().c_str());
            // After a failure the disk's state is uncertain, so the next read has to look at the
            // file.
            remember(op.key, {}, nullptr);
            return false;
        }
        // The project lock is held: what is there now is what was written.
        struct stat st {};
        if (::fstatat(dir, op.file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            remember(op.key, st, op.content);
        return true;
    }

    // Guards all the members below; m_work wakes the writer thread, m_done those who wait for it.
    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    std::deque<WriteOp> m_queue;
    std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<const json>>> m_pending;
    std::uint64_t m_made = 0, m_finished = 0;
    bool m_held = false, m_thread_started = false;
};

// flock belongs to one opening of the folder, so a second opening in this process would block
// against the first. One descriptor is therefore shared and counted.
struct SharedLock {
    int fd = -1;
    int refs = 0;
};

std::mutex g_locks_mutex;

std::map<std::string, SharedLock>& project_locks() {
    static auto* locks = new std::map<std::string, SharedLock>;
    return *locks;
}

}  // namespace

// The path is used as spelled, so a store must be named the same way each time for its pending
// content to be found.
std::string StoreFile::key() const { return (in_threads ? store / "threads" / name : store / name).native(); }

std::shared_ptr<const json> known_store_file(const StoreFile& file, const struct stat& st) {
    std::lock_guard lock(g_known_mutex);
    const auto it = known_files().find(file.key());
    if (it == known_files().end()) return nullptr;
    const auto& k = it->second;
    if (k.dev != st.st_dev || k.ino != st.st_ino || k.size != st.st_size || !same_time(k.mtime, st.st_mtim) ||
        !same_time(k.ctime, st.st_ctim))
        return nullptr;
    return k.doc;
}

void remember_store_file(const StoreFile& file, const struct stat& st, std::shared_ptr<const json> doc) {
    remember(file.key(), st, std::move(doc));
}

std::optional<std::shared_ptr<const json>> pending_store_file(const StoreFile& file) {
    return StoreWriter::get().pending(file.key());
}

bool write_store_file(StoreFile file, std::shared_ptr<const json> content, const std::string& lock_key, bool after_answer) {
    WriteOp op;
    // Taken before `file` is moved away on the next line.
    op.key = file.key();
    op.file = std::move(file);
    op.content = std::move(content);
    if (!lock_key.empty()) {
        std::lock_guard lock(g_locks_mutex);
        if (const auto it = project_locks().find(lock_key); it != project_locks().end()) {
            // The write's own share: a guard with one after-answer write counts 2, drops to 1 when
            // the guard ends, and reaches 0 when the write is done.
            ++it->second.refs;
            op.lock_key = lock_key;
        }
    }
    if (!after_answer) op.ok = std::make_shared<bool>(false);
    const auto ok = op.ok;
    const auto generation = StoreWriter::get().put(std::move(op));
    // Means queued, not written; a later failure is only reported on stderr.
    if (after_answer) return true;
    StoreWriter::get().wait_for(generation);
    return *ok;
}

// Does not lift a hold, so with writes held and queued this waits until they are let go.
void drain_store_writes() { StoreWriter::get().drain(false); }

void hold_store_writes(bool held) { StoreWriter::get().hold(held); }

// Takes over the descriptor on every path, closing it or keeping it in the map. An empty result
// means no lock was taken.
std::string take_project_lock(int vorlith_fd) {
    struct stat st {};
    if (::fstat(vorlith_fd, &st) != 0) {
        ::close(vorlith_fd);
        return "";
    }
    // Device and inode name the folder however its path was spelled: device 2049 and inode 131
    // give "2049:131".
    const auto key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    {
        std::lock_guard lock(g_locks_mutex);
        if (const auto it = project_locks().find(key); it != project_locks().end()) {
            // This process holds it already, for a guard or a pending write.
            ++it->second.refs;
            ::close(vorlith_fd);
            return key;
        }
    }
    // Only guards make an entry, and they come one at a time (the chat
    // lock), so no other entry for the key can appear meanwhile.
    while (::flock(vorlith_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Taken only after flock succeeds; holding it during that wait would block the writer thread
    // when it releases a lock.
    std::lock_guard lock(g_locks_mutex);
    project_locks()[key] = {vorlith_fd, 1};
    return key;
}

void release_project_lock(const std::string& key) {
    std::lock_guard lock(g_locks_mutex);
    const auto it = project_locks().find(key);
    if (it == project_locks().end() || --it->second.refs > 0) return;
    ::flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    project_locks().erase(it);
}

}  // namespace ai::detail
