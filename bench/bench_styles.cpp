// Choosing the active writing styles through the program against writing
// the files it produces directly, in the same run:
//   set_active_writing_styles over a running "--mcp" server, with 50 guides
//   of 20 KB in the library and all four instruction files mirrored,
//   vs  the same four files written with the same atomic writer  (target <= 2.0),
//   and beside it a shell writing them the same way from outside
//   (cp to a temporary, sync of it, mv over the file)
//
//   and the same call with a CLAUDE.md of about a megabyte holding 32,000
//   stray end markers  (target <= 0.5 s: the marker search is linear)
//
//   bench_styles [rounds]   (default 31; the medians are compared)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp_server.h"
#include "outside.h"
#include "state/state.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr int kGuides = 50;
constexpr std::size_t kGuideBytes = 20 * 1024;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_styles: %s\n", why.c_str());
    std::exit(1);
}

std::string guide_text(int n) {
    std::string text = "# Guide " + std::to_string(n) + "\n\n";
    while (text.size() < kGuideBytes)
        text += "- Rule " + std::to_string(text.size()) + ": motivate every definition before stating it.\n";
    return text.substr(0, kGuideBytes);
}

template <class Fn>
double seconds_of(Fn&& fn) {
    const auto t0 = clock_type::now();
    fn();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const fs::path work = state::temp_dir() / ("vlx_bench_styles_" + state::random_hex6());
    const fs::path home = work / "home";
    const std::vector<fs::path> targets = {home / ".gemini/config/skills/vorlith-styles/SKILL.md",
                                           home / ".claude/CLAUDE.md", home / ".codex/AGENTS.md",
                                           home / ".gemini/GEMINI.md"};
    std::string user_text;
    for (int i = 0; i < 20; ++i) user_text += "The user's own standing instruction number " + std::to_string(i) + ".\n";
    for (std::size_t i = 1; i < targets.size(); ++i)
        if (auto s = state::write_file_atomic(targets[i], user_text); !s.ok()) die(s.message());

    std::vector<double> program, direct, shell;
    double hostile = 0;
    {
        bench::McpServer server(work / "data", {{"HOME", home.native()}, {"VLX_SKIP_EXTERNAL_SYNC", std::nullopt}});
        std::vector<std::string> ids;
        for (int i = 0; i < kGuides; ++i) {
            const auto saved = server.call("save_writing_style", {{"name", "Guide " + std::to_string(i)},
                                                                  {"content", guide_text(i)}});
            ids.push_back(saved.at("structuredContent").at("profile").at("id"));
        }
        for (int round = 0; round < rounds + 1; ++round) {
            // Every round leads with another guide, so every file changes.
            std::rotate(ids.begin(), ids.begin() + 1, ids.end());
            json answer;
            const double t_program =
                seconds_of([&] { answer = server.call("set_active_writing_styles", {{"activeIds", ids}}); });
            const auto& status = answer.at("structuredContent").at("externalSyncStatus");
            if (status.at("targets").size() != targets.size()) die("unexpected answer: " + status.dump());
            for (const auto& t : status.at("targets"))
                if (t.at("status") != "synced") die("a target was not synced: " + t.dump());

            // The baseline writes the very same bytes over the very same
            // files, with the same atomic writer.
            std::vector<std::string> contents;
            for (const auto& t : targets) contents.push_back(state::read_file(t).value());
            const double t_direct = seconds_of([&] {
                for (std::size_t i = 0; i < targets.size(); ++i)
                    if (auto s = state::write_file_atomic(targets[i], contents[i]); !s.ok()) die(s.message());
            });
            // The same bytes from outside: copies of them taken first, then
            // each put in place through a flushed temporary.
            std::string script = "set -e\n";
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const auto copy = work / ("copy" + std::to_string(i));
                if (auto s = state::write_file_atomic(copy, contents[i]); !s.ok()) die(s.message());
                const auto tmp = targets[i].native() + ".shell-tmp";
                script += "cp '" + copy.native() + "' '" + tmp + "'\nsync '" + tmp + "'\nmv -f '" + tmp + "' '" +
                          targets[i].native() + "'\n";
            }
            const double t_shell = seconds_of([&] { bench::run_quietly("sh", {"-c", script}); });
            if (round == 0) continue;  // warm-up
            program.push_back(t_program);
            direct.push_back(t_direct);
            shell.push_back(t_shell);
        }
        std::string stray;
        for (int i = 0; i < 32000; ++i) stray += "note <!-- VLX-WRITING-STYLES:END -->\n";
        if (auto s = state::write_file_atomic(targets[1], stray); !s.ok()) die(s.message());
        std::rotate(ids.begin(), ids.begin() + 1, ids.end());
        hostile = seconds_of([&] { server.call("set_active_writing_styles", {{"activeIds", ids}}); });
    }
    const double p = median(program), d = median(direct), sh = median(shell);
    std::printf("set_active_writing_styles %.2f ms  direct writes %.2f ms  ratio %.2f (target <= 2.00) %s\n", p * 1e3,
                d * 1e3, p / d, p / d <= 2.0 ? "ok" : "OVER");
    std::printf("  a shell writing the same files (cp, sync, mv) %.2f ms  program / shell %.2f\n", sh * 1e3, p / sh);
    std::printf("set_active_writing_styles with a 1 MB CLAUDE.md of 32,000 stray end markers %.1f ms (target <= 500) %s\n",
                hostile * 1e3, hostile <= 0.5 ? "ok" : "OVER");
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
