// TeX program lookup and the one runner every TeX, BibTeX, biber and
// SyncTeX process goes through.

#include "latex/tex_env.h"

#include <algorithm>
#include <cstdlib>

#include "shell_env/shell_env.h"
#include "state/state.h"

namespace latex {

namespace {

constexpr std::chrono::seconds kDefaultTexTimeout{300};

bool is_regular_file_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The folders searched after PATH, in order. macOS places stay in the list
// (they cost one failed stat each) so a shared home folder behaves alike.
std::vector<fs::path> fixed_tex_folders() {
    std::vector<fs::path> dirs;
    // A relative HOME is made absolute here: a relative program path would
    // otherwise be looked up again from the child's working folder, which is
    // the project.
    if (const auto home_found = state::home_dir()) {
        const fs::path home = state::absolutize_path(*home_found);
        dirs.push_back(home / "Library" / "TinyTeX" / "bin" / "universal-darwin");
        dirs.push_back(home / "Library" / "TinyTeX" / "bin" / "x86_64-darwin");
        dirs.push_back(home / ".TinyTeX" / "bin" / "x86_64-linux");
    }
    for (const char* fixed : {"/Library/TeX/texbin", "/opt/homebrew/bin", "/usr/local/bin"}) dirs.emplace_back(fixed);
    std::vector<fs::path> years;
    std::error_code ec;
    fs::directory_iterator it("/usr/local/texlive", ec);
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            years.push_back(it->path());
        }
    }
    std::sort(years.begin(), years.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
    for (const auto& y : years) {
        dirs.push_back(y / "bin" / "universal-darwin");
        dirs.push_back(y / "bin" / "x86_64-linux");
    }
    return dirs;
}

}  // namespace

std::optional<TexBinary> find_tex_binary(std::string_view name) {
    const std::string program(name);
    if (const char* path_env = std::getenv("PATH"); path_env && state::is_valid_utf8(path_env)) {
        const std::string path = path_env;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            const std::string dir = path.substr(start, end - start);
            start = end + 1;
            // Empty and relative entries would mean the current folder of
            // whoever asks; the process layer never searches them, so a
            // program found there could not be the one that runs.
            if (dir.empty() || dir.front() != '/') continue;
            const fs::path candidate = fs::path(dir) / program;
            if (is_regular_file_following_links(candidate))
                return TexBinary{candidate, state::lossy_utf8(candidate.parent_path().native())};
        }
    }
    for (const auto& dir : fixed_tex_folders()) {
        const fs::path candidate = dir / program;
        if (is_regular_file_following_links(candidate)) return TexBinary{candidate, state::lossy_utf8(dir.native())};
    }
    return std::nullopt;
}

std::chrono::milliseconds tex_run_timeout() {
    if (const char* v = std::getenv("VLX_TEX_TIMEOUT_SECS")) {
        char* end = nullptr;
        const long long secs = std::strtoll(v, &end, 10);
        if (end != v && *end == '\0' && secs > 0) return std::chrono::seconds(secs);
    }
    return kDefaultTexTimeout;
}

common::Result<TexToolRun> run_tex_tool(const fs::path& program, const std::vector<std::string>& args,
                                        const fs::path& cwd, std::string_view bin_dir,
                                        std::chrono::milliseconds timeout) {
    namespace proc = platform::process;
    const std::string program_text = state::path_text(program);
    proc::Command cmd = shell_env::command_with_path(program_text);
    cmd.args = args;
    cmd.cwd = cwd;
    cmd.env["openout_any"] = "p";
    if (!bin_dir.empty() && bin_dir.find(':') == std::string_view::npos) {
        std::optional<std::string> current;
        if (auto it = cmd.env.find("PATH"); it != cmd.env.end()) current = it->second;
        else if (const char* p = std::getenv("PATH")) current = std::string(p);
        std::string path(bin_dir);
        if (current && !current->empty()) path += ":" + *current;
        cmd.env["PATH"] = path;
    }
    cmd.in = proc::Stdio::Null;
    cmd.out = proc::Stdio::Pipe;
    cmd.err = proc::Stdio::Pipe;

    proc::RunOptions options;
    options.timeout = timeout;
    auto ran = proc::run(cmd, options);
    if (!ran.ok()) return common::Error{"Failed spawning " + program_text + ": " + ran.message()};
    const auto& out = ran.value();
    TexToolRun run;
    run.exit_code = out.signal != 0 || out.timed_out ? -1 : out.exit_code;
    run.timed_out = out.timed_out;
    run.output = state::lossy_utf8(out.out);
    if (!out.err.empty()) run.output += "\n" + state::lossy_utf8(out.err);
    return run;
}

}  // namespace latex
