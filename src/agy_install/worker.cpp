// The install run: manifest, resumable download into a private, locked
// part file, digest check, placing and the tool's own install step.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "agy_install/progress.h"
#include "platform/http/http.h"
#include "state/state.h"

namespace agy_install {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

constexpr auto kConnectTimeout = 20s;
// Bounds each wait for an answer or for more of a body, not a whole download.
constexpr auto kReadTimeout = 30s;
// Counts attempts in a row that added nothing to the file. One that adds even a byte sets the
// count back to zero, so a slow but growing download is not given up.
constexpr int kMaxAttemptsWithoutGrowth = 8;
constexpr auto kRetryPause = 1s;
constexpr std::size_t kChunkBytes = 128 * 1024;
constexpr std::size_t kDigestBlockBytes = 1024 * 1024;

const char* const kBadManifest = "The release information from Google is not in the expected format";
const char* const kChecksumMismatch =
    "The downloaded file failed Google's checksum, so it was not installed. Please try again";

std::string text(const fs::path& p) { return state::path_text(p); }

http::Request base_request(const std::string& url, const InstallSettings& settings) {
    http::Request r;
    r.url = url;
    // Redirects too must stay on https: the digest comes over the same road.
    r.https_only = true;
    r.ca_file = settings.ca_file;
    r.connect_timeout = kConnectTimeout;
    r.timeout = kReadTimeout;
    return r;
}

// The checks run from the outside in: transport, HTTP status, JSON, then the fields. A manifest
// that gets through has a version fit for a file name, a full digest and an https address, and
// install relies on all three.
common::Result<AgyReleaseManifest> fetch_manifest(const InstallSettings& settings) {
    const std::string prefix = "Could not reach Google's download server: ";
    auto request = base_request(settings.manifest_base + "/" + std::string(platform_key()) + ".json", settings);
    // This body is held in memory as a whole, so it is capped at 1 MiB. The archive is streamed to
    // disk instead.
    request.max_body_bytes = 1024 * 1024;
    auto response = http::send(request);
    if (!response.ok()) return common::Error{prefix + response.message()};
    const long status = response.value().status;
    if (status >= 400 && status <= 599) return common::Error{prefix + "HTTP status " + std::to_string(status)};
    const auto document = state::parse_json(response.value().body);
    if (!document) return common::Error{prefix + "the answer is not a JSON document"};
    const auto manifest = read_release_manifest(*document);
    if (!is_usable_release_manifest(manifest)) return common::Error{kBadManifest};
    return manifest;
}

// The work folder is made private (0700, ours, not a link), so the archive
// that was verified cannot be swapped before it is unpacked.
common::Status make_private_folder(const fs::path& folder) {
    const auto failed = [&](const std::string& why) { return common::Error{"Could not create " + text(folder) + ": " + why}; };
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return failed(state::os_error_text(ec));
    // An existing folder is normal, since it stays between runs and may hold a part file to
    // resume. mkdir leaves such a folder's owner and mode alone, so both are checked below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(state::os_error_text(errno));
    // The owner test and the mode change go through this descriptor, so they apply to one and the
    // same folder even if the name is changed meanwhile. A link or a plain file at the name fails
    // to open.
    state::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return failed(state::os_error_text(errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return failed(state::os_error_text(errno));
    if (st.st_uid != ::geteuid()) return failed("the folder belongs to another user");
    // The mask picks out the group and other bits: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no change.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return failed(state::os_error_text(errno));
    return {};
}

// The part file, opened once for the whole run and locked, so a second
// process (a window and an MCP server on one data folder) cannot write
// into the same file.
common::Status open_part_file(const fs::path& part, const std::string& version, int& fd_out) {
    // There is no O_TRUNC because bytes from an earlier run are what the download resumes from.
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return common::Error{"Could not write " + text(part) + ": " + state::os_error_text(errno)};
    // Handed out before the checks below, so the caller can close the descriptor even when this
    // function returns an error.
    fd_out = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return common::Error{"Could not write " + text(part) + ": " + state::os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return common::Error{"Could not write " + text(part) + ": not a regular file"};
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the worker. The lock
    // lasts as long as the open file does, so closing the descriptor or ending the process
    // releases it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return common::Error{"Another Kestrova process is already downloading agy " + version +
                                 "; try again when it has finished"};
        return common::Error{"Could not write " + text(part) + ": " + state::os_error_text(errno)};
    }
    return {};
}

std::optional<std::uint64_t> file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads from offset 0 whatever position the writes left behind. install passes the descriptor it
// downloaded into, so the digest covers the bytes of that very file and not of one found again by
// name.
common::Result<std::string> sha512_fd_hex(int fd) {
    state::Sha512Stream digest;
    std::vector<char> block(kDigestBlockBytes);
    for (off_t offset = 0;;) {
        const auto n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::Error{state::os_error_text(errno)};
        if (n == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    return digest.finish_hex();
}

enum class AttemptEnd { Complete, Failed };

// One ranged GET that appends to, or restarts, the part file.
class Download {
public:
    // Keeps references to the first three arguments and only borrows the descriptor, so all four
    // must stay valid until run returns.
    Download(const AgyReleaseManifest& manifest, const InstallSettings& settings, const fs::path& part, int fd)
        : m_manifest(manifest), m_settings(settings), m_part(part), m_fd(fd) {}

    /// The download loop: complete, cancelled, or "The download kept failing".
    common::Status run() {
        int attempts_without_growth = 0;
        std::string last_failure;
        for (;;) {
            // After eight fruitless attempts in a row, each followed by the pause, the ninth round
            // stops here and reports the latest cause.
            if (attempts_without_growth >= kMaxAttemptsWithoutGrowth)
                return common::Error{"The download kept failing: " + last_failure};
            if (progress::cancel_requested()) return common::Error{"The download was cancelled"};
            // The resume point is the file's real size, not a counter, so bytes saved by a broken
            // attempt or an earlier run count. A size that cannot be read is taken as 0, which
            // asks for the whole file.
            const std::uint64_t before = file_size(m_fd).value_or(0);
            if (attempt(before) == AttemptEnd::Complete) return {};
            last_failure = m_failure;
            const auto after = file_size(m_fd);
            // Growth is measured against the size before the attempt. If 5000 bytes were there,
            // the server sent the whole file afresh and the line dropped at 3000, that counts as
            // no growth, though the next attempt resumes at 3000.
            if (after && *after > before) attempts_without_growth = 0;
            else ++attempts_without_growth;
            std::this_thread::sleep_for(kRetryPause);
        }
    }

private:
    AttemptEnd fail(std::string why) {
        m_failure = std::move(why);
        return AttemptEnd::Failed;
    }

    AttemptEnd attempt(std::uint64_t offset) {
        auto request = base_request(m_manifest.url, m_settings);
        // With 300 bytes on disk this asks for "bytes=300-", everything from the 301st byte on. An
        // empty file sends no range.
        if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        // The handlers report back through these members, and the object is used again for each
        // attempt, so what the last one left must be cleared first.
        m_failure.clear();
        m_already_complete = false;
        m_received = 0;
        m_total = 0;
        http::StreamHandlers handlers;
        handlers.chunk_bytes = kChunkBytes;
        handlers.on_start = [&](const http::StreamStart& start) { return begin_body(start, offset); };
        handlers.on_data = [&](std::string_view bytes) { return save(bytes); };
        auto ended = http::stream(request, handlers);
        if (!ended.ok()) return fail(ended.message());
        // The order of these tests matters. A handler that returns false also stops the stream, so
        // a full file and a recorded failure must be looked for before "stopped" is read as a
        // cancel.
        if (m_already_complete) return AttemptEnd::Complete;
        if (!m_failure.empty()) return AttemptEnd::Failed;
        if (ended.value().stopped) return fail("The download was cancelled");
        // A total of 0 means that the length was not given. The end of the body then counts as
        // complete, and the digest check in install has to catch a short file.
        if (m_total != 0 && m_received < m_total) return fail("The connection was interrupted");
        return AttemptEnd::Complete;
    }

    bool begin_body(const http::StreamStart& start, std::uint64_t offset) {
        // A range that starts at the end of the file cannot be served: with all 1000 bytes on
        // disk, "bytes=1000-" gets 416. The file is then taken as complete, and the digest decides
        // whether its bytes are right.
        if (start.status == 416) {
            m_already_complete = true;
            return false;
        }
        if (start.status < 200 || start.status > 299) {
            fail("HTTP " + std::to_string(start.status));
            return false;
        }
        // Only 206 continues at the offset. Another success status brings the whole file from its
        // start, so the old bytes are cut off before the new ones are written.
        std::uint64_t base = 0;
        if (start.status == 206) {
            base = offset;
        } else if (::ftruncate(m_fd, 0) != 0) {
            fail("Could not write " + text(m_part) + ": " + state::os_error_text(errno));
            return false;
        }
        // Writing goes on from the file position, which ftruncate does not move. Without this seek
        // a restart could write past the new end and leave a gap of zeros before the data.
        if (::lseek(m_fd, static_cast<off_t>(base), SEEK_SET) < 0) {
            fail("Could not write " + text(m_part) + ": " + state::os_error_text(errno));
            return false;
        }
        m_received = base;
        // The length covers this body only, so the part already on disk is added: 600 bytes held
        // and 400 to come give a total of 1000.
        m_total = start.length ? base + *start.length : 0;
        progress::update([&](AgyInstallStatus& s) {
            s.phase = "downloading";
            s.received = m_received;
            s.total = m_total;
        });
        return true;
    }

    bool save(std::string_view bytes) {
        // Returning false without recording a failure is how attempt recognises a cancel. The
        // bytes in hand are not written, but those saved before stay for a later resume.
        if (progress::cancel_requested()) return false;
        if (auto written = state::write_fd_all(m_fd, bytes); !written.ok()) {
            fail("Could not save the download: " + written.message());
            return false;
        }
        m_received += bytes.size();
        progress::update([&](AgyInstallStatus& s) { s.received = m_received; });
        return true;
    }

    const AgyReleaseManifest& m_manifest;
    const InstallSettings& m_settings;
    const fs::path& m_part;
    int m_fd;
    std::string m_failure;
    bool m_already_complete = false;
    std::uint64_t m_received = 0;
    std::uint64_t m_total = 0;
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The steps depend on their order: the folder is made private before the part file is opened in
// it, the lock is taken before the first write, and nothing is unpacked or placed until the digest
// matches.
common::Status install(const fs::path& work_folder) {
    if (platform_key().empty()) return common::Error{"agy is not offered for this processor"};
    const InstallSettings settings = install_settings();
    const AgyReleaseManifest manifest = TRY(fetch_manifest(settings));
    TRY_STATUS(make_private_folder(work_folder));

    // With version and platform in the name, a resumed download does not continue the file of
    // another version.
    const fs::path part = work_folder / ("agy-" + manifest.version + "-" + std::string(platform_key()) + ".part");
    int raw_fd = -1;
    const auto opened = open_part_file(part, manifest.version, raw_fd);
    // Takes ownership before the result is tested, so a descriptor opened by a failed call is
    // closed too. It lives to the end of the function, which keeps the lock through checking and
    // placing.
    const state::UniqueFd fd(raw_fd);
    TRY_STATUS(opened);

    TRY_STATUS(Download(manifest, settings, part, fd.get()).run());
    set_phase_installing();

    const std::string digest = TRY(sha512_fd_hex(fd.get()));
    std::error_code ec;
    if (digest != manifest.sha512) {
        // A bad file must go: if it were kept at full length, the next run would ask for a range
        // past its end, get 416 and fail the same check again.
        fs::remove(part, ec);
        return common::Error{kChecksumMismatch};
    }
    const auto destination = default_agy_path();
    if (!destination) return common::Error{"No home folder to install agy into"};
    const auto placed = unpack_and_place(VerifiedArchive{part, fd.get()}, ends_with(manifest.url, ".tar.gz"),
                                         work_folder, *destination);
    // Removed whether or not placing worked, so a new try after a failed placing downloads from
    // the start.
    fs::remove(part, ec);
    TRY_STATUS(placed);
    run_agy_install_step(*destination);
    return {};
}

}  // namespace

common::Result<std::string> sha512_file_hex(const fs::path& path) {
    const state::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return common::Error{state::os_error_text(errno)};
    return sha512_fd_hex(fd.get());
}

// Body of the detached worker thread; its outcome goes only into the status record. The cancel
// flag is looked at only after a failure, so a cancel that comes too late to stop the run still
// ends as "done".
void run_install_thread(const fs::path& work_folder) {
    const auto outcome = install(work_folder);
    progress::update([&](AgyInstallStatus& s) {
        if (outcome.ok()) {
            s.phase = "done";
        } else if (progress::cancel_requested()) {
            // The cause is dropped: the user asked for the stop.
            s.phase = "cancelled";
        } else {
            s.phase = "error";
            s.error = outcome.message();
        }
    });
}

}  // namespace agy_install
