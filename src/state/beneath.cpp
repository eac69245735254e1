/*
 * Each operation on a relative path first splits it into plain names and, unless that settles the
 * call, opens the root folder as a descriptor and resolves the names from there. Opens go through
 * openat2 where it works and through a walk of single openat calls where it does not. Writing,
 * removing and making folders open the parent folder first, then act on the last name relative to
 * that descriptor, so renaming a folder meanwhile cannot redirect the step. The calls share one
 * process-wide flag saying whether openat2 is worth trying.
 */
#include "state/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "state/ids.h"
#include "state/text.h"

namespace state {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // On a self-move the close would hit the descriptor the object goes on holding, leaving it
    // with a dead number.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

// Cleared once the kernel says it has no openat2 (before Linux 5.6).
std::atomic<bool> g_openat2{true};

using Components = std::vector<std::string>;

common::Error os_error(int e) { return common::Error{os_error_text(e), e}; }
common::Error escapes(int e) { return common::Error{std::string(kPathEscapes), e}; }

// Empty input gives no parts, which callers take as the root itself. Empty names are refused, so
// "/a", "a//b" and "a/" all fail: in "a/" the search resumes at the end of the text and finds an
// empty last part. A NUL is refused because the system calls take C strings and would stop at it.
common::Result<Components> split_rel(std::string_view rel) {
    Components parts;
    if (rel.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = rel.find('/', start);
        const auto part = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return common::Error{"Invalid relative path.", EINVAL};
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string join(const Components& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// O_PATH needs no read permission on the root. Links within the root's own path are followed as
// usual; confinement begins at the descriptor returned here.
common::Result<UniqueFd> open_root(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return UniqueFd(fd);
}

// None when openat2 cannot be used here, so the walk must answer.
std::optional<common::Result<UniqueFd>> open_with_openat2(int dir, const std::string& rel, int flags, mode_t mode) {
    // Relaxed order is enough, as the flag guards no other data: a thread that sees an old value
    // only makes one more failing call.
    if (!g_openat2.load(std::memory_order_relaxed)) return std::nullopt;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // Unlike open, openat2 rejects a nonzero mode with EINVAL when the flags create nothing.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return common::Result<UniqueFd>(UniqueFd(static_cast<int>(fd)));
    const int e = errno;
    if (e == ENOSYS) {
        g_openat2.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    // Some container filters refuse system calls they do not know with EPERM.
    if (e == EPERM) return std::nullopt;
    if (e == EXDEV || e == ELOOP) return common::Result<UniqueFd>(escapes(e));
    return common::Result<UniqueFd>(os_error(e));
}

// One component at a time, no link followed: a link on the way, or at the
// end, is a way out.
common::Result<UniqueFd> open_by_walk(int dir, const Components& parts, int flags, mode_t mode) {
    if (parts.empty()) {
        const int fd = ::openat(dir, ".", flags | O_CLOEXEC, mode);
        if (fd < 0) return os_error(errno);
        return UniqueFd(fd);
    }
    // Owns the folder reached so far, while `at` is the number used for the next step. The
    // caller's `dir` is only borrowed, so it never enters `held`. Assigning the next step closes
    // the previous folder, which is no longer needed by then.
    UniqueFd held;
    int at = dir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(at, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return os_error(errno);
        UniqueFd step(next);
        struct stat st {};
        if (::fstat(next, &st) != 0) return os_error(errno);
        // Tested before the folder check, so that a link is reported as an escape and not as
        // ENOTDIR.
        if (S_ISLNK(st.st_mode)) return escapes(ELOOP);
        if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
        held = std::move(step);
        at = held.get();
    }
    const int fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) return escapes(ELOOP);
        // With O_DIRECTORY a link at the end is refused as "not a directory".
        struct stat st {};
        // The name is looked at again without following it, to tell a link from an ordinary file,
        // since both give ENOTDIR.
        if (e == ENOTDIR && ::fstatat(at, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return escapes(ELOOP);
        return os_error(e);
    }
    UniqueFd opened(fd);
    if (flags & O_PATH) {
        // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
        struct stat st {};
        if (::fstat(fd, &st) != 0) return os_error(errno);
        if (S_ISLNK(st.st_mode)) return escapes(ELOOP);
    }
    return opened;
}

common::Result<UniqueFd> open_at(int dir, const Components& parts, int flags, mode_t mode) {
    // Only an empty optional leads to the walk. A real failure such as ENOENT is a filled optional
    // and is returned as it stands.
    if (auto opened = open_with_openat2(dir, join(parts, parts.size()), flags, mode)) return std::move(*opened);
    return open_by_walk(dir, parts, flags, mode);
}

// The folder of the first `count` components, made when `create` and
// missing. Opened for reading when it can be (the writer lists it for stale
// temporaries), else as a bare path.
common::Result<UniqueFd> open_folder(int root, const Components& parts, std::size_t count, bool create) {
    // A count of 0 leaves this empty, which opens "." and so gives a new descriptor of the root,
    // readable where permissions allow, unlike the O_PATH one passed in.
    const Components wanted(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    auto open_dir = [](int at, const Components& p) {
        auto r = open_at(at, p, O_RDONLY | O_DIRECTORY, 0);
        if (!r.ok() && r.error().code == EACCES) return open_at(at, p, O_PATH | O_DIRECTORY, 0);
        return r;
    };
    auto whole = open_dir(root, wanted);
    // Only a missing name is worth the slower loop; other failures would not be cured by making
    // folders.
    if (whole.ok() || !create || whole.error().code != ENOENT) return whole;
    UniqueFd held;
    int at = root;
    for (const auto& part : wanted) {
        auto next = open_dir(at, Components{part});
        if (!next.ok() && next.error().code == ENOENT) {
            // EEXIST is accepted because another process may have made the folder since the failed
            // open. The open that follows decides whether the name really is a usable folder.
            if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
            next = open_dir(at, Components{part});
        }
        if (!next.ok()) return next.release_error();
        held = next.release_value();
        at = held.get();
    }
    return held;
}

BeneathStat stat_of(const struct stat& st) {
    BeneathStat s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // Whole seconds and nanoseconds are joined: 12 s and 500000000 ns give 12.5.
    if (st.st_mtim.tv_sec >= 0)
        s.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    s.regular = S_ISREG(st.st_mode);
    s.directory = S_ISDIR(st.st_mode);
    return s;
}

}  // namespace

namespace detail {
void use_openat2(bool enabled) { g_openat2.store(enabled, std::memory_order_relaxed); }
}  // namespace detail

common::Result<UniqueFd> open_beneath(const fs::path& root, std::string_view rel, int flags, mode_t mode) {
    const auto parts = TRY(split_rel(rel));
    const auto dir = TRY(open_root(root));
    return open_at(dir.get(), parts, flags, mode);
}

common::Result<BeneathStat> stat_beneath(const fs::path& root, std::string_view rel) {
    // O_PATH reads no content, so files the process may not read can still be described, and a
    // pipe does not block.
    const auto fd = TRY(open_beneath(root, rel, O_PATH));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    return stat_of(st);
}

common::Result<std::string> read_file_beneath(const fs::path& root, std::string_view rel,
                                              std::optional<std::uint64_t> limit) {
    // Opened without blocking: a pipe swapped in for the file must not
    // hang the reader until someone writes to it.
    const auto fd = TRY(open_beneath(root, rel, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
    std::string out;
    // The size is only a hint for the allocation; the loop reads to the end even if the file has
    // grown since.
    if (st.st_size > 0 && (!limit || static_cast<std::uint64_t>(st.st_size) <= *limit))
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    // The limit is checked between reads, so the result can exceed it by up to a buffer. With a
    // limit of 100000 and a longer file, two full reads give 131072 bytes and the loop stops;
    // callers must compare the size with their limit.
    while (!limit || out.size() <= *limit) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

common::Status write_file_atomic_beneath(const fs::path& root, std::string_view rel, std::string_view bytes,
                                         FileMode mode) {
    const auto parts = TRY(split_rel(rel));
    // Must come before the parent is worked out: with no parts, `parts.size() - 1` would wrap
    // round and `parts.back()` would be undefined.
    if (parts.empty()) return os_error(EISDIR);
    const auto dir = TRY(open_root(root));
    // For "a/b/c.txt" this is the folder "a/b", made if missing, and "c.txt" is the name written
    // in it. The descriptor must stay open until the write returns.
    const auto folder = TRY(open_folder(dir.get(), parts, parts.size() - 1, true));
    auto written = detail::write_in_folder(folder.get(), root / join(parts, parts.size() - 1), parts.back(), bytes,
                                           WriteOptions{mode}, random_hex6);
    if (!written.ok()) return common::Error{written.release_error().message};
    return {};
}

common::Status remove_file_beneath(const fs::path& root, std::string_view rel) {
    const auto parts = TRY(split_rel(rel));
    if (parts.empty()) return os_error(EISDIR);
    const auto dir = TRY(open_root(root));
    // Nothing is created here, so a missing parent is reported as ENOENT.
    const auto folder = TRY(open_folder(dir.get(), parts, parts.size() - 1, false));
    // Without AT_REMOVEDIR the call refuses folders, and it removes a link itself rather than its
    // target.
    if (::unlinkat(folder.get(), parts.back().c_str(), 0) != 0) return os_error(errno);
    return {};
}

common::Status make_folder_beneath(const fs::path& root, std::string_view rel, bool must_be_new) {
    const auto parts = TRY(split_rel(rel));
    // The empty path stands for the root, which counts as already existing and is not opened.
    if (parts.empty()) return must_be_new ? common::Status(os_error(EEXIST)) : common::Status();
    const auto dir = TRY(open_root(root));
    const auto folder = TRY(open_folder(dir.get(), parts, parts.size() - 1, true));
    const char* name = parts.back().c_str();
    if (::mkdirat(folder.get(), name, 0777) == 0) return {};
    if (errno != EEXIST || must_be_new) return os_error(errno);
    struct stat st {};
    // Something already has the name, and only a real folder counts as success. The link is not
    // followed, so even one pointing to a folder inside the root is refused.
    if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
    if (S_ISLNK(st.st_mode)) return escapes(ELOOP);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    return {};
}

}  // namespace state
