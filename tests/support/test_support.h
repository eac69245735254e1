#pragma once
// Small helpers shared by the tests: throw-away folders, files, and a
// line-oriented client for the real executable's "--mcp" mode.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace test_support {

namespace fs = std::filesystem;

/// A fresh folder under the temporary folder, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& rel) const { return m_path / rel; }

private:
    fs::path m_path;
};

/// Environment variables changed for as long as the object lives; each
/// gets back the value it had before the first change.
class ScopedEnv {
public:
    ScopedEnv() = default;
    /// Sets (or with none, removes) one variable.
    ScopedEnv(const std::string& name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

/// Makes every write of bytes to a file fail ("File too large", as a full
/// disk would refuse them) for as long as the object lives, also for root,
/// whom permissions do not stop. Pipes, and so the test's own output, still
/// work.
class ScopedWriteFailure {
public:
    ScopedWriteFailure();
    ~ScopedWriteFailure();
    ScopedWriteFailure(const ScopedWriteFailure&) = delete;
    ScopedWriteFailure& operator=(const ScopedWriteFailure&) = delete;

private:
    unsigned long long m_soft = 0;
    void (*m_old_handler)(int) = nullptr;
};

/// The "structuredContent" of a tool answer; throws when it has none.
const nlohmann::json& structured_of(const nlohmann::json& answer);

/// Writes a file, creating parent folders.
void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

/// What a started program writes to `fd` up to and including its first
/// newline, or all it wrote when it closes the pipe or `timeout` passes.
std::string read_first_line(int fd, std::chrono::milliseconds timeout);

/// A throw-away self-signed certificate for 127.0.0.1 and its key, made
/// with openssl in `dir`; none when openssl fails. Tests trust it through
/// a CA-file setting, never by turning verification off.
struct TestCertificate {
    fs::path cert;
    fs::path key;
};
std::optional<TestCertificate> make_test_certificate(const fs::path& dir);

/// A minimal valid PDF with `pages` pages.
std::string minimal_pdf(int pages = 1);

/// Result of running the executable to its end.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// Runs the real executable with arguments, standard input and environment overrides.
RunResult run_kestrova(const std::vector<std::string>& args, const std::string& input = "",
                       const std::vector<std::pair<std::string, std::string>>& env = {}, int timeout_s = 120);

/// Sends JSON-RPC lines to "--mcp" on a data folder and returns the reply lines.
std::vector<std::string> mcp_exchange(const fs::path& data_dir, const std::vector<std::string>& lines);

/// The JSON-RPC line of one "tools/call" request.
std::string tools_call_line(int id, const std::string& tool, const nlohmann::json& args);

/// One "tools/call" through a fresh "--mcp" process; returns the result value.
nlohmann::json mcp_call(const fs::path& data_dir, const std::string& tool, const nlohmann::json& args);

/// True when the programs of a private keyring session are installed
/// (dbus-run-session, dbus-send, gnome-keyring-daemon and, for `setup`
/// scripts that store items, secret-tool).
bool private_keyring_available();

/// A command that runs `argv` inside a private D-Bus session with its own
/// unlocked gnome-keyring, after the shell `setup` (may be empty). Only
/// `argv` writes to the command's standard output. HOME and XDG_DATA_HOME
/// are set to folders under `home`.
platform::process::Command private_keyring_command(const fs::path& home, const std::vector<std::string>& argv,
                                                   const std::string& setup = "");

/// A running "--mcp" server kept open across requests, for tests that send
/// and then poll (AI jobs run on after their tool has answered). Standard
/// error goes to the test's own. The server ends when the object dies.
class McpSession {
public:
    /// Environment overrides: a value sets, none removes.
    using Env = std::map<std::string, std::optional<std::string>>;

    explicit McpSession(const fs::path& data_dir, Env env = {});
    /// Runs another command that serves MCP on its standard streams (for
    /// example the server inside a private D-Bus session).
    explicit McpSession(platform::process::Command command);
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    void send_line(const std::string& line);
    /// The server's process id.
    int pid() const { return m_child.pid(); }
    /// The next reply line; throws when none comes within the time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// One JSON-RPC request and its whole reply object.
    nlohmann::json request(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    /// One "tools/call"; returns its "result".
    nlohmann::json call(const std::string& tool, const nlohmann::json& args = nlohmann::json::object());

    /// Calls `tool` every `interval` until `done(result)` holds; returns the
    /// last result, or throws after `timeout`.
    nlohmann::json poll(const std::string& tool, const nlohmann::json& args,
                        const std::function<bool(const nlohmann::json&)>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        std::chrono::milliseconds interval = std::chrono::milliseconds(50));

private:
    platform::process::Child m_child;
    std::string m_buffer;
    int m_next_id = 1;
};

}  // namespace test_support
