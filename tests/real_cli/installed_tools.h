#pragma once
// The real provider tools at the versions pinned in tests/real_cli/
// package.json, installed once per version with npm into a cache folder
// outside the source tree.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process/process.h"

namespace real_cli {

namespace fs = std::filesystem;

struct InstalledTools {
    fs::path bin;             // node_modules/.bin of the install
    std::string skip_reason;  // set when the registry could not be reached
    std::string error;        // set when the install failed for another reason
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline fs::path cache_root() {
    if (const char* dir = std::getenv("KESTROVA_REAL_CLI_CACHE"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "kestrova-real-cli";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "kestrova-real-cli";
}

// A name that changes with any pinned version (FNV-1a of the pins).
inline std::string pins_key(const std::string& pins) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : pins) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

inline std::string tail(const std::string& text, std::size_t n = 2000) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

/// Installs (under a lock shared by concurrent test processes) or finds the
/// pinned tools.
inline InstalledTools installed_tools(const fs::path& pins_dir) {
    namespace proc = platform::process;
    InstalledTools result;
    const auto package = slurp(pins_dir / "package.json");
    const auto lock = slurp(pins_dir / "package-lock.json");
    if (package.empty() || lock.empty()) {
        result.error = "no package.json / package-lock.json in " + pins_dir.native();
        return result;
    }
    const auto root = cache_root();
    std::error_code ec;
    fs::create_directories(root, ec);
    const auto dir = root / pins_key(package + '\0' + lock);
    const auto marker = dir / "installed";
    result.bin = dir / "node_modules" / ".bin";

    const int fd = ::open((root / "install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = "cannot open the lock in " + root.native();
        return result;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{fd};
    if (fs::exists(marker, ec)) return result;

    // A registry found unreachable a moment ago by another test process is
    // not asked again: each ask can take the whole fetch timeout.
    const auto unreachable = root / "unreachable";
    if (fs::exists(unreachable, ec) &&
        fs::file_time_type::clock::now() - fs::last_write_time(unreachable, ec) < std::chrono::minutes(10)) {
        result.skip_reason = slurp(unreachable);
        return result;
    }
    proc::Command ping;
    ping.program = "npm";
    ping.args = {"ping", "--fetch-retries=0", "--fetch-timeout=15000", "--cache", (root / "npm-cache").native()};
    proc::RunOptions quick;
    quick.timeout = std::chrono::seconds(60);
    const auto pinged = proc::run(ping, quick);
    if (!pinged.ok()) {
        result.error = "npm could not be started: " + pinged.message();
        return result;
    }
    if (!pinged.value().success()) {
        auto said = pinged.value().err + pinged.value().out;
        said = said.substr(0, said.find("    at "));  // the reason, not npm's stack
        for (auto& c : said)
            if (c == '\n') c = ' ';
        result.skip_reason = "the npm registry cannot be reached, so the real provider tools are not installed (npm ping: " +
                             said.substr(0, 400) + ")";
        std::ofstream(unreachable) << result.skip_reason;
        return result;
    }
    fs::remove(unreachable, ec);

    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    fs::copy_file(pins_dir / "package.json", dir / "package.json", ec);
    fs::copy_file(pins_dir / "package-lock.json", dir / "package-lock.json", ec);
    proc::Command ci;
    ci.program = "npm";
    ci.args = {"ci", "--no-audit", "--no-fund", "--cache", (root / "npm-cache").native()};
    ci.cwd = dir;
    proc::RunOptions slow;
    slow.timeout = std::chrono::minutes(15);
    const auto installed = proc::run(ci, slow);
    if (!installed.ok() || !installed.value().success()) {
        result.error = "npm ci of the pinned tools failed: " +
                       (installed.ok() ? tail(installed.value().err + installed.value().out) : installed.message());
        return result;
    }
    std::ofstream(marker) << "ok\n";
    return result;
}

}  // namespace real_cli
