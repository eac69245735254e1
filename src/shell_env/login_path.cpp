/*
 * Works out the PATH given to child programs, by merging the process's own PATH, the one a login
 * shell reports and a set of usual install folders. capture_login_shell_path runs the shell once
 * and stores its answer behind a mutex; extended_path reads that answer on each call, so commands
 * built before the capture finishes simply lack those entries. command_with_path is where the
 * merged result reaches a command.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "shell_env/shell_env.h"
#include "state/paths.h"
#include "state/text.h"

namespace shell_env {
namespace fs = std::filesystem;
namespace {

// Shell startup files may print text of their own, so the markers fence off the PATH within the
// output.
constexpr const char* kBegin = "__KESTROVA_PATH_BEGIN__";
constexpr const char* kEnd = "__KESTROVA_PATH_END__";

// Guards g_captured, which the capture may set on one thread while another builds a command.
std::mutex g_path_mutex;
std::optional<std::string> g_captured;

// One-message channel between the pipe reader and the waiting capture.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> message;
};

// Unset, blank and non-UTF-8 values all count as absent, so callers need a single fallback.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !state::is_valid_utf8(v) || state::is_blank(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string login_shell() {
    if (auto s = env_text("SHELL")) return *s;
    // The passwd record lives in static storage; returning std::string copies the shell's path out
    // of it.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
    return "/bin/sh";
}

std::optional<std::string> captured_login_path() {
    std::lock_guard lock(g_path_mutex);
    return g_captured;
}

void set_captured_login_path(std::optional<std::string> path) {
    std::lock_guard lock(g_path_mutex);
    g_captured = std::move(path);
}

void capture_login_shell_path() {
    // Any TERM value, even an empty one, skips the capture. A process started from a terminal
    // normally inherits the shell's PATH already.
    if (std::getenv("TERM")) return;
    platform::process::Command cmd;
    cmd.program = login_shell();
    // The flags make it a login and an interactive shell, so both kinds of startup file can
    // contribute. The quotes around $PATH keep folders with spaces in one argument.
    cmd.args = {"-l", "-i", "-c", std::string("printf '%s%s%s' ") + kBegin + " \"$PATH\" " + kEnd};
    cmd.in = platform::process::Stdio::Null;
    cmd.out = platform::process::Stdio::Pipe;
    cmd.err = platform::process::Stdio::Null;
    auto started = platform::process::spawn(cmd);
    if (!started.ok()) return;
    auto child = started.release_value();

    // Shared ownership, because the detached reader can outlive this function after a timeout.
    auto channel = std::make_shared<Channel>();
    const int fd = child.take_stdout();
    // The reader owns the pipe; a background process of the shell may hold
    // it open past the bound, so the reader is detached, not joined.
    std::thread([fd, channel] {
        std::string bytes;
        char buf[4096];
        for (;;) {
            const auto n = ::read(fd, buf, sizeof buf);
            // A signal that interrupts the read is not the end of the output; other errors and end
            // of file leave the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        std::lock_guard lock(channel->mutex);
        // Sent only once the pipe reaches its end. If something holds the pipe open past the
        // bound, the output counts as absent even when both markers were already written.
        channel->message = state::lossy_utf8(bytes);
        channel->cv.notify_all();
    }).detach();

    std::string output;
    {
        std::unique_lock lock(channel->mutex);
        // The predicate covers a message that arrived before the wait began as well as spurious
        // wake-ups. On timeout the output stays empty.
        if (channel->cv.wait_for(lock, std::chrono::seconds(4), [&] { return channel->message.has_value(); }))
            output = *channel->message;
    }
    // Killing before waiting keeps a shell that is still running at the bound from blocking here;
    // wait() then collects its exit status.
    child.kill_group();
    child.wait();

    // The last begin marker counts, so an earlier echo of the command is passed over. If a marker
    // is missing or the text between is blank, the function returns and the previously captured
    // value stays.
    const auto begin = output.rfind(kBegin);
    if (begin == std::string::npos) return;
    const auto rest = output.substr(begin + std::string(kBegin).size());
    const auto end = rest.find(kEnd);
    if (end == std::string::npos) return;
    auto path = state::trim(rest.substr(0, end));
    if (path.empty()) return;
    set_captured_login_path(std::move(path));
}

void capture_path_thread() { capture_login_shell_path(); }

// Turns a folder name into numbers that compare part by part: "v20.11.1" gives {20, 11, 1} and
// "v9.0.0" gives {9, 0, 0}, so 20 ranks above 9, which a text comparison would reverse. A part
// that is not a plain number counts as 0, so "v18.0.0-rc" gives {18, 0, 0}. An unusable name gives
// {0}.
std::vector<std::uint32_t> node_version_key(const fs::path& path) {
    std::string name;
    const auto last = path.filename().native();
    if (state::is_valid_utf8(last) && last != "." && last != "..") name = last;
    std::size_t i = 0;
    while (i < name.size() && name[i] == 'v') ++i;
    name = name.substr(i);
    std::vector<std::uint32_t> key;
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        auto part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::uint32_t value = 0;
        std::string digits = !part.empty() && part[0] == '+' ? part.substr(1) : part;
        // At most ten digits, so stoull cannot overflow; a value above 4294967295 still becomes 0
        // below.
        bool okay = !digits.empty() && digits.size() <= 10 &&
                    std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (okay) {
            const auto v = std::stoull(digits);
            if (v <= 0xFFFFFFFFull) value = static_cast<std::uint32_t>(v);
        }
        key.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return key;
}

std::optional<std::string> extended_path() {
    std::vector<std::string> entries;
    // Empty pieces are kept here, so "/a::/b" yields three entries; the loop over all entries
    // drops the empty one.
    auto add_split = [&](const std::string& text) {
        std::size_t start = 0;
        for (;;) {
            const auto c = text.find(':', start);
            entries.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
            if (c == std::string::npos) break;
            start = c + 1;
        }
    };
    // Order is priority, since the first occurrence of a folder wins: the inherited PATH, then the
    // captured one, then the fixed folders, then the nvm versions.
    if (const char* p = std::getenv("PATH")) add_split(p);
    if (auto captured = captured_login_path()) add_split(*captured);
    const fs::path home = env_text("HOME") ? fs::path(*env_text("HOME")) : fs::path(".");
    for (const auto& f : {home / ".local/bin", fs::path("/opt/homebrew/bin"), fs::path("/usr/local/bin"),
                          home / ".npm-global/bin", home / ".volta/bin", home / ".bun/bin", home / ".local/share/pnpm"})
        entries.push_back(f.native());
    {
        std::vector<fs::path> versions;
        std::error_code ec;
        // A missing or unreadable folder sets ec, and the loop adds nothing instead of throwing.
        for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec))
            versions.push_back(it->path());
        // Newest version first, so its bin folder is searched before those of older ones.
        std::stable_sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
            return node_version_key(a) > node_version_key(b);
        });
        for (const auto& v : versions) entries.push_back((v / "bin").native());
    }

    std::vector<std::string> kept;
    std::vector<std::vector<std::string>> seen;
    for (const auto& e : entries) {
        // Relative entries (an unusable HOME, "." in PATH) would be looked up
        // from the child's working folder; they are dropped.
        if (e.empty() || e[0] != '/') continue;
        // Folders are equal when their components are: "/usr/bin",
        // "/usr/bin/", "/usr//bin" and "/usr/./bin" are one folder.
        std::vector<std::string> parts;
        // ".." is kept as a component and links are not resolved, so "/usr/lib/../bin" stays
        // distinct from "/usr/bin".
        for (const auto& c : fs::path(e))
            if (!c.empty() && c != "/" && c != ".") parts.push_back(c.native());
        if (std::find(seen.begin(), seen.end(), parts) != seen.end()) continue;
        seen.push_back(std::move(parts));
        kept.push_back(e);
    }
    std::string out;
    for (const auto& k : kept) {
        // Entries split from a PATH cannot contain a colon, but one built from HOME or an nvm
        // folder can, such as "/a:b/.local/bin". It could not be expressed in the list, so there
        // is no result at all.
        if (k.find(':') != std::string::npos) return std::nullopt;
        if (!out.empty()) out += ':';
        out += k;
    }
    // Never empty, because the fixed absolute folders are among the entries.
    return out;
}

platform::process::Command command_with_path(const std::string& program) {
    platform::process::Command cmd;
    cmd.program = program;
    // Without a merged path, cmd.env gets no PATH entry from here.
    if (auto path = extended_path()) cmd.env["PATH"] = *path;
    return cmd;
}

}  // namespace shell_env
