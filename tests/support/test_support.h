#pragma once
// Small helpers shared by the tests: throw-away folders, files, and a
// line-oriented client for the real executable's "--mcp" mode.

#include <nlohmann/json.hpp>

#include <filesystem>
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

/// One "--mcp" process kept running across calls, for tools whose state
/// lives in the process (a background job started by one call and polled
/// by the next). The process inherits this process's environment plus
/// `env`; it is ended when the session goes out of scope.
class McpSession {
public:
    explicit McpSession(const fs::path& data_dir, const std::vector<std::pair<std::string, std::string>>& env = {});
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    /// One "tools/call"; returns the result value. Throws when no reply
    /// line comes within the bound.
    nlohmann::json call(const std::string& tool, const nlohmann::json& args = nlohmann::json::object(),
                        int timeout_s = 60);
    /// Sends one line (a "\n" is added) without waiting for a reply.
    void send_line(const std::string& line);
    /// The server's process id.
    int pid() const { return m_child.pid(); }

private:
    std::string read_line(int timeout_s);

    platform::process::Child m_child;
    int m_in = -1;
    int m_out = -1;
    int m_next_id = 1;
    std::string m_pending;
};

}  // namespace test_support
