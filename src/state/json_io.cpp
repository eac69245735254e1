#include "state/json_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "state/ids.h"
#include "state/text.h"

namespace state {
namespace {

// `opened`, when given, tells whether the file was opened (and so emptied)
// before the failure.
common::Status write_all(const fs::path& path, std::string_view bytes,
                         std::optional<mode_t> permissions = std::nullopt, bool* opened = nullptr) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (opened) *opened = fd >= 0;
    if (fd < 0) return common::Error{os_error_text(errno)};
    // Set before the first byte lands, so that a private file's text is
    // never readable through a more open temporary sibling.
    if (permissions && ::fchmod(fd, *permissions) != 0) {
        const int e = errno;
        ::close(fd);
        return common::Error{os_error_text(e)};
    }
    auto written = write_fd_all(fd, bytes);
    // The data must be on disk before the rename publishes it, or a crash
    // could leave an empty document in place of the old one.
    if (written.ok() && ::fsync(fd) != 0 && errno != EINVAL) written = common::Error{os_error_text(errno)};
    if (::close(fd) != 0 && written.ok()) written = common::Error{os_error_text(errno)};
    return written;
}

common::Status ensure_parent(const fs::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return common::Error{os_error_text(ec)};
    return {};
}

common::Result<void, WriteFailure> write_through(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                                                 const WriteOptions& options) {
    std::optional<mode_t> permissions;
    struct stat old {};
    if (options.mode == FileMode::KeepExisting && ::stat(path.c_str(), &old) == 0) permissions = old.st_mode & 07777;
    if (auto written = write_all(tmp, bytes, permissions); !written.ok()) {
        ::unlink(tmp.c_str());
        return WriteFailure{WriteStep::Temporary, written.message()};
    }
    if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
    return detail::replace_after_failed_rename(tmp, path, bytes, os_error_text(errno));
}

common::Status plain_status(common::Result<void, WriteFailure> written) {
    if (written.ok()) return {};
    return common::Error{written.release_error().message};
}

std::string file_name_or(const fs::path& path, const char* fallback) {
    const auto name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) return fallback;
    return name;
}

}  // namespace

namespace detail {

common::Result<void, WriteFailure> replace_after_failed_rename(const fs::path& tmp, const fs::path& path,
                                                               std::string_view bytes, std::string rename_error) {
    // The rename can fail (for example across some network mounts): fall
    // back to writing the target itself.
    bool opened = false;
    auto direct = write_all(path, bytes, std::nullopt, &opened);
    if (direct.ok() || !opened) {
        // Done, or the target was never opened and is as it was: the
        // temporary sibling is of no more use.
        ::unlink(tmp.c_str());
        if (direct.ok()) return {};
        return WriteFailure{WriteStep::Replace, direct.message(), std::move(rename_error), std::nullopt};
    }
    // The target may now be cut short; the temporary sibling is the one
    // whole copy left, so it stays and the failure names it.
    return WriteFailure{WriteStep::Replace, direct.message(), std::move(rename_error), tmp};
}

}  // namespace detail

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

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

common::Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Error{os_error_text(errno), errno};
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return common::Error{os_error_text(e), e};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<json> read_json_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return std::nullopt;
    return parse_json(bytes.value());
}

common::Status write_json_atomic(const fs::path& path, const json& value) {
    TRY_STATUS(ensure_parent(path));
    // A unique sibling per write: the window and an agent's MCP server share
    // the data folder, and a shared temporary name would let one writer
    // rename the other's half-written file into place.
    auto tmp = path;
    tmp.replace_extension("tmp_" + random_hex6());
    return plain_status(write_through(path, tmp, dump_pretty(value), WriteOptions{}));
}

common::Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
    return plain_status(write_file_atomic(path, bytes, WriteOptions{mode}));
}

common::Result<void, WriteFailure> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                     const WriteOptions& options) {
    if (auto parent = ensure_parent(path); !parent.ok()) return WriteFailure{WriteStep::Temporary, parent.message()};
    const auto tmp = path.parent_path() / (file_name_or(path, "file") + ".tmp_" + random_hex6());
    return write_through(path, tmp, bytes, options);
}

}  // namespace state
