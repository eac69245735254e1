#pragma once
// Fake tool trees for the provider tests: executables and files with chosen
// modification times in a throw-away home folder, and an environment in
// which only that home and the given PATH are searched.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace provider_test {

namespace fs = std::filesystem;

/// Writes a file (parents created) with the given mode.
inline fs::path put_file(const fs::path& path, const std::string& bytes = "#!/bin/sh\n", fs::perms mode = fs::perms(0755)) {
    test_support::write_file(path, bytes);
    fs::permissions(path, mode);
    return path;
}

/// Sets a file's (or a link's own) modification time.
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// HOME set to a fresh folder, PATH to the given text, no login-shell PATH.
class FakeMachine {
public:
    explicit FakeMachine(std::optional<std::string> path = std::string())
        : m_home_env("HOME", m_home.path().string()), m_path_env("PATH", path),
          m_saved_login_path(shell_env::captured_login_path()) {
        shell_env::set_captured_login_path(std::nullopt);
    }
    ~FakeMachine() { shell_env::set_captured_login_path(m_saved_login_path); }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    const fs::path& home() const { return m_home.path(); }
    fs::path operator/(const std::string& rel) const { return m_home.path() / rel; }

private:
    test_support::TempDir m_home;
    test_support::ScopedEnv m_home_env;
    test_support::ScopedEnv m_path_env;
    std::optional<std::string> m_saved_login_path;
};

}  // namespace provider_test
