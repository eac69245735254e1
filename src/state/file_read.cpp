// Whole-file reads, without blocking on a pipe in the file's place.

#include "state/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "state/text.h"

namespace state {

namespace {

// A file opened to be read whole. Without blocking: a pipe swapped in for
// the file must not hang the reader until someone writes to it.
int open_to_read(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// One read, again where a signal cut it short.
ssize_t read_some(int fd, char* into, std::size_t room) {
    for (;;) {
        const auto n = ::read(fd, into, room);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

common::Status read_file_into(const fs::path& path, std::string& out) {
    const int fd = open_to_read(path);
    if (fd < 0) {
        const int e = errno;
        out.clear();
        return common::Error{os_error_text(e), e};
    }
    const auto failed = [&] {
        const int e = errno;
        ::close(fd);
        out.clear();
        return common::Error{os_error_text(e), e};
    };
    // Straight into the string, as long as the file says it is; what it
    // grew by since comes after.
    struct stat st {};
    out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t done = 0;
    while (done < out.size()) {
        const auto n = read_some(fd, out.data() + done, out.size() - done);
        if (n < 0) return failed();
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool whole = done == out.size();
    out.resize(done);
    if (whole) {
        char buf[65536];
        for (;;) {
            const auto n = read_some(fd, buf, sizeof buf);
            if (n < 0) return failed();
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return {};
}

bool file_holds(const fs::path& path, std::string_view bytes) {
    const int fd = open_to_read(path);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes.size();
    // Through a small buffer, compared as it comes: no room for the whole
    // file, and each piece compared while it is at hand.
    char buf[65536];
    std::size_t done = 0;
    while (same) {
        const auto n = read_some(fd, buf, sizeof buf);
        if (n < 0) same = false;
        if (n <= 0) break;
        const auto got = static_cast<std::size_t>(n);
        same = got <= bytes.size() - done && std::memcmp(buf, bytes.data() + done, got) == 0;
        done += got;
    }
    ::close(fd);
    return same && done == bytes.size();
}

common::Result<std::string> read_file(const fs::path& path) {
    std::string out;
    TRY_STATUS(read_file_into(path, out));
    return out;
}

}  // namespace state
