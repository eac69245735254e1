#pragma once
// Environment changes that undo themselves, for tests that point the TeX
// lookup (PATH, HOME) or the installer settings somewhere else.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell_env/shell_env.h"

namespace latex_test {

class EnvGuard {
public:
    EnvGuard() : m_login_path(shell_env::captured_login_path()) {}
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        shell_env::set_captured_login_path(m_login_path);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }
    /// Children still find sh, cat and the like while PATH is emptied.
    void children_path(const std::string& path) { shell_env::set_captured_login_path(path); }

private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    std::optional<std::string> m_login_path;
};

}  // namespace latex_test
