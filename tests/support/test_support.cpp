/*
 * Gives tests their surroundings and drives the real executable. The scoped classes change state
 * of the whole process (environment, file size limit, signal handling) and put it back in their
 * destructors. One-shot calls go from mcp_call() through mcp_exchange() to run_kestrova(), with a
 * new process each time, so only the data folder carries over. McpSession instead keeps one child
 * open on two pipes, writes one JSON message per line and takes the next line as its reply, so
 * requests go strictly one after another.
 */
#include "support/test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process/process.h"
#include "state/ids.h"
#include "state/json_io.h"

namespace test_support {

TempDir::TempDir() {
    m_path = fs::temp_directory_path() / ("vlx_test_" + state::uuid_v4());
    fs::create_directories(m_path);
    // Resolving links needs the folder to exist, so this comes after its creation.
    m_path = fs::canonical(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder, which would block the removal. Only
    // the top folder is repaired, and errors land in `ec` so that the destructor does not throw.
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
    // Copied at once, because changing the variable can invalidate `old`. Every change adds an
    // entry: with A=1, setting 2 and then 3 saves 1 and 2, and the destructor puts back 2, then 1.
    // No value means the variable was not set, which differs from being empty.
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
    // Only the soft limit is lowered. The hard limit stays, since an unprivileged process could
    // not raise it again. The limit holds for all threads and is inherited by programs started
    // meanwhile.
    m_soft = limit.rlim_cur;
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

ScopedWriteFailure::~ScopedWriteFailure() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limit goes back before the signal handler; the other way round, a write in between could
    // end the process.
    limit.rlim_cur = m_soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, m_old_handler);
}

// The result refers into `answer`, which must outlive it; copy the value when the answer is a
// temporary.
const nlohmann::json& structured_of(const nlohmann::json& answer) { return answer.at("structuredContent"); }

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A file that is missing and one that is empty both give an empty string.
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
    // The key is left unencrypted so that nothing asks for a passphrase. Clients check an IP
    // address against the subjectAltName entry, so the common name alone would not do.
    cmd.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key.string(), "-out", made.cert.string(),
                "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto ran = platform::process::run(cmd, options);
    if (!ran.ok() || !ran.value().success()) return std::nullopt;
    return made;
}

// Object 1 is the catalog, object 2 the page tree, and the pages follow from 3, so objs[i] is
// object i + 1. Two pages give the kids "3 0 R 4 0 R", a count of 2 and a size of 5, as the table
// also counts the free entry 0.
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
        // Offsets count bytes from the start of the file and must be taken before the object is
        // added. The header line has 9 bytes, so object 1 starts at 9.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const auto xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes, including the space before the newline;
        // object 1 gives "0000000009 00000 n ".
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
    // Only a failed run throws; a nonzero exit code is returned for the test to judge.
    if (!r.ok()) throw std::runtime_error("could not start kestrova: " + r.message());
    return {r->exit_code, r->out, r->err};
}

std::vector<std::string> mcp_exchange(const fs::path& data_dir, const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    const auto r = run_kestrova({"--mcp", "--data-dir", data_dir.string()}, input);
    std::vector<std::string> out;
    std::istringstream ss(r.out);
    // The last line counts even without a newline. The exit code and standard error are dropped
    // here.
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

std::string tools_call_line(int id, const std::string& tool, const nlohmann::json& args) {
    // dump() without an indent escapes newlines inside strings, so the message stays on one line,
    // as the protocol's framing needs.
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

nlohmann::json mcp_call(const fs::path& data_dir, const std::string& tool, const nlohmann::json& args) {
    const auto lines = mcp_exchange(data_dir, {tools_call_line(1, tool, args)});
    if (lines.size() != 1) throw std::runtime_error("expected one reply line");
    // An error reply has no "result", so at() throws for it.
    return nlohmann::json::parse(lines[0]).at("result");
}

bool private_keyring_available() {
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        platform::process::Command c;
        c.program = program;
        if (!platform::process::find_program(c)) return false;
    }
    return true;
}

platform::process::Command private_keyring_command(const fs::path& home, const std::vector<std::string>& argv,
                                                   const std::string& setup) {
    // The session's daemons write to standard output; only `argv` may, so
    // the session runs with its output closed and `argv` gets it back.
    // gnome-keyring-daemon returns before it owns its bus name: waiting for
    // it keeps a second daemon from being started on demand.
    const std::string inner =
        "printf pw | gnome-keyring-daemon --unlock --components=secrets || exit 1\n"
        "i=0\n"
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; do\n"
        "  i=$((i+1)); [ $i -gt 400 ] && exit 1; sleep 0.05\n"
        "done\n" +
        setup + "\nexec \"$@\" >&3 3>&-\n";
    // The wait loop in `inner` sleeps at most 400 times 0.05 s, about 20 seconds, and then exits
    // with 1. `setup` is pasted in as shell text, so an exit in it keeps `argv` from running.
    platform::process::Command c;
    c.program = "sh";
    // Descriptor 3 holds the real output while the session writes to /dev/null; `inner` hands it
    // to `argv` and closes the spare. The script travels in an environment variable and `argv` as
    // positional parameters, so their spaces and quotes survive. The last "sh" only fills $0.
    c.args = {"-c", "exec 3>&1 >/dev/null; exec dbus-run-session -- sh -c \"$KV_KEYRING_INNER\" sh \"$@\"", "sh"};
    c.args.insert(c.args.end(), argv.begin(), argv.end());
    fs::create_directories(home);
    // The entries without a value keep the caller's own session bus and runtime folder out of the
    // private session.
    c.env = {{"KV_KEYRING_INNER", inner},
             {"HOME", home.native()},
             {"XDG_DATA_HOME", (home / "data").native()},
             {"XDG_RUNTIME_DIR", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    return c;
}

namespace {
platform::process::Command mcp_command(const fs::path& data_dir, McpSession::Env env) {
    platform::process::Command cmd;
    cmd.program = KESTROVA_EXE;
    cmd.args = {"--mcp", "--data-dir", data_dir.native()};
    cmd.env = std::move(env);
    return cmd;
}
}  // namespace

McpSession::McpSession(const fs::path& data_dir, Env env) : McpSession(mcp_command(data_dir, std::move(env))) {}

McpSession::McpSession(platform::process::Command command) {
    // A server that died must fail the test, not end it by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Replaces whatever streams the given command had set, since send_line() and read_line() need
    // both pipes.
    command.in = platform::process::Stdio::Pipe;
    command.out = platform::process::Stdio::Pipe;
    command.err = platform::process::Stdio::Inherit;
    auto started = platform::process::spawn(command);
    if (!started.ok()) throw std::runtime_error("could not start the MCP server: " + started.message());
    m_child = started.release_value();
}

McpSession::~McpSession() {
    // End of input ends the server; a server that does not stop is killed.
    m_child.close_stdin();
    // Allows about 2 seconds, 100 checks 20 ms apart, for an orderly end.
    for (int i = 0; i < 100; ++i) {
        if (m_child.try_wait()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_child.kill_group();
    m_child.wait();
}

// A read takes up to 256 bytes, so the result can run on past the newline. Those bytes are gone
// from the pipe, and the caller has to cut the line itself.
std::string read_first_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        // Waits in slices of 200 ms so that the deadline is checked again; the call can overrun it
        // by about one slice.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line;
}

void McpSession::send_line(const std::string& line) {
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        // A pipe may take only part of the data, so the loop goes on from `done`. A server that is
        // gone shows up as an error here and throws.
        const auto n = ::write(m_child.stdin_fd(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("could not write to the MCP server");
        done += static_cast<std::size_t>(n);
    }
}

std::string McpSession::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the clock and the pipe, because one read can bring several lines:
        // "a\nb" returns "a" and leaves "b" for the next call.
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            auto line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        // Worked out anew each round, so a server that trickles bytes without a newline cannot
        // stretch the time limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no reply from the MCP server in time");
        pollfd p{m_child.stdout_fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[65536];
        const auto n = ::read(m_child.stdout_fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the MCP server closed its output");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

nlohmann::json McpSession::request(const std::string& method, const nlohmann::json& params) {
    const int id = m_next_id++;
    send_line(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    auto reply = nlohmann::json::parse(read_line());
    // The next line must be this request's reply; a notification, which has no id, also throws. An
    // error reply with the right id is returned as it is.
    if (reply.value("id", -1) != id) throw std::runtime_error("reply for another request: " + reply.dump());
    return reply;
}

nlohmann::json McpSession::call(const std::string& tool, const nlohmann::json& args) {
    const int id = m_next_id++;
    send_line(tools_call_line(id, tool, args));
    auto reply = nlohmann::json::parse(read_line());
    // Stricter than request(): a protocol error throws too, because it carries no "result".
    if (reply.value("id", -1) != id || !reply.contains("result")) throw std::runtime_error("unexpected reply: " + reply.dump());
    return reply["result"];
}

nlohmann::json McpSession::poll(const std::string& tool, const nlohmann::json& args,
                                const std::function<bool(const nlohmann::json&)>& done,
                                std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto result = call(tool, args);
        // Checked before the deadline, so at least one call is made and a late success still
        // counts. A single call may wait for its reply as long as read_line() allows, beyond
        // `timeout`.
        if (done(result)) return result;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gave up polling " + tool + ": " + result.dump());
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace test_support
