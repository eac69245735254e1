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

common::Status write_all(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return common::Error{os_error_text(errno)};
    common::Status written;
    if (mode && ::fchmod(fd, *mode) != 0) written = common::Error{os_error_text(errno)};
    if (written.ok()) written = write_fd_all(fd, bytes);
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
    if (auto written = write_all(tmp, bytes, options.mode); !written.ok()) {
        ::unlink(tmp.c_str());
        return WriteFailure{WriteStep::Temporary, written.message()};
    }
    if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
    const std::string rename_error = os_error_text(errno);
    // The rename can fail (for example across some network mounts): fall
    // back to writing the target itself.
    if (auto direct = write_all(path, bytes); !direct.ok())
        return WriteFailure{WriteStep::Replace, direct.message(), rename_error, tmp};
    ::unlink(tmp.c_str());
    return {};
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
    return plain_status(write_through(path, tmp, dump_pretty(value), {}));
}

common::Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    return plain_status(write_file_atomic(path, bytes, WriteOptions{}));
}

common::Result<void, WriteFailure> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                     const WriteOptions& options) {
    if (auto parent = ensure_parent(path); !parent.ok()) return WriteFailure{WriteStep::Temporary, parent.message()};
    const auto tmp = path.parent_path() / (file_name_or(path, "file") + ".tmp_" + random_hex6());
    return write_through(path, tmp, bytes, options);
}

}  // namespace state
