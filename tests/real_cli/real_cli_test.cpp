// The provider command-line tools as they really are: the pinned npm
// releases of Claude Code, Codex and Gemini CLI, run by "send_ai_chat" over
// the real executable's "--mcp", each against a loopback server of its
// provider's API (provider_mock.h), with a home folder of its own.
//
// What the tools were seen to do (the fakes in tests/support/fake_providers
// imitate this):
// - Claude Code: `-p --output-format stream-json --verbose --permission-mode
//   bypassPermissions`, prompt on stdin. ANTHROPIC_BASE_URL/ANTHROPIC_API_KEY
//   point it at the server (POST /v1/messages?beta=true, streamed). As root
//   it refuses bypassPermissions unless IS_SANDBOX=1. Edit refuses a file it
//   has not Read in the session. Each failed request is retried (10 times,
//   about 3 minutes, "system"/"api_retry" events; CLAUDE_CODE_MAX_RETRIES
//   bounds it). A rejected key ends with exit 1 and a "result" event with
//   "is_error": true, "subtype": "success" and "result": "Invalid API key ·
//   Fix external API key".
// - Codex: `exec --json ... -`; a provider of ~/.codex/config.toml
//   (model_provider, base_url, env_key, wire_api = "responses") is used only
//   without --ignore-user-config. Its default model calls tools from
//   JavaScript run by a custom "exec" tool (`await tools.apply_patch(...)`,
//   `await tools.exec_command(...)`); other model names get plain function
//   tools and an "error" item about missing model metadata. `exec resume`
//   takes no -s and runs read-only unless given -c sandbox_mode=...: the patch
//   is dropped and the turn still "completes". A 401 prints "Reconnecting...
//   n/5 (unexpected status 401 ...)" error events, then "turn.failed", exit 1.
// - Gemini CLI: `--yolo -p <text>`, prompt on stdin; GEMINI_API_KEY with
//   GOOGLE_GEMINI_BASE_URL needs security.auth.selectedType "gemini-api-key"
//   in ~/.gemini/settings.json ("Invalid auth method selected." otherwise).
//   An untrusted folder is refused unless GEMINI_CLI_TRUST_WORKSPACE=true.
//   Before the turn it asks a small model for JSON (a router score) with
//   :generateContent; the turn streams from :streamGenerateContent?alt=sse.
//   Its own notices (YOLO, ripgrep, colour support, and now and then
//   "[STARTUP] ..." timing notes) and stack traces go to standard error, before and around the API
//   error; errors also go to a report file under $TMPDIR. A rejected key is
//   not retried: exit 1 within seconds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "real_cli/installed_tools.h"
#include "real_cli/provider_mock.h"
#include "state/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using real_cli::ProviderMock;
using test_support::McpSession;
using test_support::TempDir;
using Script = ProviderMock::Script;

constexpr const char* kMainTex =
    "\\documentclass{article}\n\\begin{document}\nThe value is $x^2$ here.\n\nA second paragraph.\n\\end{document}\n";
constexpr const char* kStopped = "已手动停止 AI 生成。";
constexpr auto kTurnBound = std::chrono::seconds(150);

struct Tool {
    const char* name;
    std::string provider, path_key, bin;
    std::string rejected;  // what the tool says of a rejected key
};

const Tool kTools[] = {
    {"claude", "claude_cli", "claudeCliPath", "claude", "Invalid API key"},
    {"codex", "codex_cli", "codexCliPath", "codex", "401"},
    {"gemini", "gemini_cli", "geminiCliPath", "gemini", "API key not valid"},
};

void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const real_cli::InstalledTools& tools() {
    static const auto installed = real_cli::installed_tools(fs::path(KESTROVA_SOURCE_DIR) / "tests" / "real_cli");
    return installed;
}

// A file of /proc; empty when the process has gone meanwhile (a read of a
// file whose process ended fails, and a stream would throw).
std::string proc_file(int pid, const char* name) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : out;
}

// Every live process that carries the run's mark in its environment or runs
// the command line given, but the server and what stands between it and the
// test.
std::vector<int> processes_of(const std::string& mark, const std::string& cmdline, int server) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().native();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == server || pid == ::getpid()) continue;
        const auto stat = proc_file(pid, "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        // The test's own children (the supervisor of the server) are not the tool's.
        if (std::atoi(stat.c_str() + close + 4) == ::getpid()) continue;
        const auto env = proc_file(pid, "environ");
        if (contains(env, mark + '\0') || proc_file(pid, "cmdline") == cmdline) out.push_back(pid);
    }
    return out;
}

std::string describe(const std::vector<int>& pids) {
    std::string out;
    for (int pid : pids) {
        auto cmd = proc_file(pid, "cmdline");
        for (auto& c : cmd)
            if (c == '\0') c = ' ';
        out += "  " + std::to_string(pid) + ": " + cmd.substr(0, 200) + "\n";
    }
    return out;
}

class RealTool : public ::testing::TestWithParam<Tool> {
protected:
    TempDir tmp;
    ProviderMock api;
    std::unique_ptr<McpSession> mcp;
    std::string mark;

    fs::path proj() const { return tmp / "proj"; }
    fs::path home() const { return tmp / "home"; }
    std::string root_text() const { return state::path_to_string(proj()); }
    std::string main_tex() const { return state::path_to_string(proj() / "main.tex"); }

    void SetUp() override {
        const auto& installed = tools();
        if (!installed.skip_reason.empty()) GTEST_SKIP() << installed.skip_reason;
        ASSERT_TRUE(installed.error.empty()) << installed.error;
        const auto& tool = GetParam();
        ASSERT_TRUE(fs::exists(installed.bin / tool.bin)) << installed.bin / tool.bin;

        test_support::write_file(proj() / "main.tex", kMainTex);
        fs::create_directories(tmp / "tmp");
        // The user's own configuration of each tool, as a user with a
        // gateway would have it.
        test_support::write_file(home() / ".codex" / "config.toml",
                                 "model_provider = \"gateway\"\n"
                                 "check_for_update_on_startup = false\n"
                                 "[model_providers.gateway]\n"
                                 "name = \"Gateway\"\n"
                                 "base_url = \"" + api.base() + "/v1\"\n"
                                 "env_key = \"OPENAI_API_KEY\"\n"
                                 "wire_api = \"responses\"\n");
        test_support::write_file(home() / ".gemini" / "settings.json",
                                 json({{"security", {{"auth", {{"selectedType", "gemini-api-key"}}}}},
                                       {"privacy", {{"usageStatisticsEnabled", false}}},
                                       {"telemetry", {{"enabled", false}}},
                                       {"general", {{"enableAutoUpdate", false}, {"enableAutoUpdateNotification", false}}}})
                                     .dump());
        test_support::write_file(tmp / "data" / "ai_config.json",
                                 json({{"provider", tool.provider}, {tool.path_key, (installed.bin / tool.bin).native()}}).dump());

        mark = "KESTROVA_REAL_CLI_RUN=" + tmp.path().filename().native();
        McpSession::Env env{
            {"HOME", home().native()},
            {"TMPDIR", (tmp / "tmp").native()},
            {"KESTROVA_REAL_CLI_RUN", tmp.path().filename().native()},
            {"ANTHROPIC_BASE_URL", api.base()},
            {"ANTHROPIC_API_KEY", "sk-ant-test"},
            // A rejected key is retried for minutes otherwise.
            {"CLAUDE_CODE_MAX_RETRIES", "0"},
            {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
            {"DISABLE_AUTOUPDATER", "1"},
            {"DISABLE_TELEMETRY", "1"},
            {"DISABLE_ERROR_REPORTING", "1"},
            {"OPENAI_API_KEY", "sk-openai-test"},
            {"GEMINI_API_KEY", "gemini-test-key"},
            {"GOOGLE_GEMINI_BASE_URL", api.base()},
            // Whatever the machine has set must not help or hinder the tools.
            {"GEMINI_CLI_TRUST_WORKSPACE", std::nullopt},
            {"CODEX_HOME", std::nullopt},
            {"CODEX_API_KEY", std::nullopt},
            {"OPENAI_BASE_URL", std::nullopt},
            {"ANTHROPIC_AUTH_TOKEN", std::nullopt},
            {"CLAUDE_CONFIG_DIR", std::nullopt},
            {"GOOGLE_API_KEY", std::nullopt},
            {"GOOGLE_GENAI_USE_VERTEXAI", std::nullopt},
            {"GOOGLE_CLOUD_PROJECT", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"VLX_SKIP_EXTERNAL_SYNC", "1"},
        };
        // Claude Code refuses to run unattended as root outside a sandbox;
        // the throw-away home and project are one.
        if (::geteuid() == 0) env["IS_SANDBOX"] = "1";
        mcp = std::make_unique<McpSession>(tmp / "data", env);
    }

    Script edit(const std::string& from, const std::string& to) const {
        Script s;
        s.kind = Script::Kind::Edit;
        s.file = main_tex();
        s.old_text = from;
        s.new_text = to;
        return s;
    }

    json sc(const std::string& tool, const json& args) { return mcp->call(tool, args)["structuredContent"]; }

    json start(const json& args) {
        const auto started = sc("send_ai_chat", args);
        EXPECT_EQ(started["started"], true) << started.dump();
        return started["threadId"];
    }

    // The job once it has ended; a job still running after the bound is
    // cancelled and reported with its last state.
    json wait_job(const json& thread) {
        const auto until = std::chrono::steady_clock::now() + kTurnBound;
        json job;
        while (std::chrono::steady_clock::now() < until) {
            job = sc("get_standalone_ai_job", {{"threadId", thread}});
            if (job["status"] != "running") return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the job still runs after " << kTurnBound.count() << " s: " << job.dump() << "\nrequests:\n"
                      << requests();
        sc("cancel_standalone_ai", {{"threadId", thread}});
        return job;
    }

    json messages(const json& thread) {
        return sc("get_ai_chat_history", {{"path", root_text()}, {"threadId", thread}})["messages"];
    }

    // Whether a request reached the server whose body holds both texts.
    bool seen_together(const std::string& a, const std::string& b) {
        for (const auto& s : api.seen()) {
            const auto text = s.body.dump();
            if (contains(text, a) && contains(text, b)) return true;
        }
        return false;
    }

    // The requests the server saw, for a failure's message; with
    // KESTROVA_REAL_CLI_DUMP set, with their bodies.
    std::string requests() {
        const bool bodies = std::getenv("KESTROVA_REAL_CLI_DUMP") != nullptr;
        std::string out;
        for (const auto& s : api.seen()) out += "  " + s.path + (bodies ? " " + s.body.dump() : "") + "\n";
        return out.empty() ? "  (none)\n" : out;
    }
};

TEST_P(RealTool, edits_the_project_and_again_in_the_resumed_conversation) {
    api.play(edit("The value is $x^2$ here.", "The value is $y^2$ here."));
    const auto thread = start({{"path", root_text()}, {"message", "please use y"}});
    auto job = wait_job(thread);
    ASSERT_EQ(job["status"], "done") << job.dump() << "\nrequests:\n" << requests();
    EXPECT_EQ(job["changedFiles"], json({"main.tex"})) << job.dump();
    EXPECT_TRUE(contains(job["summaryShort"].get<std::string>(), "edited main.tex")) << job.dump();
    EXPECT_EQ(job["replyText"], "Edited main.tex.");
    EXPECT_TRUE(contains(test_support::read_file(proj() / "main.tex"), "$y^2$"));

    api.play(edit("A second paragraph.", "A resumed paragraph."));
    job = wait_job(start({{"path", root_text()}, {"threadId", thread}, {"message", "now the second paragraph"}}));
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["changedFiles"], json({"main.tex"})) << job.dump();
    EXPECT_TRUE(contains(job["summaryShort"].get<std::string>(), "edited main.tex")) << job.dump();
    const auto text = test_support::read_file(proj() / "main.tex");
    EXPECT_TRUE(contains(text, "$y^2$")) << text;
    EXPECT_TRUE(contains(text, "A resumed paragraph.")) << text;
    // The second turn carried the first one to the model.
    EXPECT_TRUE(seen_together("please use y", "now the second paragraph"));
    EXPECT_EQ(messages(thread).size(), 4u);
}

TEST_P(RealTool, cancel_during_a_shell_command_leaves_no_process_behind) {
    // A duration of this run's own, so the command is known by its argv alone.
    const std::string seconds = std::to_string(100000 + ::getpid()) + ".25";
    Script s;
    s.kind = Script::Kind::Shell;
    // Claude Code refuses a command that starts with a long sleep.
    s.command = "sh -c 'sleep " + seconds + "; echo slept'";
    api.play(s);
    const std::string sleep_cmdline = std::string("sleep") + '\0' + seconds + '\0';
    const auto thread = start({{"path", root_text()}, {"message", "run the check"}});

    const auto until = std::chrono::steady_clock::now() + kTurnBound;
    bool sleeping = false;
    json job;
    while (std::chrono::steady_clock::now() < until) {
        for (int pid : processes_of(mark, sleep_cmdline, mcp->pid())) sleeping = sleeping || proc_file(pid, "cmdline") == sleep_cmdline;
        if (sleeping) break;
        job = sc("get_standalone_ai_job", {{"threadId", thread}});
        ASSERT_EQ(job["status"], "running") << "the tool never ran its shell command: " << job.dump() << "\nrequests:\n"
                                            << requests();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!sleeping) sc("cancel_standalone_ai", {{"threadId", thread}});
    ASSERT_TRUE(sleeping) << "the tool never ran its shell command within " << kTurnBound.count() << " s: " << job.dump()
                          << "\nrequests:\n" << requests();

    EXPECT_EQ(sc("cancel_standalone_ai", {{"threadId", thread}})["cancelling"], true);
    const auto cancelled = std::chrono::steady_clock::now();
    std::vector<int> left;
    while (!(left = processes_of(mark, sleep_cmdline, mcp->pid())).empty() &&
           std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(left.empty()) << "still running 1 s after cancel:\n" << describe(left);
    for (int pid : left) ::kill(pid, SIGKILL);

    job = wait_job(thread);
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], kStopped);
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
}

TEST_P(RealTool, a_rejected_key_ends_the_job_as_an_error) {
    Script s;
    s.kind = Script::Kind::Reject;
    api.play(s);
    const auto thread = start({{"path", root_text()}, {"message", "please use y"}});
    const auto job = wait_job(thread);
    EXPECT_EQ(job["status"], "error") << job.dump() << "\nrequests:\n" << requests();
    const auto error = job.value("error", json()).is_string() ? job["error"].get<std::string>() : std::string();
    EXPECT_TRUE(contains(error, GetParam().rejected)) << job.dump();
    // The tool's own notices are not the error, nor are its colours. (Gemini
    // CLI's "[STARTUP]" notes come only now and then, so they are left to
    // its fake.)
    for (const char* notice : {"YOLO mode", "Ripgrep is not available", "256-color", "\x1b["})
        EXPECT_FALSE(contains(error, notice)) << notice << " in: " << error;
    const auto shown = messages(thread).back()["text"].get<std::string>();
    EXPECT_EQ(shown.rfind("⚠ ", 0), 0u) << shown;
    EXPECT_FALSE(contains(job.value("summaryShort", json("")).dump(), "replied")) << job.dump();
    EXPECT_FALSE(api.seen().empty()) << "the tool never asked the provider";
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
}

INSTANTIATE_TEST_SUITE_P(real_cli, RealTool, ::testing::ValuesIn(kTools), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
