#pragma once
// Drives the real program in a window: a private Xvfb display, a
// WebKitWebDriver process and one WebDriver session on it.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/process/process.h"

namespace window_test {

namespace fs = std::filesystem;

/// An update manifest address on loopback where nothing answers, so the
/// page's own update check never leaves the machine.
inline constexpr const char* kNoUpdateServer = "http://127.0.0.1:9/manifest.json";

/// An X server of our own on a free display number.
class Display {
public:
    Display();
    ~Display();
    const std::string& name() const { return m_name; }  // ":N"
    bool ok() const { return m_ok; }

private:
    std::string m_name;
    platform::process::Child m_child;
    bool m_ok = false;
};

/// One WebKitWebDriver with one session on the program.
class Session {
public:
    /// `env` is added to the driver's environment (and so the program's).
    Session(const Display& display, const fs::path& data_dir, const fs::path& home,
            const std::map<std::string, std::string>& env = {});
    ~Session();

    bool ok() const { return !m_id.empty() && m_error.empty(); }
    const std::string& error() const { return m_error; }

    /// Runs `body` as the body of an async function in the page and answers
    /// {"ok": value} or {"error": text}.
    nlohmann::json run(const std::string& body);
    /// Asks WebDriver to load `url` in the window; answers the address the
    /// window shows afterwards.
    std::string navigate(const std::string& url);
    /// A PNG of the window, saved at `path`; false when none was taken.
    bool screenshot(const fs::path& path);

private:
    nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body);

    int m_port = 0;
    std::string m_id;
    std::string m_error;
    platform::process::Child m_driver;
};

/// Polls `done` until it holds or about `seconds` pass.
bool eventually(const std::function<bool()>& done, int seconds);

}  // namespace window_test
