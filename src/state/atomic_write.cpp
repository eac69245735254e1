// Whole-file writes through a temporary sibling, and the clearing of the
// temporaries a killed write left.

#include "state/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/release.h"
#include "state/ids.h"
#include "state/text.h"

namespace state {
namespace {

constexpr std::string_view kTemporaryMark = ".kestrova-tmp-";
constexpr std::size_t kSuffixLength = 6;
// Tries of a fresh temporary name when one is taken: a clash of six random
// hex digits is rare, a run of them means someone plants names on purpose.
constexpr int kTemporaryNameTries = 16;
constexpr mode_t kExecutableBits = 0755;

bool is_suffix(std::string_view text) {
    if (text.size() != kSuffixLength) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Writes the parts to an open file in turn. `permissions` are set before
// the first byte lands, so that a private file's text is never readable
// through a more open temporary sibling.
common::Status write_parts(int fd, std::initializer_list<std::string_view> parts, std::optional<mode_t> permissions) {
    if (permissions && ::fchmod(fd, *permissions) != 0) return common::Error{os_error_text(errno)};
    for (const auto part : parts)
        if (auto written = write_fd_all(fd, part); !written.ok()) return written;
    return {};
}

// `write_parts`, then the file flushed and closed.
common::Status write_and_close(int fd, std::initializer_list<std::string_view> parts, std::optional<mode_t> permissions,
                               bool flush = true) {
    auto written = write_parts(fd, parts, permissions);
    // The data must be on disk before the rename publishes it, or a crash
    // could leave an empty document in place of the old one.
    if (flush && written.ok() && ::fsync(fd) != 0 && errno != EINVAL) written = common::Error{os_error_text(errno)};
    if (::close(fd) != 0 && written.ok()) written = common::Error{os_error_text(errno)};
    return written;
}

// The target itself, written when the rename failed. Never through a link.
constexpr int kDirectWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

// `opened` tells whether the target was opened (and so emptied) before a
// failure. `permissions` only where the file must get them (a program):
// otherwise an existing target keeps its own.
common::Status write_directly(int fd, bool& opened, std::initializer_list<std::string_view> parts,
                              std::optional<mode_t> permissions = std::nullopt) {
    opened = fd >= 0;
    if (fd < 0) return common::Error{os_error_text(errno)};
    return write_and_close(fd, parts, permissions);
}

common::Result<void, WriteFailure> after_direct_write(common::Status direct, bool opened, std::string rename_error,
                                                      const std::function<void()>& remove_tmp, const fs::path& tmp) {
    if (direct.ok() || !opened) {
        // Done, or the target was never opened and is as it was: the
        // temporary sibling is of no more use.
        remove_tmp();
        if (direct.ok()) return {};
        return WriteFailure{WriteStep::Replace, direct.message(), std::move(rename_error), std::nullopt};
    }
    // The target may now be cut short; the temporary sibling is the one
    // whole copy left, so it stays and the failure names it.
    return WriteFailure{WriteStep::Replace, direct.message(), std::move(rename_error), tmp};
}

common::Status ensure_parent(const fs::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return common::Error{os_error_text(ec)};
    return {};
}

common::Status plain_status(common::Result<void, WriteFailure> written) {
    if (written.ok()) return {};
    return common::Error{written.release_error().message};
}

fs::path folder_of(const fs::path& path) {
    const auto parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The folder of a whole-file write, opened once (made first when missing):
// everything else goes through that descriptor.
common::Result<int, WriteFailure> open_folder(const fs::path& path) {
    if (auto parent = ensure_parent(path); !parent.ok()) return WriteFailure{WriteStep::Temporary, parent.message()};
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return WriteFailure{WriteStep::Temporary, os_error_text(EISDIR)};
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return WriteFailure{WriteStep::Temporary, os_error_text(errno)};
    return dir;
}

common::Result<void, WriteFailure> write_path(const fs::path& path, std::string_view bytes, const WriteOptions& options,
                                              const detail::SuffixSource& next_suffix) {
    auto dir = open_folder(path);
    if (!dir) return dir.release_error();
    auto written = detail::write_in_folder(*dir, folder_of(path), path.filename().native(), bytes, options, next_suffix);
    ::close(*dir);
    return written;
}

// A temporary sibling of a target, open for writing.
struct Temporary {
    int fd = -1;
    std::string name;
    std::optional<mode_t> permissions;  // to set before its first byte
};

// Stale temporaries of the target removed first; the permission bits to
// keep looked up as asked.
common::Result<Temporary, WriteFailure> create_temporary(int dir, const std::string& target, const WriteOptions& options,
                                                        const detail::SuffixSource& next_suffix) {
    detail::remove_stale_temporaries_in(dir, target);
    Temporary made;
    struct stat old {};
    if (options.mode == FileMode::KeepExisting && ::fstatat(dir, target.c_str(), &old, 0) == 0)
        made.permissions = old.st_mode & 07777;
    if (options.mode == FileMode::Executable) made.permissions = kExecutableBits;

    // Created anew, never opened: a file or a link planted at the name must
    // not be written through.
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        made.name = temporary_name(target, next_suffix());
        made.fd = ::openat(dir, made.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (made.fd >= 0 || errno != EEXIST) break;
    }
    if (made.fd < 0) return WriteFailure{WriteStep::Temporary, os_error_text(errno)};
    return made;
}

// The temporary, written whole, renamed over the target; where the rename
// fails, the target written directly from the same parts.
common::Result<void, WriteFailure> publish(int dir, const fs::path& folder, const std::string& target,
                                           const std::string& tmp, std::initializer_list<std::string_view> parts,
                                           FileMode mode) {
    if (::renameat(dir, tmp.c_str(), dir, target.c_str()) == 0) return {};
    auto rename_error = os_error_text(errno);
    bool opened = false;
    const auto permissions = mode == FileMode::Executable ? std::optional<mode_t>(kExecutableBits) : std::nullopt;
    auto direct = write_directly(::openat(dir, target.c_str(), kDirectWriteFlags, 0666), opened, parts, permissions);
    return after_direct_write(std::move(direct), opened, std::move(rename_error),
                              [&] { ::unlinkat(dir, tmp.c_str(), 0); }, folder / tmp);
}

}  // namespace

namespace detail {

common::Result<void, WriteFailure> replace_after_failed_rename(const fs::path& tmp, const fs::path& path,
                                                               std::string_view bytes, std::string rename_error) {
    // The rename can fail (for example across some network mounts): fall
    // back to writing the target itself.
    bool opened = false;
    auto direct = write_directly(::open(path.c_str(), kDirectWriteFlags, 0666), opened, {bytes});
    return after_direct_write(std::move(direct), opened, std::move(rename_error), [&] { ::unlink(tmp.c_str()); }, tmp);
}

void remove_stale_temporaries_in(int dir, std::string_view name) {
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    ::rewinddir(entries);
    const std::string prefix = "." + std::string(name) + std::string(kTemporaryMark);
    const auto now = std::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view entry_name = entry->d_name;
        if (!entry_name.starts_with(prefix) || !is_suffix(entry_name.substr(prefix.size()))) continue;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (now - st.st_mtime < kStaleTemporarySeconds) continue;
        ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(entries);
}

common::Result<void, WriteFailure> write_in_folder(int dir, const fs::path& folder, std::string_view name,
                                                   std::string_view bytes, const WriteOptions& options,
                                                   const SuffixSource& next_suffix) {
    const std::string target(name);
    auto created = create_temporary(dir, target, options, next_suffix);
    if (!created) return created.release_error();
    auto& tmp = *created;
    if (auto written = write_and_close(tmp.fd, {bytes}, tmp.permissions, options.flush); !written.ok()) {
        ::unlinkat(dir, tmp.name.c_str(), 0);
        return WriteFailure{WriteStep::Temporary, written.message()};
    }
    return publish(dir, folder, target, tmp.name, {bytes}, options.mode);
}

common::Result<void, WriteFailure> write_file_atomic_with(const fs::path& path, std::string_view bytes,
                                                          const WriteOptions& options, const SuffixSource& next_suffix) {
    return write_path(path, bytes, options, next_suffix);
}

}  // namespace detail

std::string temporary_name(std::string_view name, std::string_view suffix) {
    return "." + std::string(name) + std::string(kTemporaryMark) + std::string(suffix);
}

bool is_write_temporary(std::string_view name) {
    if (name.size() < 1 + kTemporaryMark.size() + kSuffixLength || name.front() != '.') return false;
    const auto suffix_at = name.size() - kSuffixLength;
    return is_suffix(name.substr(suffix_at)) &&
           name.substr(suffix_at - kTemporaryMark.size(), kTemporaryMark.size()) == kTemporaryMark;
}

void remove_stale_temporaries(const fs::path& target) {
    const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    detail::remove_stale_temporaries_in(dir, target.filename().native());
    ::close(dir);
}

common::Status write_fd_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::Error{os_error_text(errno)};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

common::Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
    return plain_status(write_file_atomic(path, bytes, WriteOptions{mode}));
}

common::Result<void, WriteFailure> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                     const WriteOptions& options) {
    return write_path(path, bytes, options, random_hex6);
}

StagedWrite::StagedWrite(fs::path path, std::string_view head, const WriteOptions& options)
    : m_path(std::move(path)), m_head(head) {
    const auto start = [this, options] { stage(options); };
    try {
        m_thread = std::thread(start);
    } catch (const std::system_error&) {
        start();
    }
}

StagedWrite::~StagedWrite() {
    join();
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlinkat(m_dir, m_tmp.c_str(), 0);
    }
    if (m_dir >= 0) ::close(m_dir);
}

void StagedWrite::join() {
    if (m_thread.joinable()) m_thread.join();
}

void StagedWrite::stage(const WriteOptions& options) {
    m_mode = options.mode;
    auto dir = open_folder(m_path);
    if (!dir) {
        m_failure = dir.release_error();
        return;
    }
    m_dir = *dir;
    auto created = create_temporary(m_dir, m_path.filename().native(), options, random_hex6);
    if (!created) {
        m_failure = created.release_error();
        return;
    }
    m_fd = created->fd;
    m_tmp = std::move(created->name);
    if (auto written = write_parts(m_fd, {m_head}, created->permissions); !written.ok()) {
        m_failure = WriteFailure{WriteStep::Temporary, written.message()};
        return;
    }
    // The head's way to disk starts now; the flush after the tail then
    // waits for little more than the tail.
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

common::Result<void, WriteFailure> StagedWrite::finish(std::string_view tail) {
    join();
    if (m_failure) return std::move(*m_failure);
    if (m_fd < 0) return WriteFailure{WriteStep::Temporary, "already written"};
    const int fd = std::exchange(m_fd, -1);
    if (auto written = write_and_close(fd, {tail}, std::nullopt); !written.ok()) {
        ::unlinkat(m_dir, m_tmp.c_str(), 0);
        return WriteFailure{WriteStep::Temporary, written.message()};
    }
    const auto target = m_path.filename().native();
    // The file replaced is let go after the answer: dropping the last name
    // of a large file frees its pages and blocks, which takes a while.
    const int replaced = ::openat(m_dir, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    auto published = publish(m_dir, folder_of(m_path), target, m_tmp, {m_head, tail}, m_mode);
    if (replaced >= 0) common::after_answer([replaced] { ::close(replaced); });
    return published;
}

}  // namespace state
