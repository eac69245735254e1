#include "support/test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process/process.h"
#include "state/ids.h"
#include "state/json_io.h"

namespace test_support {

TempDir::TempDir() {
    m_path = fs::temp_directory_path() / ("vlx_test_" + state::uuid_v4());
    fs::create_directories(m_path);
    m_path = fs::canonical(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) {
    if (value) set(name, *value);
    else unset(name);
}

ScopedEnv::~ScopedEnv() {
    // In reverse, so a variable changed twice ends with its first saved value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
}

ScopedWriteFailure::ScopedWriteFailure() {
    // Past the limit a write gives EFBIG, and SIGXFSZ, which would end us.
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_soft = limit.rlim_cur;
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

ScopedWriteFailure::~ScopedWriteFailure() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, m_old_handler);
}

const nlohmann::json& structured_of(const nlohmann::json& answer) { return answer.at("structuredContent"); }

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::optional<TestCertificate> make_test_certificate(const fs::path& dir) {
    TestCertificate made{dir / "cert.pem", dir / "key.pem"};
    platform::process::Command cmd;
    cmd.program = "openssl";
    cmd.env["PATH"] = "/usr/bin:/bin";
    cmd.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key.string(), "-out", made.cert.string(),
                "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto ran = platform::process::run(cmd, options);
    if (!ran.ok() || !ran.value().success()) return std::nullopt;
    return made;
}

std::string minimal_pdf(int pages) {
    std::vector<std::string> objs;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const auto xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

RunResult run_kestrova(const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& env, int timeout_s) {
    platform::process::Command cmd;
    cmd.program = KESTROVA_EXE;
    cmd.args = args;
    cmd.in = platform::process::Stdio::Pipe;
    cmd.stdin_data = input;
    for (const auto& [k, v] : env) cmd.env[k] = v;
    platform::process::RunOptions opts;
    opts.timeout = std::chrono::seconds(timeout_s);
    auto r = platform::process::run(cmd, opts);
    if (!r.ok()) throw std::runtime_error("could not start kestrova: " + r.message());
    return {r->exit_code, r->out, r->err};
}

std::vector<std::string> mcp_exchange(const fs::path& data_dir, const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    const auto r = run_kestrova({"--mcp", "--data-dir", data_dir.string()}, input);
    std::vector<std::string> out;
    std::istringstream ss(r.out);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

std::string tools_call_line(int id, const std::string& tool, const nlohmann::json& args) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

nlohmann::json mcp_call(const fs::path& data_dir, const std::string& tool, const nlohmann::json& args) {
    const auto lines = mcp_exchange(data_dir, {tools_call_line(1, tool, args)});
    if (lines.size() != 1) throw std::runtime_error("expected one reply line");
    return nlohmann::json::parse(lines[0]).at("result");
}

McpSession::McpSession(const fs::path& data_dir, const std::vector<std::pair<std::string, std::string>>& env) {
    // A server that died must fail the test, not end it by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    platform::process::Command cmd;
    cmd.program = KESTROVA_EXE;
    cmd.args = {"--mcp", "--data-dir", data_dir.string()};
    for (const auto& [k, v] : env) cmd.env[k] = v;
    cmd.in = platform::process::Stdio::Pipe;
    cmd.out = platform::process::Stdio::Pipe;
    cmd.err = platform::process::Stdio::Inherit;
    auto started = platform::process::spawn(cmd);
    if (!started.ok()) throw std::runtime_error("could not start kestrova: " + started.message());
    m_child = started.release_value();
    m_in = m_child.take_stdin();
    m_out = m_child.take_stdout();
}

McpSession::~McpSession() {
    if (m_in >= 0) ::close(m_in);
    // The server ends at the end of its input; the child's own destructor
    // kills and reaps one that has not ended within 5 s.
    for (int i = 0; i < 100 && !m_child.try_wait(); ++i) ::usleep(50 * 1000);
    if (m_out >= 0) ::close(m_out);
}

std::string McpSession::read_line(int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        if (const auto nl = m_pending.find('\n'); nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no reply from kestrova --mcp within the bound");
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const auto n = ::read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("kestrova --mcp closed its output");
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

void McpSession::send_line(const std::string& line) {
    if (!state::write_fd_all(m_in, line + "\n").ok()) throw std::runtime_error("could not write to kestrova --mcp");
}

nlohmann::json McpSession::call(const std::string& tool, const nlohmann::json& args, int timeout_s) {
    const int id = m_next_id++;
    if (!state::write_fd_all(m_in, tools_call_line(id, tool, args) + "\n").ok())
        throw std::runtime_error("could not write to kestrova --mcp");
    const auto reply = nlohmann::json::parse(read_line(timeout_s));
    if (reply.value("id", -1) != id) throw std::runtime_error("reply to another request: " + reply.dump());
    return reply.at("result");
}

}  // namespace test_support
