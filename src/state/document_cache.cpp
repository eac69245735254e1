#include "state/document_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/json_reader.h"
#include "common/release.h"
#include "common/text.h"

namespace state {
namespace {

using json = nlohmann::json;

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file's last change lies far enough before `now` that a later
// write must give it a stamp of its own.
bool has_settled(const struct stat& st, const timespec& now) {
    const auto& last = st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
                               (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec)
                           ? st.st_ctim
                           : st.st_mtim;
    return now.tv_sec - last.tv_sec > DocumentCache::kSettleSeconds;
}

// The bytes of an open file, read to its end.
std::optional<std::string> read_all(int fd, off_t size_hint) {
    std::string out;
    if (size_hint > 0) out.reserve(static_cast<std::size_t>(size_hint));
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// A document of thousands of records, untouched since it was kept, is
// freed away from the call that reads the new one.
template <class Entry>
void release_entry(Entry&& entry) {
    if (!entry.document && entry.derived.empty()) return;
    common::release_elsewhere(std::forward<Entry>(entry));
}

// The file's bytes and the state they were read in, taken from the
// descriptor the bytes come from, so that it belongs to them even when the
// file is replaced meanwhile.
struct ReadText {
    std::optional<std::string> bytes;
    std::optional<FileStamp> stamp;
    bool settled = false;
};

ReadText read_text(const fs::path& path) {
    ReadText out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat opened {};
    const bool stamped = ::fstat(fd, &opened) == 0;
    timespec read_at{};
    ::clock_gettime(CLOCK_REALTIME, &read_at);
    out.bytes = read_all(fd, opened.st_size);
    ::close(fd);
    if (out.bytes && stamped) {
        out.stamp = stamp_of(opened);
        out.settled = has_settled(opened, read_at);
    }
    return out;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && same_time(modified, other.modified) &&
           same_time(changed, other.changed);
}

std::optional<FileStamp> DocumentCache::stamp_now(const fs::path& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0) return stamp_of(now);
    forget(path);
    return std::nullopt;
}

const DocumentCache::Entry* DocumentCache::trusted(const fs::path& path, const FileStamp& now) const {
    const auto it = m_entries.find(path);
    return it != m_entries.end() && it->second.settled && it->second.stamp == now ? &it->second : nullptr;
}

std::shared_ptr<const json> DocumentCache::read(const fs::path& path) {
    const auto now = stamp_now(path);
    if (!now) return nullptr;
    {
        std::lock_guard lock(m_mutex);
        // An entry made from the text alone has no document yet.
        if (const auto* kept = trusted(path, *now); kept && kept->document) return kept->document;
    }
    const auto text = read_text(path);
    std::shared_ptr<const json> document;
    if (text.bytes && common::is_valid_utf8(*text.bytes))
        if (auto parsed = common::parse_json(*text.bytes)) document = std::make_shared<const json>(std::move(*parsed));
    if (text.stamp) keep(path, *text.stamp, text.settled, document, {}, nullptr);
    return document;
}

std::shared_ptr<const void> DocumentCache::from_text_any(
    const fs::path& path, const std::string& name, const std::function<std::shared_ptr<const void>(const std::string*)>& make) {
    const auto now = stamp_now(path);
    if (!now) return make(nullptr);
    {
        std::lock_guard lock(m_mutex);
        if (const auto* kept = trusted(path, *now))
            if (const auto d = kept->derived.find(name); d != kept->derived.end()) return d->second;
    }
    const auto text = read_text(path);
    auto made = make(text.bytes ? &*text.bytes : nullptr);
    if (text.stamp) keep(path, *text.stamp, text.settled, nullptr, name, made);
    return made;
}

void DocumentCache::keep(const fs::path& path, const FileStamp& stamp, bool settled, std::shared_ptr<const json> document,
                         const std::string& name, std::shared_ptr<const void> derived) {
    Entry replaced;
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[path];
        // What is kept for this very state stays; anything else goes.
        const bool same = entry.settled && settled && entry.stamp == stamp;
        if (!same) {
            replaced = std::move(entry);
            entry = Entry{stamp, settled, nullptr, {}};
        }
        if (document) entry.document = std::move(document);
        if (derived) entry.derived.emplace(name, std::move(derived));
    }
    // Freed only now, after the new state was read: a free beside the
    // parse would contend with it for the allocator.
    release_entry(std::move(replaced));
}

void DocumentCache::forget(const fs::path& path) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(path);
}

}  // namespace state
