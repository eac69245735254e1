// Placing the verified download: unpacking, the whole-file write of the
// executable, and the tool's own install step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "agy_install/agy_install.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace agy_install {

namespace {

using namespace std::chrono_literals;
namespace proc = platform::process;

constexpr auto kUnpackTimeout = 5min;
constexpr auto kInstallStepPoll = 200ms;
// The limit is compared with whole elapsed seconds, cut down, and with a strict "greater than":
// 44.9 s counts as 44 and lets the step go on, while 45.0 s counts as 45 and ends it.
constexpr long kInstallStepSeconds = 44;  // killed from the 45th second on
constexpr std::size_t kCopyBlockBytes = 1024 * 1024;

common::Error unpack_failure(const std::string& why) { return common::Error{"Could not unpack the download: " + why}; }

// An inode number is unique only within one filesystem, so the device has to match as well.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// tar reads the archive by its name, so the name must still be the file
// whose digest was checked.
common::Status check_archive_unchanged(const VerifiedArchive& archive) {
    struct stat by_name {}, checked {};
    // lstat does not follow links, so a symbolic link put at the archive's name shows up as a link
    // and fails the regular-file test below, even when it points to the checked file.
    if (::lstat(archive.path.c_str(), &by_name) != 0) return unpack_failure(state::os_error_text(errno));
    if (::fstat(archive.fd, &checked) != 0) return unpack_failure(state::os_error_text(errno));
    if (!S_ISREG(by_name.st_mode) || !same_file(by_name, checked))
        return unpack_failure("the archive changed after it was checked");
    return {};
}

// Checks the name against the open descriptor just before tar starts, because tar gets only the
// path. Success here means that tar ended well, not that the entry it wrote is a plain file;
// open_unpacked decides that.
common::Status run_tar(const VerifiedArchive& archive, const fs::path& work_folder) {
    TRY_STATUS(check_archive_unchanged(archive));
    proc::Command cmd = shell_env::command_with_path("tar");
    // Naming the member makes tar extract that entry alone, so other entries in the archive do not
    // land in the work folder. An archive without it makes tar fail.
    cmd.args = {"-xzf", state::path_text(archive.path), "-C", state::path_text(work_folder), "antigravity"};
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    options.timeout = kUnpackTimeout;
    auto ran = proc::run(cmd, options);
    if (!ran.ok()) return unpack_failure(ran.message());
    if (!ran.value().success()) {
        std::string err = state::trim(state::lossy_utf8(ran.value().err));
        // What tar printed wins, even after a timeout. The fixed texts serve only when its error
        // output is blank.
        if (err.empty()) err = ran.value().timed_out ? "tar did not finish" : "tar failed";
        return unpack_failure(err);
    }
    return {};
}

// The unpacked executable, opened only when it is a plain file: an archive
// may hold "antigravity" as a symbolic or hard link to any file of ours.
common::Result<int> open_unpacked(const fs::path& unpacked) {
    struct stat by_name {};
    if (::lstat(unpacked.c_str(), &by_name) != 0) return unpack_failure(state::os_error_text(errno));
    // A link count above 1 means that the same inode has another name, so its bytes could belong
    // to a file that was there before the archive was unpacked.
    if (!S_ISREG(by_name.st_mode) || by_name.st_nlink != 1)
        return unpack_failure("the archive's antigravity is not a plain file");
    // O_NOFOLLOW refuses a link put at the name since the lstat, and the fstat below catches a
    // different regular file put there. On success the caller owns the descriptor and must close
    // it.
    const int fd = ::open(unpacked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return unpack_failure(state::os_error_text(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !same_file(opened, by_name)) {
        ::close(fd);
        return unpack_failure("the archive's antigravity changed while it was opened");
    }
    return fd;
}

// The checked file read through its open descriptor, never again by name.
common::Result<std::string> read_all(int source) {
    std::string bytes;
    std::vector<char> block(kCopyBlockBytes);
    // pread takes its own offset, so the descriptor's file position, left at the end by the
    // download, does not matter. With full reads a 2.5 MiB file is read at 0, 1 MiB and 2 MiB, and
    // an empty read at 2.5 MiB ends the loop. A short read is harmless because the offset moves by
    // what was read.
    for (off_t offset = 0;;) {
        const auto n = ::pread(source, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::Error{state::os_error_text(errno)};
        if (n == 0) return bytes;
        bytes.append(block.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

// The old tool stays whole until the new one replaces it.
common::Status copy_into_place(int source, const fs::path& destination) {
    const auto failed = [&](const std::string& why) {
        return common::Error{"Could not install to " + state::path_text(destination) + ": " + why};
    };
    // The whole executable is in memory before the destination is touched, so a read error leaves
    // the installed tool as it was.
    auto bytes = read_all(source);
    if (!bytes.ok()) return failed(bytes.message());
    if (auto written = state::write_file_atomic(destination, *bytes, state::FileMode::Executable); !written.ok())
        return failed(written.message());
    return {};
}

}  // namespace

common::Status unpack_and_place(const VerifiedArchive& archive, bool is_tar_gz, const fs::path& work_folder,
                                const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    // A bare file name such as "agy" has an empty parent path, which cannot be created as a
    // folder.
    if (parent.empty()) return common::Error{"Invalid install folder"};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return common::Error{"Could not create " + state::path_text(parent) + ": " + state::os_error_text(ec)};

    const fs::path unpacked = work_folder / "antigravity";
    // The steps run inside a lambda so that an early return from one of them leaves only the
    // lambda. The unpacked file is then closed and removed on failure as well as on success.
    const auto placed = [&]() -> common::Status {
        if (!is_tar_gz) return copy_into_place(archive.fd, destination);
        // Clears what an interrupted run may have left under this name. The error code is not
        // looked at, since open_unpacked inspects whatever is there after tar has run.
        fs::remove_all(unpacked, ec);
        TRY_STATUS(run_tar(archive, work_folder));
        const state::UniqueFd source(TRY(open_unpacked(unpacked)));
        return copy_into_place(source.get(), destination);
    }();
    fs::remove_all(unpacked, ec);
    return placed;
}

// Best effort: a failed start, a bad exit code and a timeout are all left unreported, because the
// executable is already in place by now. The calling thread is blocked until the step ends or is
// killed.
void run_agy_install_step(const fs::path& agy) {
    proc::Command cmd = shell_env::command_with_path(state::path_text(agy));
    cmd.args = {"install"};
    cmd.in = proc::Stdio::Null;
    cmd.out = proc::Stdio::Null;
    cmd.err = proc::Stdio::Null;
    auto started = proc::spawn(cmd);
    if (!started.ok()) return;
    proc::Child child = started.release_value();
    // The steady clock does not jump when the system time is changed, so the limit measures real
    // waiting time.
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        if (child.try_wait()) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
        if (elapsed.count() > kInstallStepSeconds) {
            child.kill_group();
            // Waiting after the kill collects the ended child, so it does not stay behind as a
            // zombie.
            child.wait();
            return;
        }
        std::this_thread::sleep_for(kInstallStepPoll);
    }
}

}  // namespace agy_install
