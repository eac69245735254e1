// The provider command-line engines end to end: "send_ai_chat" over the
// real executable's "--mcp" on a throw-away project, each engine against
// its fake tool (tests/support/fake_providers), which logs what it was
// started with and plays the scenario the test names.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "state/paths.h"
#include "ai_e2e/server_env.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::McpSession;
using test_support::TempDir;

// Runs each command-line provider through a spawned server and judges it by what a fake tool
// logged and what the job left behind. A test picks a scenario by writing a file into the log
// folder, writes the settings, sends a message and polls the job to its end. The fakes write one
// numbered folder per start, which calls() turns into records of arguments, standard input and
// process id. Scenario and settings last until replaced, and the call numbers run on within a
// test, so loops carry a running index. Compiling is left to the tests that need a PDF.
constexpr const char* kMainTex =
    "\\documentclass{article}\n\\begin{document}\nThe value is $x^2$ here.\n\nA second paragraph.\n\\end{document}\n";
constexpr const char* kPixelPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";
// Both the error of a cancelled job and, behind a warning sign, the last message of its thread.
constexpr const char* kStopped = "已手动停止 AI 生成。";
// Expected word for word at the end of an ordinary prompt, so the program's text and this copy
// have to change together.
constexpr const char* kAgentInstruction =
    "You are running as a full local workspace agent. If asked to edit or fix files, edit `.tex` directly OR output "
    "<<<FILE: rel/path.tex>>> / <<<SEARCH>>> / <<<REPLACE>>> / <<<END>>> blocks. If only asked a question, reply "
    "concisely in the user's language without editing files.";
// Takes the place of kAgentInstruction when the message asks for a suggesting review.
constexpr const char* kAdvisoryInstruction =
    "MODE: AI Advisory Review (Human Author Will Edit). Do NOT modify any `.tex` files on disk. Give clear numbered "
    "suggestions in the user's language.";

std::string fake(const std::string& tool) { return std::string(KESTROVA_SOURCE_DIR) + "/tests/support/fake_providers/" + tool; }

// One start of a fake tool, as it logged itself.
struct Call {
    std::vector<std::string> argv;
    std::string stdin_text;
    std::string cwd;
    // Lets a test check that the process is gone after the job.
    int pid = 0;
    std::string tool;
    // The files the tool found in the work folder while it ran, one per line. The folder itself is
    // gone by the time a test looks.
    std::string work_files;
    // This start's log folder, for what some scenarios add to it, such as a copied prompt or the
    // pid of a child.
    fs::path dir;
};

// A file that does not exist reads as empty text. Binary mode keeps the NUL bytes the argument log
// relies on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool has(const std::vector<std::string>& argv, const std::string& word) {
    // Compares whole arguments: "-s" is not found inside "--skip-git-repo-check".
    return std::find(argv.begin(), argv.end(), word) != argv.end();
}

// The value after an option.
std::string after(const std::vector<std::string>& argv, const std::string& option) {
    const auto it = std::find(argv.begin(), argv.end(), option);
    // Empty when the option is missing and also when it is the last argument with nothing behind
    // it.
    return it != argv.end() && it + 1 != argv.end() ? *(it + 1) : "";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gone, or a zombie waiting for whichever process adopted it. Only a missing
// entry counts as gone: a read that fails for another reason says nothing.
bool process_gone(int pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    // The entry can be missing before the open; any other error, such as running out of
    // descriptors, must not pass for an ended process.
    if (fd < 0) return errno == ENOENT || errno == ESRCH;
    char buf[512];
    // The state stands right behind the process name near the start of the line, so a first part
    // of 512 bytes is enough.
    const auto n = ::read(fd, buf, sizeof buf);
    // Kept before close(), which may overwrite errno.
    const int read_errno = errno;
    ::close(fd);
    // A process can vanish between open and read, which then fails with ESRCH. An empty read
    // proves nothing and counts as still there.
    if (n <= 0) return n < 0 && read_errno == ESRCH;
    const std::string text(buf, static_cast<std::size_t>(n));
    // The name in parentheses may hold a ")" itself, so the last one is searched for. In "42 (a)
    // b) Z 1" the state is two characters after it, and Z marks a zombie.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool job_ended(const json& result) { return result["structuredContent"]["status"] != "running"; }

class CliEngineE2e : public ::testing::Test {
protected:
    // Declared before the session, so the folder outlives the server that works in it.
    TempDir tmp;
    std::unique_ptr<McpSession> mcp;

    fs::path data() const { return tmp / "data"; }
    fs::path proj() const { return tmp / "proj"; }
    // Shared with the fakes in both directions: they log their starts here and read the scenario
    // from here.
    fs::path log() const { return tmp / "log"; }
    fs::path pdf() const { return proj() / "main.pdf"; }
    std::string pdf_text() const { return state::path_to_string(pdf()); }
    std::string root_text() const { return state::path_to_string(proj()); }

    void SetUp() override {
        test_support::write_file(proj() / "main.tex", kMainTex);
        fs::create_directories(tmp / "home");
        fs::create_directories(log());
        // The variable is given to the server, and the tools it starts find the log folder through
        // it.
        mcp = std::make_unique<McpSession>(data(), ai_e2e::isolated_server_env(tmp / "home", {{"FAKE_PROVIDER_LOG", log().native()}}));
    }

    // Needed before annotate() and before any test that expects a recompile. Jobs on the bare
    // folder do without it.
    void compile() {
        const auto compiled = mcp->call("compile_latex", {{"path", state::path_to_string(proj() / "main.tex")}});
        ASSERT_EQ(compiled["structuredContent"]["ok"], true) << compiled.dump();
    }
    void configure(json config) { test_support::write_file(data() / "ai_config.json", config.dump()); }
    // Stays in force for every later start of a fake, retries and sign-ins included, until another
    // name is written.
    void scenario(const std::string& name) { test_support::write_file(log() / "scenario", name); }
    json sc(const std::string& tool, const json& args) { return mcp->call(tool, args)["structuredContent"]; }

    // Leaves a pending annotation with a screenshot. The id matters to the callers, since the
    // image is handed to the tool in a file named after it.
    std::string annotate() {
        const auto saved = sc("save_annotation", {{"path", pdf_text()},
                                                  {"page", 1},
                                                  {"comment", "use y instead"},
                                                  {"quote", "x^2"},
                                                  {"rect", {{"x", 0.2}, {"y", 0.13}, {"w", 0.4}, {"h", 0.05}}},
                                                  {"pageWidthPt", 612},
                                                  {"pageHeightPt", 792},
                                                  {"imageDataUrl", kPixelPng},
                                                  {"includeScreenshot", true}});
        return saved["annotation"]["id"].get<std::string>();
    }

    // Returns as soon as the job is running, so a test can watch or cancel it. The answer carries
    // the thread id that wait_job() and messages() need.
    json start(const json& args) {
        const auto started = sc("send_ai_chat", args);
        EXPECT_EQ(started["started"], true) << started.dump();
        return started;
    }
    // Returns at once if the job has already ended, so it may be called again for the same thread.
    json wait_job(const json& thread_id) {
        return mcp->poll("get_standalone_ai_job", {{"threadId", thread_id}}, job_ended)["structuredContent"];
    }
    json run_job(const json& args) { return wait_job(start(args)["threadId"]); }
    // Asks by the project folder even when the chat was started from the PDF: both paths lead to
    // the same chat store.
    json messages(const json& thread_id) {
        return sc("get_ai_chat_history", {{"path", root_text()}, {"threadId", thread_id}})["messages"];
    }

    // Reads the log afresh each time, so a test can call it while tools are still starting. It
    // returns copies, which stay valid after later calls.
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (int n = 1;; ++n) {
            const auto dir = log() / ("call-" + std::to_string(n));
            // The numbers have no gaps, so the first folder without a tool name ends the list. A
            // start that has not logged its name yet is left out.
            if (!fs::exists(dir / "tool")) break;
            Call c;
            c.dir = dir;
            const auto argv = slurp(dir / "argv");
            // Arguments are closed by a NUL byte, the last one too: "-p\0hi\0" gives "-p" from 0
            // to 2, then "hi" from 3 to 5, and stops at 6. The step to nul + 1 depends on that
            // closing byte.
            for (std::size_t start = 0; start < argv.size();) {
                const auto nul = argv.find('\0', start);
                c.argv.push_back(argv.substr(start, nul - start));
                start = nul + 1;
            }
            c.stdin_text = slurp(dir / "stdin");
            c.cwd = trimmed(slurp(dir / "cwd"));
            // stoi throws on empty text, so the pid has to be in the log by the time the tool name
            // is.
            c.pid = std::stoi(slurp(dir / "pid"));
            c.tool = trimmed(slurp(dir / "tool"));
            c.work_files = slurp(dir / "work_files");
            out.push_back(std::move(c));
        }
        return out;
    }

    // The run folder a tool was given, from a text that names it.
    static std::string run_folder_in(const std::string& text) {
        std::smatch m;
        // Captures the folder name between ".vlx_ai_tmp/" and the next slash:
        // ".vlx_ai_tmp/ab-1/prompt.md" gives "ab-1". The name differs per run, so tests take it
        // from the logged text and build their expected paths with it.
        const std::regex re(R"(\.vlx_ai_tmp/([A-Za-z0-9_-]+)/)");
        return std::regex_search(text, m, re) ? m[1].str() : "";
    }

    // The shared outcome of a first agent run on the compiled PDF with one annotation. It counts
    // snapshots, so it has to be called before a second edit in the same test.
    void expect_edited_and_recompiled(const json& job, const std::string& label) {
        ASSERT_EQ(job["status"], "done") << job.dump();
        // The fake edits main.tex and writes notes.tex itself, so the changes are found by looking
        // at the project and not in an edit block of the reply.
        EXPECT_EQ(job["changedFiles"], json({"main.tex", "notes.tex"}));
        EXPECT_EQ(job["summaryShort"], "AI (" + label + ") edited main.tex, notes.tex & recompiled ✓");
        EXPECT_TRUE(contains(test_support::read_file(proj() / "main.tex"), "$y^2$"));
        const auto snapshots = sc("list_tex_snapshots", {{"path", pdf_text()}, {"relPath", "main.tex"}})["snapshots"];
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_EQ(snapshots[0]["reason"], "before_ai");
        // The work folder is removed as a whole, not just emptied.
        EXPECT_FALSE(fs::exists(proj() / ".vlx_ai_tmp"));
        const auto listed = sc("list_annotations", {{"path", pdf_text()}, {"includeSent", true}})["annotations"];
        EXPECT_EQ(listed[0]["status"], "sent");
    }
};

TEST_F(CliEngineE2e, agy_edits_the_project_resumes_its_conversation_and_records_usage) {
    compile();
    configure({{"provider", "agy"}, {"agyPath", fake("agy")}});
    const auto annotation = annotate();
    // The annotation is named by its id here, where the HTTP engines' test leaves it to be found
    // as pending.
    const auto started = start({{"path", pdf_text()}, {"message", "please fix"}, {"ids", {annotation}}});
    const auto job = wait_job(started["threadId"]);
    expect_edited_and_recompiled(job, "agy");

    auto log_calls = calls();
    ASSERT_EQ(log_calls.size(), 1u);
    // This and the prompt below are references into log_calls, so they must not be used once the
    // list is read again for the second message.
    const auto& first = log_calls[0];
    EXPECT_EQ(first.tool, "agy");
    EXPECT_EQ(first.cwd, root_text());
    // Six fixed arguments, then "-p" and the prompt. Checking the count first makes the indexing
    // below valid.
    ASSERT_EQ(first.argv.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first.argv.begin(), first.argv.begin() + 6),
              (std::vector<std::string>{"--mode", "auto", "--output-format", "stream-json", "--effort", "medium"}));
    EXPECT_EQ(first.argv[6], "-p");
    const auto& prompt = first.argv[7];
    const auto run = run_folder_in(prompt);
    ASSERT_FALSE(run.empty()) << prompt;
    EXPECT_TRUE(contains(prompt, "Comment: use y instead")) << prompt;
    // The prompt names the screenshot by its path below the project, which works because the tool
    // was started in the project folder.
    EXPECT_TRUE(contains(prompt, ".vlx_ai_tmp/" + run + "/" + annotation + ".png")) << prompt;
    EXPECT_TRUE(contains(prompt, "Smart SyncTeX context")) << prompt;
    // The blank line belongs to the check: the instruction has to be a paragraph of its own at the
    // very end.
    EXPECT_TRUE(ends_with(prompt, std::string("\n\n") + kAgentInstruction)) << prompt;
    // A first message has no earlier turns to bring along.
    EXPECT_FALSE(contains(prompt, "Previous conversation context"));
    // The screenshot was there while the tool ran, and nothing else was: this prompt travels as an
    // argument and needs no file.
    EXPECT_EQ(first.work_files, ".vlx_ai_tmp/" + run + "/" + annotation + ".png\n");

    const auto thread = started["threadId"];
    const auto history = messages(thread);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1]["text"], "Edited main.tex.");
    EXPECT_EQ(history[1]["usage"]["inputTokens"], 120);
    // Usage is counted for command-line tools as well, once per run.
    EXPECT_EQ(sc("get_ai_usage_stats", json::object())["totals"]["calls"], 1);

    // The next message of the thread continues the tool's conversation and
    // sends no history of its own.
    const auto again = run_job({{"path", pdf_text()}, {"threadId", thread}, {"message", "thanks"}});
    ASSERT_EQ(again["status"], "done") << again.dump();
    log_calls = calls();
    ASSERT_EQ(log_calls.size(), 2u);
    // The id the fake reported in its first run; the server must have kept it with the thread.
    EXPECT_EQ(after(log_calls[1].argv, "--conversation"), "conv-fresh");
    EXPECT_FALSE(contains(after(log_calls[1].argv, "-p"), "Previous conversation context"));
}

TEST_F(CliEngineE2e, claude_code_gets_its_prompt_on_standard_input_and_keeps_its_session) {
    compile();
    configure({{"provider", "claude_cli"}, {"claudeCliPath", fake("claude")}});
    const auto annotation = annotate();
    const auto started = start({{"path", pdf_text()}, {"message", "please fix"}, {"ids", {annotation}}});
    expect_edited_and_recompiled(wait_job(started["threadId"]), "claude-cli");
    // Taken as a copy, because calls() returns a temporary.
    const auto first = calls().at(0);
    // The full list is compared, so it also proves that the prompt is not among the arguments. It
    // is looked for on standard input below.
    EXPECT_EQ(first.argv, (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose",
                                                     "--permission-mode", "bypassPermissions"}));
    EXPECT_EQ(first.cwd, root_text());
    EXPECT_TRUE(contains(first.stdin_text, "Comment: use y instead"));
    EXPECT_TRUE(contains(first.stdin_text, "Smart SyncTeX context"));
    EXPECT_TRUE(ends_with(first.stdin_text, std::string("\n\n") + kAgentInstruction));
    const auto reply = messages(started["threadId"])[1];
    EXPECT_EQ(reply["text"], "Edited main.tex.");
    EXPECT_EQ(reply["usage"]["inputTokens"], 160);
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(reply["usage"]["costUsd"], 0.25);
    EXPECT_EQ(reply["usage"]["model"], "claude-fake-1");

    // An advisory review resumes the session in plan mode, without history.
    const auto review = run_job({{"path", pdf_text()}, {"threadId", started["threadId"]}, {"message", "review it"},
                                 {"reviewMode", "suggest"}});
    ASSERT_EQ(review["status"], "done") << review.dump();
    const auto second = calls().at(1);
    // A suggesting review swaps bypassPermissions for plan, so the tool itself is kept from
    // editing and not merely asked not to. The session id comes from the first run.
    EXPECT_EQ(second.argv, (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose",
                                                      "--permission-mode", "plan", "--resume", "sess-fresh"}));
    EXPECT_TRUE(ends_with(second.stdin_text, std::string("\n\n") + kAdvisoryInstruction));
    // The resumed session already knows the earlier turns; sending them again would repeat them.
    EXPECT_FALSE(contains(second.stdin_text, "Recent conversation context"));
}

TEST_F(CliEngineE2e, codex_takes_its_reply_file_and_screenshots_and_keeps_its_thread) {
    compile();
    configure({{"provider", "codex_cli"}, {"codexCliPath", fake("codex")}});
    const auto annotation = annotate();
    const auto started = start({{"path", pdf_text()}, {"message", "please fix"}, {"ids", {annotation}}});
    expect_edited_and_recompiled(wait_job(started["threadId"]), "codex-cli");
    const auto first = calls().at(0);
    // The file the tool is told to write its final message to. It lies in the run's work folder
    // and so gives that folder's name.
    const auto reply_file = after(first.argv, "-o");
    const auto run = run_folder_in(reply_file);
    ASSERT_FALSE(run.empty()) << reply_file;
    // Codex gets absolute paths, where agy's prompt names its screenshot relative to the project.
    const auto work = root_text() + "/.vlx_ai_tmp/" + run;
    // The closing "-" tells the tool to read its prompt from standard input. The image is passed
    // with "-i" as a file.
    EXPECT_EQ(first.argv, (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "--ignore-user-config", "-c",
                                                     "approval_policy=\"never\"", "-s", "danger-full-access", "-o",
                                                     work + "/codex_last_msg.txt", "-i", work + "/" + annotation + ".png", "-"}));
    EXPECT_TRUE(ends_with(first.stdin_text, std::string("\n\n") + kAgentInstruction));
    const auto reply = messages(started["threadId"])[1];
    EXPECT_EQ(reply["text"], "Edited main.tex.");  // the reply file, not the streamed message
    EXPECT_EQ(reply["usage"]["cacheReadTokens"], 150);
    EXPECT_EQ(reply["usage"]["model"], "gpt-fake-5");

    // A resumed turn runs in the sandbox of a first one, given as values of
    // the configuration: `exec resume` takes no "-s", and without them the
    // tool's read-only default rejects every edit.
    const struct {
        const char* review_mode;
        std::string sandbox;
        // Whether main.tex should have changed after the turn.
        bool edits;
    } resumed[] = {{"", "danger-full-access", true}, {"suggest", "read-only", false}};
    // Starts at 1 because call 0 was the first turn.
    std::size_t n = 1;
    for (const auto& r : resumed) {
        SCOPED_TRACE(r.sandbox);
        // The turn before replaced the formula, so without this reset an edit would have nothing
        // to change and a read-only run could not be told from an editing one.
        test_support::write_file(proj() / "main.tex", kMainTex);
        json args = {{"path", pdf_text()}, {"threadId", started["threadId"]}, {"message", "more"}};
        // The empty string stands for a message without the field, not for an empty review mode.
        if (*r.review_mode) args["reviewMode"] = r.review_mode;
        const auto again = run_job(args);
        ASSERT_EQ(again["status"], "done") << again.dump();
        const auto call = calls().at(n++);
        // Guards the lookups at index 1 and at the second to last place.
        ASSERT_GE(call.argv.size(), 3u);
        EXPECT_EQ(call.argv[1], "resume");
        EXPECT_FALSE(has(call.argv, "-s"));
        EXPECT_TRUE(has(call.argv, "sandbox_mode=\"" + r.sandbox + "\"")) << test_support::read_file(call.dir / "argv");
        EXPECT_TRUE(has(call.argv, "approval_policy=\"never\""));
        // The thread id comes just before the last argument and has no option of its own.
        EXPECT_EQ(call.argv[call.argv.size() - 2], "thr-fresh");
        EXPECT_EQ(contains(test_support::read_file(proj() / "main.tex"), "$y^2$"), r.edits);
        // Just main.tex is listed: notes.tex stayed from the first turn and was not reset, so it
        // does not count as changed again.
        EXPECT_EQ(again["changedFiles"], r.edits ? json({"main.tex"}) : json::array()) << again.dump();
    }
}

// Codex is tried once more when it does not know an option of ours, or
// when the model is not available to the account.
TEST_F(CliEngineE2e, codex_retries_once_without_the_unknown_option_or_with_another_model) {
    // The unavailable model is listed in capitals while the setting has it in small letters. The
    // names must be compared without regard to case, or the retry would pick the same model again.
    test_support::write_file(tmp / "home" / ".codex" / "models_cache.json",
                             R"({"models":[{"slug":"GPT-GONE"},{"slug":"gpt-ok"}]})");
    struct Case {
        std::string scenario;
        std::string model;  // the setting
        // Words looked for in the two starts: what the first must have, what the retry must have,
        // and what the retry must have dropped.
        std::vector<std::string> first_has, second_has, second_lacks;
    };
    // In the first case the retry leaves out the option the tool did not know. In the second it
    // keeps that option and changes just the model, so one remedy is not mixed with the other.
    const Case cases[] = {
        {"old_codex", "", {"--ignore-user-config"}, {}, {"--ignore-user-config"}},
        {"model_unavailable", "gpt-gone", {"-m", "gpt-gone"}, {"-m", "gpt-ok", "--ignore-user-config"}, {"gpt-gone"}},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        configure({{"provider", "codex_cli"}, {"codexCliPath", fake("codex")}, {"codexCliModel", c.model}});
        const auto job = run_job({{"path", root_text()}, {"message", "please fix"}});
        ASSERT_EQ(job["status"], "done") << job.dump();
        EXPECT_EQ(job["replyText"], "Edited main.tex.");
        const auto logged = calls();
        // Two starts per case: 2 after the first and 4 after the second. A third attempt would
        // show here.
        ASSERT_EQ(logged.size(), n + 2);
        for (const auto& word : c.first_has) EXPECT_TRUE(has(logged[n].argv, word)) << word;
        for (const auto& word : c.second_has) EXPECT_TRUE(has(logged[n + 1].argv, word)) << word;
        for (const auto& word : c.second_lacks) EXPECT_FALSE(has(logged[n + 1].argv, word)) << word;
        // The retry gets the same prompt, byte for byte.
        EXPECT_EQ(logged[n + 1].stdin_text, logged[n].stdin_text);
        n += 2;
        // Puts the formula back, so that the next case's edit changes the file again.
        test_support::write_file(proj() / "main.tex", kMainTex);
    }
}

// A model the account lacks, with no other model listed: the first failure stands.
TEST_F(CliEngineE2e, codex_without_another_model_reports_the_first_failure) {
    // The one listed model is the unavailable one, again in another letter case, so there is
    // nothing to switch to.
    test_support::write_file(tmp / "home" / ".codex" / "models_cache.json", R"({"models":[{"slug":"GPT-GONE"}]})");
    scenario("model_unavailable");
    configure({{"provider", "codex_cli"}, {"codexCliPath", fake("codex")}, {"codexCliModel", "gpt-gone"}});
    const auto job = run_job({{"path", root_text()}, {"message", "please fix"}});
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], "model_not_found: gpt-gone");
    // No second start: repeating the same model could not help.
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(CliEngineE2e, gemini_cli_streams_plain_text_cleaned_of_colours) {
    // The spaces around the model name are input on purpose; the argument and the label are
    // expected without them.
    configure({{"provider", "gemini_cli"}, {"geminiCliPath", fake("gemini")}, {"geminiCliModel", " flash "}});
    const auto started = start({{"path", root_text()}, {"message", "please fix"}});
    const auto job = wait_job(started["threadId"]);
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["changedFiles"], json({"main.tex", "notes.tex"}));
    // No mention of a recompile, because the job was sent for the folder and not for a PDF.
    EXPECT_EQ(job["summaryShort"], "AI (gemini-cli · flash) edited main.tex, notes.tex ✓");
    const auto first = calls().at(0);
    // The "-p" text is a fixed pointer to standard input, where the real prompt goes.
    EXPECT_EQ(first.argv, (std::vector<std::string>{"--yolo", "-m", "flash", "-p", "Follow all instructions provided via stdin."}));
    EXPECT_TRUE(first.stdin_text.rfind("User request about `proj`: please fix\n", 0) == 0) << first.stdin_text;
    EXPECT_TRUE(ends_with(first.stdin_text, std::string("\n\n") + kAgentInstruction));
    // Two printed lines, stored without colour codes and without the line break at the end.
    EXPECT_EQ(messages(started["threadId"])[1]["text"], "Edited main.tex.\nDone.");
    // The folder was trusted for the child alone, not in the user's own file.
    EXPECT_FALSE(fs::exists(tmp / "home/.gemini"));
}

TEST_F(CliEngineE2e, the_custom_command_gets_its_prompt_file_or_standard_input) {
    const auto custom = fake("custom-agent");
    // The placeholders are filled per run. Asking for {prompt_file} also decides how the prompt
    // travels: through that file and not through standard input.
    configure({{"provider", "custom_cli"}, {"customCliCmd", custom + " --prompt-file={prompt_file} -m {model}"},
               {"customCliModel", "deepseek-r1"}});
    auto job = run_job({{"path", root_text()}, {"message", "please fix"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["summaryShort"], "AI (custom-cli · deepseek-r1) edited main.tex, notes.tex ✓");
    auto call = calls().at(0);
    // The option and the path are one argument, so the prefix is cut off to get the bare path.
    const auto prompt_file = call.argv.at(0).substr(std::string("--prompt-file=").size());
    EXPECT_TRUE(ends_with(prompt_file, "/prompt.md"));
    EXPECT_FALSE(run_folder_in(prompt_file).empty()) << prompt_file;
    EXPECT_EQ(std::vector<std::string>(call.argv.begin() + 1, call.argv.end()), (std::vector<std::string>{"-m", "deepseek-r1"}));
    // The fake kept a copy of the file it was given, because the original goes away with the work
    // folder.
    const auto handed = slurp(call.dir / "prompt_file");
    EXPECT_TRUE(handed.rfind("User request about `proj`: please fix\n", 0) == 0) << handed;
    EXPECT_TRUE(ends_with(handed, kAgentInstruction));
    // No standard input was logged for a run that got its prompt as a file.
    EXPECT_FALSE(fs::exists(call.dir / "stdin"));

    // Without a placeholder the prompt falls back to standard input, and nothing is added to the
    // command's own arguments.
    configure({{"provider", "custom_cli"}, {"customCliCmd", custom + " --auto"}});
    job = run_job({{"path", root_text()}, {"message", "once more"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    call = calls().at(1);
    EXPECT_EQ(call.argv, (std::vector<std::string>{"--auto"}));
    // The thread's earlier turn comes first: a custom command keeps no session.
    EXPECT_TRUE(call.stdin_text.rfind("Recent conversation context:\n", 0) == 0) << call.stdin_text;
    EXPECT_TRUE(contains(call.stdin_text, "User request about `proj`: once more\n")) << call.stdin_text;
}

// A prompt given as an argument travels whole or not at all: one that is
// long, or holds a NUL byte that would end the argument early, is handed
// over in its file.
TEST_F(CliEngineE2e, the_custom_command_gets_a_long_or_nul_holding_prompt_through_its_file) {
    // In this scenario the fake just answers, so the project does not change between the cases.
    scenario("reply");
    configure({{"provider", "custom_cli"}, {"customCliCmd", fake("custom-agent") + " --message={prompt}"}});
    struct Case {
        std::string message;
        // Whether the argument is expected to name the prompt's file instead of holding the
        // prompt.
        bool through_file;
    };
    // The middle case is built with an explicit length, because a plain C string would end at its
    // NUL byte and never test it. The last has 4000 characters, long enough to go through the
    // file.
    const Case cases[] = {
        {"short and plain", false},
        {std::string("before\0after the NUL", 21), true},
        {std::string(4000, 'm'), true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        const auto job = run_job({{"path", root_text()}, {"message", c.message}});
        ASSERT_EQ(job["status"], "done") << job.dump();
        const auto call = calls().at(n++);
        // The message stays one argument however it is worded; it is never split at its spaces.
        ASSERT_EQ(call.argv.size(), 1u);
        const auto& arg = call.argv[0];
        if (!c.through_file) {
            EXPECT_TRUE(contains(arg, "User request about `proj`: " + c.message + "\n")) << arg;
            continue;
        }
        // The placeholder is replaced by a sentence that sends the tool to the file, with the
        // option in front of it kept.
        EXPECT_TRUE(arg.rfind("--message=Read `" + root_text() + "/.vlx_ai_tmp/", 0) == 0) << arg;
        EXPECT_TRUE(ends_with(arg, "/prompt.md` in this workspace first and follow all instructions inside.")) << arg;
        // The file holds the message whole, so nothing was lost at the NUL byte or cut for length.
        EXPECT_TRUE(contains(slurp(call.dir / "prompt_file"), "User request about `proj`: " + c.message + "\n"));
    }
    EXPECT_FALSE(fs::exists(proj() / ".vlx_ai_tmp"));
}

// Each engine's configuration, its usage label, and the failure its tool
// reports for ANSI-coloured standard error.
struct EngineCase {
    const char* name;
    std::string provider;
    // The setting that holds the tool's path. For the custom engine it is the command line, and
    // here that is just the path with no placeholders.
    std::string path_key;
    std::string tool;
};

const EngineCase kEngines[] = {
    {"agy", "agy", "agyPath", "agy"},
    {"claude", "claude_cli", "claudeCliPath", "claude"},
    {"codex", "codex_cli", "codexCliPath", "codex"},
    {"gemini", "gemini_cli", "geminiCliPath", "gemini"},
    {"custom", "custom_cli", "customCliCmd", "custom-agent"},
};

class EachCliEngine : public CliEngineE2e, public ::testing::WithParamInterface<EngineCase> {
protected:
    // Called from the tests and not from SetUp, as it needs the test's parameter and the data
    // folder.
    void configure_engine() {
        const auto& c = GetParam();
        configure({{"provider", c.provider}, {c.path_key, fake(c.tool)}});
    }
};

TEST_P(EachCliEngine, a_failure_on_coloured_standard_error_reaches_the_thread_cleaned) {
    configure_engine();
    scenario("ansi_failure");
    const auto started = start({{"path", root_text()}, {"message", "please fix"}});
    const auto job = wait_job(started["threadId"]);
    EXPECT_EQ(job["status"], "error");
    // The same clean line for all five engines, whatever format their normal output has.
    EXPECT_EQ(job["error"], "fatal: the model broke down");
    // The failure is kept in the thread too, so it is still there when the chat is opened again.
    EXPECT_EQ(messages(started["threadId"]).back()["text"], "⚠ fatal: the model broke down");
    EXPECT_FALSE(fs::exists(proj() / ".vlx_ai_tmp"));
}

// Whatever the tool leaves running (a grandchild, a shell command in a process
// group of its own as Claude Code and Gemini CLI run the agent's commands, a
// double-forked orphan in a session of its own), a cancel ends it all.
TEST_P(EachCliEngine, cancel_ends_a_silent_tool_and_everything_it_started_at_once) {
    configure_engine();
    const struct {
        const char* scenario;
        // The file in the call's log folder that names the process left behind by the tool.
        const char* pid_file;
    } cases[] = {{"grandchild", "grandchild.pid"}, {"group_command", "command.pid"}, {"orphan_session", "orphan.pid"}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        const auto started = start({{"path", root_text()}, {"message", "please fix"}});
        const auto thread = started["threadId"];
        fs::path pid_file;
        // Waits up to 10 seconds for the pid file. The tool prints nothing, so this file is the
        // one sign that the process to be ended exists; cancelling sooner would prove nothing
        // about it.
        for (int i = 0; i < 1000 && pid_file.empty(); ++i) {
            const auto logged = calls();
            if (logged.size() > n && fs::exists(logged[n].dir / c.pid_file)) pid_file = logged[n].dir / c.pid_file;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(pid_file.empty()) << "the tool never started what it leaves behind";
        // Takes this case's call and moves the index on for the next one.
        const int tool = calls()[n++].pid;
        const int left = std::stoi(slurp(pid_file));

        EXPECT_EQ(sc("cancel_standalone_ai", {{"threadId", thread}})["cancelling"], true);
        // The clock starts after the cancel was answered, so the second covers ending the
        // processes and not the round trip.
        const auto cancelled = std::chrono::steady_clock::now();
        // Each is waited for on its own within the same second. A process
        // once seen gone stays gone: what later has its pid is another one.
        const auto gone_in_time = [&](int pid) {
            while (!process_gone(pid)) {
                if (std::chrono::steady_clock::now() - cancelled >= std::chrono::seconds(1)) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        };
        EXPECT_TRUE(gone_in_time(tool));
        // The result is kept and not asked for again, since the pid may belong to a new process by
        // then.
        const bool left_gone = gone_in_time(left);
        EXPECT_TRUE(left_gone);
        // Cleans up after a failed check, so a process that survived does not outlive the test
        // run.
        if (!left_gone) ::kill(left, SIGKILL);

        const auto job = wait_job(thread);
        EXPECT_EQ(job["status"], "error");
        // A tool that was ended by force still reports the user's stop and not an exit status.
        EXPECT_EQ(job["error"], kStopped);
        EXPECT_EQ(messages(thread).back()["text"], std::string("⚠ ") + kStopped);
    }
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
    EXPECT_FALSE(fs::exists(proj() / ".vlx_ai_tmp"));
}

// The array keeps the rows in one place; its names become part of the test names.
INSTANTIATE_TEST_SUITE_P(engines, EachCliEngine, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEngineE2e, a_tool_that_is_not_signed_in_is_named_as_such) {
    // One scenario serves the three tools below, and each is recognised by its own way of saying
    // that it is signed out.
    scenario("not_signed_in");
    configure({{"provider", "agy"}, {"agyPath", fake("agy")}});
    auto job = run_job({{"path", root_text()}, {"message", "hi"}});
    EXPECT_EQ(job["error"], "Antigravity CLI (agy) 未登录或登录已过期，请点击设置中的 Launch Antigravity CLI Sign-In 完成认证。");

    configure({{"provider", "claude_cli"}, {"claudeCliPath", fake("claude")}});
    job = run_job({{"path", root_text()}, {"message", "hi"}});
    EXPECT_EQ(job["error"],
              "检测到 Claude Code CLI 尚未授权登录，已自动在浏览器中打开授权页面——请在浏览器点击「授权」后重新发送刚才的问题即可。");
    // The browser sign-in was started beside the run and not waited for.
    std::vector<Call> logged;
    // Waits up to 5 seconds for a third start. The first two are the agy and claude runs; the
    // third is the sign-in, which may log itself after the job has already ended.
    for (int i = 0; i < 500 && (logged = calls()).size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2].argv, (std::vector<std::string>{"auth", "login", "--claudeai"}));

    configure({{"provider", "gemini_cli"}, {"geminiCliPath", fake("gemini")}});
    job = run_job({{"path", root_text()}, {"message", "hi"}});
    // For Gemini the tool's own words are passed on, and no sign-in of the program's is named.
    EXPECT_EQ(job["error"], "Please set an Auth method in your settings.json or GEMINI_API_KEY");
}

TEST_F(CliEngineE2e, a_reply_that_mentions_being_logged_out_is_still_a_reply) {
    scenario("mentions_login");
    configure({{"provider", "claude_cli"}, {"claudeCliPath", fake("claude")}});
    const auto job = run_job({{"path", root_text()}, {"message", "fetch that page"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    // The reply holds "not logged in", so a plain search of the output for such words would take
    // this finished run for a failure.
    EXPECT_EQ(job["replyText"], "You are not logged in to that website, so I cannot fetch it.");
    EXPECT_EQ(calls().size(), 1u);  // no sign-in was started
}

// A resumed session the tool no longer knows is replaced once by a fresh
// one that carries the thread's history.
struct ResumeCase {
    const char* name;
    std::string provider, path_key, tool;
    // Empty for Codex, which takes the id as a bare argument.
    std::string resume_option;  // where the resumed id shows in the argv
    std::string resumed_id;
};

class EachResumingEngine : public CliEngineE2e, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(EachResumingEngine, a_resume_that_fails_starts_once_afresh_with_the_history) {
    const auto& c = GetParam();
    configure({{"provider", c.provider}, {c.path_key, fake(c.tool)}});
    // A first run that succeeds is needed, because its output supplies the session id that the
    // second run tries to resume.
    scenario("reply");
    const auto thread = start({{"path", root_text()}, {"message", "first question"}})["threadId"];
    ASSERT_EQ(wait_job(thread)["status"], "done");
    scenario("resume_fails");
    const auto job = run_job({{"path", root_text()}, {"threadId", thread}, {"message", "second question"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    const auto logged = calls();
    // The first question, the resume that fails, and the fresh start. A fourth would mean that the
    // retry repeats.
    ASSERT_EQ(logged.size(), 3u);
    const auto& resumed = logged[1];
    const auto& fresh = logged[2];
    // Makes sure the second start really tried to resume; otherwise the third could be fresh for
    // another reason.
    if (c.resume_option.empty()) EXPECT_TRUE(has(resumed.argv, c.resumed_id));
    else EXPECT_EQ(after(resumed.argv, c.resume_option), c.resumed_id);
    // Searched through all arguments, so the old id may not come back under any option.
    EXPECT_FALSE(has(fresh.argv, c.resumed_id));
    // agy takes its prompt as an argument, the other two on standard input.
    const auto fresh_prompt = c.tool == "agy" ? after(fresh.argv, "-p") : fresh.stdin_text;
    EXPECT_TRUE(contains(fresh_prompt, "first question")) << fresh_prompt;
    // The history is added in front of the new message and does not replace it.
    EXPECT_TRUE(contains(fresh_prompt, "second question")) << fresh_prompt;
    if (c.tool == "agy") {
        // agy's history has a heading of its own, and its reply begins with a notice that the
        // session was reconnected. The other two use the ordinary context heading and show no
        // notice.
        EXPECT_TRUE(fresh_prompt.rfind("Previous conversation history (reconstructed because prior CLI session could not be resumed):\n", 0) == 0);
        EXPECT_TRUE(job["replyText"].get<std::string>().rfind("> *[CLI 会话已重新连接，已自动注入本地历史上下文]*\n\n", 0) == 0)
            << job.dump();
    } else {
        EXPECT_TRUE(fresh_prompt.rfind("Recent conversation context:\n", 0) == 0) << fresh_prompt;
    }
}

// The ids are the ones the fakes report for a new session, so they must match the scripts.
INSTANTIATE_TEST_SUITE_P(
    engines, EachResumingEngine,
    ::testing::Values(ResumeCase{"agy", "agy", "agyPath", "agy", "--conversation", "conv-fresh"},
                      ResumeCase{"claude", "claude_cli", "claudeCliPath", "claude", "--resume", "sess-fresh"},
                      ResumeCase{"codex", "codex_cli", "codexCliPath", "codex", "", "thr-fresh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEngineE2e, output_that_is_not_utf8_is_read_to_its_end) {
    scenario("non_utf8");
    configure({{"provider", "agy"}, {"agyPath", fake("agy")}});
    auto job = run_job({{"path", root_text()}, {"message", "hi"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    // The three bytes are U+FFFD in UTF-8: the invalid byte becomes one replacement character, and
    // the text behind it is kept.
    EXPECT_EQ(job["replyText"], "caf\xEF\xBF\xBD still here");

    configure({{"provider", "gemini_cli"}, {"geminiCliPath", fake("gemini")}});
    job = run_job({{"path", root_text()}, {"message", "hi"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    // The same rule for plain text output, where the line after the bad byte must also come
    // through.
    EXPECT_EQ(job["replyText"], "bad \xEF\xBF\xBD byte\nsecond line");
}

TEST_F(CliEngineE2e, a_long_prompt_reaches_a_tool_that_prints_before_it_reads) {
    scenario("chatty");
    configure({{"provider", "claude_cli"}, {"claudeCliPath", fake("claude")}});
    // That is 614,400 bytes. If the server wrote it all before reading, and the tool printed
    // before reading, both could wait on full pipes for ever; input and output have to be served
    // together.
    const std::string message(600 * 1024, 'm');  // far beyond a pipe's buffer
    const auto job = run_job({{"path", root_text()}, {"message", message}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["replyText"], "Edited main.tex.");
    EXPECT_TRUE(contains(calls().at(0).stdin_text, message));
}

TEST_F(CliEngineE2e, a_streaming_tool_shows_its_progress_and_stops_on_cancel) {
    scenario("slow");
    configure({{"provider", "gemini_cli"}, {"geminiCliPath", fake("gemini")}});
    const auto thread = start({{"path", root_text()}, {"message", "hi"}})["threadId"];
    // The condition is on the streamed text while the job still runs, so it proves that output is
    // passed on as it arrives and not at the end.
    const auto streaming = mcp->poll("get_standalone_ai_job", {{"threadId", thread}}, [](const json& r) {
        return contains(r["structuredContent"]["streamText"].get<std::string>(), "tick 2");
    })["structuredContent"];
    EXPECT_EQ(streaming["stage"], "Streaming reply...");
    // A prefix check, as further ticks may have arrived by the time of the answer.
    EXPECT_TRUE(streaming["streamText"].get<std::string>().rfind("tick 1\ntick 2", 0) == 0) << streaming.dump();
    sc("cancel_standalone_ai", {{"threadId", thread}});
    const auto job = wait_job(thread);
    EXPECT_EQ(job["error"], kStopped);
}

TEST_F(CliEngineE2e, a_work_folder_that_is_a_link_is_refused_and_left_alone) {
    const auto elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    test_support::write_file(elsewhere / "keep.txt", "keep");
    // The link is in place before the job, under the name the server uses for its own work folder.
    fs::create_directory_symlink(elsewhere, proj() / ".vlx_ai_tmp");
    // The prompt file would be written into the work folder, so a followed link would leave
    // prompt.md in the other folder.
    configure({{"provider", "custom_cli"}, {"customCliCmd", fake("custom-agent") + " --prompt-file={prompt_file}"}});
    const auto job = run_job({{"path", root_text()}, {"message", "hi"}});
    EXPECT_EQ(job["status"], "error");
    EXPECT_TRUE(contains(job["error"].get<std::string>(), "is a symbolic link or not a folder")) << job.dump();
    // The refusal comes before the tool is started.
    EXPECT_TRUE(calls().empty());
    // The clean-up of a refused run must leave the link and what lies behind it as they were.
    EXPECT_TRUE(fs::is_symlink(proj() / ".vlx_ai_tmp"));
    EXPECT_EQ(test_support::read_file(elsewhere / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(elsewhere / "prompt.md"));
}

// A Codex configuration that chooses its own provider (a company gateway,
// a local model server) is used: the run does not ignore it.
TEST_F(CliEngineE2e, codex_uses_the_users_configuration_when_it_chooses_a_provider) {
    scenario("reply");
    const auto own_home = tmp / "codex-home";
    const struct {
        const char* name;
        // An empty path means that no file is written for the case.
        fs::path config;  // config.toml
        std::string toml;
        // Whether the server is told of the separate folder; otherwise the variable is passed
        // without a value.
        bool codex_home_set;
        // Whether "--ignore-user-config" is expected. It stays unless the file chooses a provider
        // or a profile at its top level; a bare model does not count, nor does a provider inside a
        // profile that is not selected.
        bool ignored;
    } cases[] = {
        {"no configuration", {}, "", false, true},
        {"only a model", tmp / "home/.codex/config.toml", "model = \"gpt-x\"\n", false, true},
        {"a provider", tmp / "home/.codex/config.toml", "model_provider = \"gateway\"\n[model_providers.gateway]\nbase_url = \"http://127.0.0.1:9/v1\"\n", false, false},
        {"a profile in CODEX_HOME", own_home / "config.toml", "# mine\nprofile = 'work'\n", true, false},
        {"a provider of a profile not chosen", tmp / "home/.codex/config.toml", "[profiles.work]\nmodel_provider = \"gateway\"\n", false, true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both places are emptied, so a file from the case before cannot decide this one.
        fs::remove_all(tmp / "home/.codex");
        fs::remove_all(own_home);
        if (!c.config.empty()) test_support::write_file(c.config, c.toml);
        // Ends the old server before the new one starts on the same data folder. Assigning
        // straight away would build the new session first and let the two overlap.
        mcp.reset();
        mcp = std::make_unique<McpSession>(
            data(), ai_e2e::isolated_server_env(tmp / "home", {{"FAKE_PROVIDER_LOG", log().native()},
                                                               {"CODEX_HOME", c.codex_home_set ? std::optional(own_home.native()) : std::nullopt}}));
        configure({{"provider", "codex_cli"}, {"codexCliPath", fake("codex")}});
        const auto job = run_job({{"path", root_text()}, {"message", "hi"}});
        ASSERT_EQ(job["status"], "done") << job.dump();
        const auto call = calls().at(n++);
        EXPECT_EQ(has(call.argv, "--ignore-user-config"), c.ignored);
        // The approval setting is passed in every case, so the user's own file does not get to
        // decide it.
        EXPECT_TRUE(has(call.argv, "approval_policy=\"never\""));
    }
}

// A tool that retries says so in the job's stage while it does; a failed
// "result" of Claude Code fails the run whatever its exit status and
// whatever it streamed; Gemini CLI's failure is told by the lines that name
// it, not by its own warnings or the start of its standard error.
TEST_F(CliEngineE2e, a_retrying_tool_shows_its_notices_as_the_stage_and_then_fails_with_what_it_said) {
    // Used for the stage behind the "Gemini CLI: " label. It is missing from the final error,
    // which is how the test tells a retry notice from the failure itself.
    const std::string gemini_retry =
        "Attempt 1 failed with status 500. Retrying with backoff... ApiError: "
        "{\"error\":{\"code\":500,\"message\":\"Internal error encountered.\",\"status\":\"INTERNAL\"}}";
    const struct {
        const char* name;
        std::string provider, path_key, tool, scenario;
        // The notice expected as the job's stage while the tool is still retrying.
        std::string stage;
        std::string error;  // none: it retries for ever and is cancelled
    } cases[] = {
        {"claude, a rejected key under exit 1", "claude_cli", "claudeCliPath", "claude", "rejected_key",
         "Claude: retrying the API request (attempt 2/10), status 401: authentication_failed",
         "Invalid API key · Fix external API key"},
        {"claude, a provider's 500 under exit 0", "claude_cli", "claudeCliPath", "claude", "server_error",
         "Claude: retrying the API request (attempt 2/10), status 500: server_error",
         "API Error: 500 {\"type\":\"error\",\"error\":{\"type\":\"api_error\",\"message\":\"Internal server error\"}}"},
        {"gemini, a provider's 500", "gemini_cli", "geminiCliPath", "gemini", "server_error", "Gemini CLI: " + gemini_retry,
         "Error when talking to Gemini API Full report available at: "
         "/tmp/gemini-client-error-Turn.run-sendMessageStream-2026-12-27T17-00-00-000Z.json\n"
         "[API Error: Internal error encountered.]"},
        {"codex, a provider it cannot reach", "codex_cli", "codexCliPath", "codex", "reconnecting",
         "Codex: waiting for network", ""},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"provider", c.provider}, {c.path_key, fake(c.tool)}});
        scenario(c.scenario);
        const auto thread = start({{"path", root_text()}, {"message", "please fix"}})["threadId"];
        // Also stops when the job has ended, so a run that never shows the notice fails on the
        // next check with its answer printed and does not use up the whole wait.
        const auto waiting = mcp->poll("get_standalone_ai_job", {{"threadId", thread}}, [&](const json& r) {
            return r["structuredContent"]["stage"] == c.stage || job_ended(r);
        })["structuredContent"];
        EXPECT_EQ(waiting["stage"], c.stage) << waiting.dump();
        const auto call = calls().at(n++);
        // The fake holds still until a file named "go" appears in its call folder, which keeps the
        // retry stage visible for as long as the poll needs. The case without an error is never
        // let go and is ended by the cancel.
        if (c.error.empty()) sc("cancel_standalone_ai", {{"threadId", thread}});
        else test_support::write_file(call.dir / "go", "");
        const auto job = wait_job(thread);
        EXPECT_EQ(job["status"], "error");
        EXPECT_EQ(job["error"], c.error.empty() ? std::string(kStopped) : c.error);
        EXPECT_EQ(messages(thread).back()["text"], "⚠ " + (c.error.empty() ? std::string(kStopped) : c.error));
    }
    // Checked once at the end, as none of the cases may edit the project.
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
}

// Codex stays a while after its turn is complete; the job does not wait
// for it, and the tool is ended.
TEST_F(CliEngineE2e, codex_is_done_once_its_turn_is_complete_and_its_reply_written) {
    // In this scenario the tool completes its turn but its process stays on.
    scenario("linger");
    configure({{"provider", "codex_cli"}, {"codexCliPath", fake("codex")}});
    const auto job = run_job({{"path", root_text()}, {"message", "please fix"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["replyText"], "Edited main.tex.");
    EXPECT_EQ(job["changedFiles"], json({"main.tex", "notes.tex"}));
    // Usage and model still arrive, so the early end does not cut off what the turn reported.
    EXPECT_EQ(messages(job["threadId"])[1]["usage"]["model"], "gpt-fake-5");
    const int tool = calls().at(0).pid;
    // The job may be done a moment before the process is, so up to a second is allowed. The test
    // does not end the process itself.
    for (int i = 0; i < 100 && !process_gone(tool); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(tool));
}

// However much a tool prints, a job record holds only the last part of it,
// says so at its start, and every answer that carries it stays small; a
// tool that never prints a newline is read as well.
TEST_F(CliEngineE2e, a_tool_that_prints_without_end_keeps_job_answers_small) {
    configure({{"provider", "custom_cli"}, {"customCliCmd", fake("custom-agent")}});
    // 512 KiB, held against the complete answer and not just its stream text, so a second copy of
    // the output in another field would count too.
    constexpr std::size_t kSmall = 512 * 1024;
    // The second scenario never sends a line break, so a reader that waits for whole lines would
    // show nothing and grow without limit.
    for (const char* flood : {"flood", "flood_unbroken"}) {
        SCOPED_TRACE(flood);
        scenario(flood);
        const auto thread = start({{"path", root_text()}, {"message", "hi"}})["threadId"];
        const auto polled = mcp->poll("get_standalone_ai_job", {{"threadId", thread}}, [](const json& r) {
            // Polls until the notice appears, which means that output has already been dropped;
            // before that the limit would not have been tested.
            return r["structuredContent"]["streamText"].get<std::string>().starts_with("[… earlier output left out") ||
                   job_ended(r);
        });
        const auto stream = polled["structuredContent"]["streamText"].get<std::string>();
        EXPECT_TRUE(stream.starts_with("[… earlier output left out, only the last part is kept …]\n")) << stream.substr(0, 80);
        // The notice alone is not enough, since the newest output has to follow it.
        EXPECT_TRUE(contains(stream, "flood")) << stream.substr(0, 200);
        EXPECT_LT(polled.dump().size(), kSmall);
        // Called directly and not through sc(), because the size of the whole answer is measured.
        const auto cancelled = mcp->call("cancel_standalone_ai", {{"threadId", thread}});
        EXPECT_LT(cancelled.dump().size(), kSmall);
        const auto job = wait_job(thread);
        // The tool would never stop by itself, so the cancel is what ended it.
        EXPECT_EQ(job["error"], kStopped);
    }
}

// One sign-in per tool at a time, however often it is found missing, and
// none left once the program has ended.
TEST_F(CliEngineE2e, a_sign_in_is_started_once_and_ends_with_the_program) {
    const struct {
        std::string kind, path_key, tool;
        // The arguments of the tool's sign-in, used below to tell those starts from status checks
        // and chat runs.
        std::vector<std::string> argv;
    } cases[] = {
        {"claude_cli", "claudeCliPath", "claude", {"auth", "login", "--claudeai"}},
        {"codex_cli", "codexCliPath", "codex", {"login"}},
    };
    scenario("not_signed_in");
    for (const auto& c : cases) {
        configure({{"provider", c.kind}, {c.path_key, fake(c.tool)}});
        // The second request also reports a launched sign-in although one is already running;
        // whether a second process was started shows in the count at the end.
        for (int i = 0; i < 2; ++i) {
            const auto checked = sc("ensure_cli_logged_in", {{"kind", c.kind}});
            EXPECT_EQ(checked["loggedIn"], false) << checked.dump();
            EXPECT_EQ(checked["launchedLogin"], true) << checked.dump();
        }
        if (c.kind == "claude_cli") {
            // A run that finds the tool signed out asks for the same sign-in.
            const auto job = run_job({{"path", root_text()}, {"message", "hi"}});
            EXPECT_EQ(job["status"], "error");
        }
    }
    std::vector<Call> sign_ins;
    // Waits up to 5 seconds for both sign-ins to log themselves. The list is built anew each
    // round, because calls() returns the earlier ones again.
    for (int i = 0; i < 500 && sign_ins.size() < 2; ++i) {
        sign_ins.clear();
        for (auto& call : calls())
            if (call.argv == cases[0].argv || call.argv == cases[1].argv) sign_ins.push_back(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the server while both sign-ins are still open, which is the moment under test.
    mcp.reset();
    for (const auto& call : sign_ins) {
        // Up to 2 seconds for each process to go.
        for (int i = 0; i < 200 && !process_gone(call.pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(process_gone(call.pid)) << call.tool;
        // A sign-in that survived would stay behind after the test, so it is ended here once the
        // failure has been recorded.
        if (!process_gone(call.pid)) ::kill(call.pid, SIGKILL);
    }
    // Counted once every sign-in has ended, so a late one cannot be missed.
    std::size_t started = 0;
    // Each matching start adds 1. Other starts in the log do not have these exact arguments.
    for (const auto& call : calls()) started += call.argv == cases[0].argv || call.argv == cases[1].argv;
    // One for each tool, although claude's was asked for three times (two checks and a run) and
    // codex's twice.
    EXPECT_EQ(started, 2u);
    // Confirms that the wait saw both of them, so the checks on their end covered two processes
    // and not an empty list.
    EXPECT_EQ(sign_ins.size(), 2u);
}

}  // namespace
