// A chat message end to end through the real executable: "--mcp" on a
// throw-away project, each HTTP engine against a loopback mock, real edits,
// snapshots and recompiles.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>

#include "common/backend_texts.h"
#include "ai_e2e/server_env.h"
#include "support/mock_api.h"
#include "platform/process/process.h"
#include "state/ids.h"
#include "state/paths.h"
#include "state/text.h"

#include <set>
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::MockApi;
using test_support::McpSession;
using test_support::TempDir;

// Drives chat jobs through a spawned server process and checks what ends up on disk, in the chat
// store and in the requests a loopback mock received. The fixture lays out a temporary project,
// compiles it so that a PDF exists, and keeps one MCP session open. A test then writes
// ai_config.json, gives the mock its answer, sends a message and polls the job until it leaves the
// running state; the answer must be in place before the message goes out. Results are read back
// through other tools or straight from the files. The keyring test stands outside the fixture
// because its server starts in a private session.
constexpr const char* kPixelPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";
// The line holding $x^2$ is the one kEditReply searches for, so the two constants have to change
// together. Tests that expect no edit compare the file with this text byte for byte.
constexpr const char* kMainTex =
    "\\documentclass{article}\n\\begin{document}\nThe value is $x^2$ here.\n\nA second paragraph.\n\\end{document}\n";
// One sentence of prose followed by an edit block: the file, the text to find and its replacement.
// The prose alone is expected as the stored reply text, so the block has to be cut out of what the
// thread shows.
constexpr const char* kEditReply =
    "Replaced the square.\n<<<FILE: main.tex>>>\n<<<SEARCH>>>\nThe value is $x^2$ here.\n<<<REPLACE>>>\nThe value is $y^2$ "
    "here.\n<<<END>>>";

// The server sees the mock's addresses and nothing of the machine's own settings.
McpSession::Env server_env(const TempDir& tmp, const MockApi& api) {
    // Gemini and Anthropic take their base address from the environment. OpenAI is missing here
    // because its address comes from openaiBaseUrl in the configuration.
    return ai_e2e::isolated_server_env(tmp / "home", {{"VLX_GEMINI_API_BASE", api.base()},
                                                      {"VLX_ANTHROPIC_API_BASE", api.base()}});
}

// Every status other than "running" ends a poll, failures included, so a caller still has to check
// which status it got.
bool job_ended(const json& result) { return result["structuredContent"]["status"] != "running"; }

// Members are destroyed in reverse order of declaration: the session goes first, then the mock it
// talks to, and the temporary folder last. Moving mcp further up would take the mock or the folder
// away under a live session.
class ChatE2e : public ::testing::Test {
protected:
    TempDir tmp;
    MockApi api;
    std::unique_ptr<McpSession> mcp;

    fs::path data() const { return tmp / "data"; }
    fs::path proj() const { return tmp / "proj"; }
    fs::path pdf() const { return proj() / "main.pdf"; }
    std::string pdf_text() const { return state::path_to_string(pdf()); }

    // A failed assertion in here keeps the test body from running, so the tests may rely on a
    // compiled main.pdf. The mock already exists as a member, which is why its address can go into
    // the server's environment.
    void SetUp() override {
        test_support::write_file(proj() / "main.tex", kMainTex);
        fs::create_directories(tmp / "home");
        mcp = std::make_unique<McpSession>(data(), server_env(tmp, api));
        const auto compiled = mcp->call("compile_latex", {{"path", state::path_to_string(proj() / "main.tex")}});
        ASSERT_EQ(compiled["structuredContent"]["ok"], true) << compiled.dump();
    }
    // Replaces the whole settings file, so nothing of an earlier configuration carries over. It
    // may be called while the server runs: one test changes the provider between two messages of
    // the same session and expects the second to follow it.
    void configure(json config) { test_support::write_file(data() / "ai_config.json", config.dump()); }
    json sc(const std::string& tool, const json& args) { return mcp->call(tool, args)["structuredContent"]; }
    // Saves an annotation without sending it, so it is pending when the next message starts. It
    // needs the compiled PDF. The quote and the rectangle tie it to the formula line, and the
    // prompt is later checked for source context and for the screenshot.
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
    // Starts a job and waits for its end, so it does not suit a test that must act while the job
    // runs. The start is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The thread id is taken from the answer, as callers often send none.
    json run_job(const json& send_args) {
        const auto started = sc("send_ai_chat", send_args);
        EXPECT_EQ(started["started"], true) << started.dump();
        return mcp->poll("get_standalone_ai_job", {{"threadId", started["threadId"]}}, job_ended)["structuredContent"];
    }
    // Seconds since the file clock's own epoch, which need not be the Unix one. Use the number
    // just to compare two readings of this file.
    double pdf_mtime() const { return std::chrono::duration<double>(fs::last_write_time(pdf()).time_since_epoch()).count(); }
};

struct EngineCase {
    const char* name;
    // An openaiBaseUrl key in here is a placeholder: the mock's address is not known when the
    // cases are built, so the test fills it in.
    json config;         // besides the key
    std::string path;    // where the mock is asked
    std::string header;  // the key's header
    std::string header_value;
    // The reply in the provider's own JSON shape. Each case puts the same edit reply and 7 output
    // tokens into it, so one set of expectations serves all three.
    json answer;
    // The name expected in the job summary and in the stored reply's provider field.
    std::string label;
};

class EachHttpEngine : public ChatE2e, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EachHttpEngine, a_message_with_pending_annotations_edits_snapshots_recompiles_and_records) {
    const auto& c = GetParam();
    // A copy, since GetParam gives a const reference and the address below has to be filled in.
    auto config = c.config;
    // The trailing slash is deliberate input: the request is still expected at
    // /v1/chat/completions, with no doubled slash.
    if (config.contains("openaiBaseUrl")) config["openaiBaseUrl"] = api.base() + "/v1/";
    configure(config);
    api.answer(c.path, {200, c.answer.dump()});
    const auto annotation = annotate();
    // Read before the job starts, so that a later time can come only from the recompile.
    const double before = pdf_mtime();

    // The message is empty and no annotation ids are passed: a pending annotation is enough to
    // start a job, and it is picked up without being named.
    const auto job = run_job({{"path", pdf_text()}, {"workspaceRoot", state::path_to_string(proj())}, {"message", ""}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["changedFiles"], json({"main.tex"}));
    EXPECT_EQ(job["summaryShort"], "AI (" + c.label + ") edited main.tex & recompiled ✓");
    EXPECT_NE(test_support::read_file(proj() / "main.tex").find("$y^2$"), std::string::npos);
    // Strictly later: an equal time would mean the PDF was not written again.
    EXPECT_GT(pdf_mtime(), before);

    // What the provider saw: the method, path, key header, the request with
    // its annotation, the source lines around it, and the screenshot.
    const auto seen = api.seen();
    // Fatal, because the checks below index the first request. It also proves that one message
    // costs one request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].header(c.header), c.header_value);
    // The key travels in a header, so nothing may appear in the URL's query.
    EXPECT_EQ(seen[0].query, "");
    EXPECT_NE(seen[0].body.find("Attached 1 PDF annotation(s) on `main.pdf`"), std::string::npos);
    EXPECT_NE(seen[0].body.find("Comment: use y instead"), std::string::npos);
    // This context depends on the compile in SetUp; the whole body is printed on failure to show
    // which part is missing.
    EXPECT_NE(seen[0].body.find("Smart SyncTeX context"), std::string::npos) << seen[0].body;
    // The first characters of the image's base64 text. Looking for them anywhere in the body works
    // for all three providers, whatever field each one uses for an image.
    EXPECT_NE(seen[0].body.find("iVBORw0KGgo"), std::string::npos);

    const auto snapshots = sc("list_tex_snapshots", {{"path", pdf_text()}, {"relPath", "main.tex"}})["snapshots"];
    // One snapshot for one edited file, taken before the AI's text was written.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["reason"], "before_ai");

    const auto history = sc("get_ai_chat_history", {{"path", pdf_text()}});
    // A finished round stores two messages, the user's at index 0 and the assistant's at index 1.
    ASSERT_EQ(history["messages"].size(), 2u);
    const auto& reply = history["messages"][1];
    EXPECT_EQ(reply["role"], "assistant");
    EXPECT_EQ(reply["text"], "Replaced the square.");
    EXPECT_EQ(reply["provider"], c.label);
    // The three answers name this count candidatesTokenCount, completion_tokens and output_tokens;
    // the store has to bring them to one field.
    EXPECT_EQ(reply["usage"]["outputTokens"], 7);
    // The user's message keeps the annotation it was sent with, under the id that saving returned.
    EXPECT_EQ(history["messages"][0]["annotations"][0]["id"], annotation);

    const auto stats = sc("get_ai_usage_stats", json::object());
    EXPECT_EQ(stats["totals"]["calls"], 1);
    EXPECT_EQ(stats["totals"]["outputTokens"], 7);
    const auto listed = sc("list_annotations", {{"path", pdf_text()}, {"includeSent", true}})["annotations"];
    // Sending moves the annotation out of the pending state, and includeSent keeps it in this
    // listing.
    EXPECT_EQ(listed[0]["status"], "sent");
}

// In these initialisers a pair of strings inside braces becomes an object member, so the extra
// braces around candidates, parts, choices and content are what make them arrays. The case names
// become part of the test names and have to stay plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    engines, EachHttpEngine,
    ::testing::Values(
        EngineCase{"gemini", {{"provider", "gemini"}, {"geminiApiKey", "g-key"}}, "/v1beta/models/gemini-2.5-pro:generateContent",
                   "x-goog-api-key", "g-key",
                   {{"candidates", {{{"content", {{"parts", {{{"text", kEditReply}}}}}}}}},
                    {"usageMetadata", {{"promptTokenCount", 100}, {"candidatesTokenCount", 7}}}},
                   "gemini"},
        EngineCase{"openai", {{"provider", "openai"}, {"openaiApiKey", "sk-test"}, {"openaiBaseUrl", ""}}, "/v1/chat/completions",
                   "Authorization", "Bearer sk-test",
                   {{"choices", {{{"message", {{"content", kEditReply}}}}}}, {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 7}}}},
                   "openai"},
        EngineCase{"anthropic", {{"provider", "anthropic"}, {"anthropicApiKey", "ant-key"}}, "/v1/messages", "x-api-key", "ant-key",
                   {{"content", {{{"type", "text"}, {"text", kEditReply}}}}, {"usage", {{"input_tokens", 100}, {"output_tokens", 7}}}},
                   "anthropic"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatE2e, without_a_key_the_job_needs_setup) {
    configure({{"provider", "gemini"}});
    const auto answer = sc("send_ai_chat", {{"path", pdf_text()}, {"message", "hi"}});
    // The refusal is in the first answer, so there is nothing to poll for.
    EXPECT_EQ(answer["started"], false);
    EXPECT_EQ(answer["needsSetup"], true);
    EXPECT_EQ(answer["error"], "Please enter your Google Gemini API Key in AI Settings.");
    EXPECT_FALSE(answer.contains("errorCode")) << "an English refusal has no code";
    EXPECT_EQ(answer["job"]["status"], "needs_setup");
    // Without a key the job stops before any request is made.
    EXPECT_TRUE(api.seen().empty());

    // A refusal worded in Chinese carries its code, in the answer and the job.
    configure({{"provider", "custom_cli"}});
    const auto coded = sc("send_ai_chat", {{"path", pdf_text()}, {"message", "hi"}});
    // Text and code are compared with the program's shared constants, so rewording the message
    // there does not break this test.
    EXPECT_EQ(coded["error"], common::texts::kCustomCliTemplateMissing.text);
    EXPECT_EQ(coded["errorCode"], common::texts::kCustomCliTemplateMissing.code);
    EXPECT_EQ(coded["job"]["errorCode"], common::texts::kCustomCliTemplateMissing.code);
}

TEST_F(ChatE2e, a_slow_reply_is_cancelled_and_nothing_is_applied) {
    configure({{"provider", "anthropic"}, {"anthropicApiKey", "ant-key"}});
    // The final true makes the mock hold its reply until release() is called, so the job is
    // certain to be waiting when the cancel arrives.
    api.answer("/v1/messages", {200, json{{"content", {{{"type", "text"}, {"text", kEditReply}}}}}.dump(), "application/json", true});
    const auto started = sc("send_ai_chat", {{"path", pdf_text()}, {"message", "please edit"}});
    ASSERT_EQ(started["started"], true);
    const auto tid = started["threadId"];
    // Waits up to 5 seconds (500 times 10 ms) for the request to arrive. Cancelling earlier would
    // test a job that had not yet asked the provider.
    for (int i = 0; i < 500 && api.seen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(api.seen().empty());
    const auto cancel = sc("cancel_standalone_ai", {{"threadId", tid}});
    // The cancel answers while the job is still winding down; the final status has to be polled
    // for.
    EXPECT_EQ(cancel["cancelling"], true);
    EXPECT_EQ(cancel["job"]["stage"], "Stopping AI...");
    const auto job = mcp->poll("get_standalone_ai_job", {{"threadId", tid}}, job_ended, std::chrono::seconds(20))["structuredContent"];
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], "已手动停止 AI 生成。");
    // Released after the job has ended, which shows that the cancel did not depend on the reply
    // coming in.
    api.release();
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
    const auto history = sc("get_ai_chat_history", {{"path", pdf_text()}, {"threadId", tid}});
    // The thread records the stop as a last message: the job's error behind a warning sign.
    EXPECT_EQ(history["messages"].back()["text"], "⚠ 已手动停止 AI 生成。");
}

TEST_F(ChatE2e, propose_mode_leaves_the_files_and_the_pdf_and_proposes) {
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}, {"applyMode", "propose"}});
    api.answer("/v1beta/models/gemini-2.5-pro:generateContent",
               {200, json{{"candidates", {{{"content", {{"parts", {{{"text", kEditReply}}}}}}}}}}.dump()});
    const double before = pdf_mtime();
    const auto job = run_job({{"path", pdf_text()}, {"message", "edit"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["summaryShort"], "AI (gemini) proposed edits to main.tex for review ✓");
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
    // Exact equality is right here, because an untouched file gives the same number twice.
    EXPECT_EQ(pdf_mtime(), before);
    EXPECT_EQ(sc("list_edit_proposals", {{"path", pdf_text()}})["pendingCount"], 1);
    // Snapshots go with writing a file, and a proposal writes none.
    EXPECT_TRUE(sc("list_tex_snapshots", {{"path", pdf_text()}})["snapshots"].empty());
    // The mock's answer carries no usageMetadata, so the call must not count as one with usage.
    EXPECT_EQ(sc("get_ai_usage_stats", json::object())["totals"]["callsWithUsage"], 0);
}

TEST_F(ChatE2e, a_review_request_on_the_folder_gets_the_reviewer_and_proposes_only) {
    // No applyMode is set: it is the review mode of the message that keeps the files from being
    // edited.
    configure({{"provider", "openai"}, {"openaiApiKey", "sk"}, {"openaiBaseUrl", api.base() + "/v1"}});
    const auto saved = sc("save_writing_style", {{"id", "terse"}, {"content", "# Terse\nKeep proofs short."}, {"active", true}});
    ASSERT_EQ(saved["saved"], true) << saved.dump();
    api.answer("/v1/chat/completions", {200, json{{"choices", {{{"message", {{"content", kEditReply}}}}}}}.dump()});
    const auto job = run_job({{"path", state::path_to_string(proj())}, {"message", "review it"}, {"reviewMode", "Suggest"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(test_support::read_file(proj() / "main.tex"), kMainTex);
    // No PDF or source file: no recompile, and no source context in the prompt.
    EXPECT_EQ(job["summaryShort"], "AI (openai) proposed edits to main.tex for review ✓");
    const auto body = json::parse(api.seen().back().body);
    // The active writing style follows the instruction in the system text.
    const auto system = body["messages"][0]["content"].get<std::string>();
    // rfind with position 0 tests for a prefix, so the reviewer instruction has to come first in
    // the system text.
    EXPECT_EQ(system.rfind("You are an expert mathematics and LaTeX reviewer", 0), 0u);
    // The blank line after the instruction's last words separates it from the writing style that
    // follows.
    EXPECT_NE(system.find("specific candidate patch for review).\n\n"), std::string::npos) << system;
    EXPECT_NE(system.find("Keep proofs short."), std::string::npos) << system;
    const auto text = body["messages"].back()["content"][0]["text"].get<std::string>();
    // The whole text is compared, so any extra context would fail the test. The source heading
    // stands with nothing below it.
    EXPECT_EQ(text, "User request about `proj`: review it\n\n\nProject source files:\n");
}

TEST_F(ChatE2e, older_chats_of_the_data_folder_are_imported_once) {
    const auto global = data() / "ai_chats";
    // Two threads in the shared index, one for this PDF and one for another path; just the first
    // may be brought into the project.
    test_support::write_file(global / "index.json",
                             json{{"threads", {{{"id", "thr_old"}, {"pdfPath", pdf_text()}},
                                               {{"id", "thr_elsewhere"}, {"pdfPath", "/elsewhere/x.pdf"}}}}}
                                 .dump());
    test_support::write_file(global / "threads" / "thr_old.json",
                             json{{"title", "Old thread"}, {"messages", {{{"role", "user"}, {"text", "earlier"}}}}, {"updatedAt", 10.0}}.dump());
    // The oldest layout keeps one file per PDF, named by the hash of the path in lower case. The
    // same key returns in the imported thread's id and in the index.
    const auto key = state::sha256_hex(state::ascii_lower(pdf_text())).value();
    test_support::write_file(global / (key + ".json"), json{{"messages", {{{"role", "user"}, {"text", "per pdf"}}}}}.dump());

    // Listing is the first chat call of this test, and it is what sets off the import; the older
    // files must be written before it.
    const auto listed = sc("list_ai_chat_threads", {{"path", pdf_text()}});
    std::set<std::string> ids;
    for (const auto& t : listed["threads"]) ids.insert(t["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"thr_old", std::string("thr_legacy_") + key}));
    // The project's index remembers what was imported, by thread id for the newer layout and by
    // path hash for the older one.
    const auto index = json::parse(test_support::read_file(proj() / ".vorlith/chats/index.json"));
    EXPECT_EQ(index["migratedGlobalIds"], json({"thr_old"}));
    EXPECT_EQ(index["migratedLegacyKeys"], json::array({key}));
    EXPECT_EQ(sc("get_ai_chat_history", {{"path", pdf_text()}, {"threadId", "thr_old"}})["messages"][0]["text"], "earlier");
    // The older files stay where they were.
    EXPECT_TRUE(fs::exists(global / "threads" / "thr_old.json"));
}

TEST_F(ChatE2e, thread_tools_and_truncation_over_mcp) {
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}});
    api.answer("/v1beta/models/gemini-2.5-pro:generateContent",
               {200, json{{"candidates", {{{"content", {{"parts", {{{"text", "Just an answer."}}}}}}}}}}.dump()});
    const auto created = sc("create_ai_chat_thread", {{"path", pdf_text()}, {"title", "Proofs"}});
    const auto tid = created["threadId"];
    for (const char* text : {"first", "second"}) {
        const auto job = run_job({{"path", pdf_text()}, {"threadId", tid}, {"message", text}});
        ASSERT_EQ(job["summaryShort"], "AI (gemini) replied ✓");
    }
    auto history = sc("get_ai_chat_history", {{"path", pdf_text()}, {"threadId", tid}});
    // Two rounds of a question and an answer give four messages, so index 2 is the second
    // question.
    ASSERT_EQ(history["messages"].size(), 4u);
    const auto second = history["messages"][2]["id"];

    // An id that is not found cuts nothing, although index 0 sent beside it would be a valid
    // position. The id has the last word.
    const auto stale = sc("truncate_ai_thread_from", {{"path", pdf_text()}, {"threadId", tid}, {"messageId", "msg_gone"}, {"messageIndex", 0}});
    EXPECT_EQ(stale["truncated"], false);
    EXPECT_EQ(stale["messages"].size(), 4u);
    const auto cut = sc("truncate_ai_thread_from", {{"path", pdf_text()}, {"threadId", tid}, {"messageId", second}, {"messageIndex", 0}});
    EXPECT_EQ(cut["truncated"], true);
    // The known id sits at index 2, so messages 0 and 1 remain. Had the sent index 0 been used,
    // none would be left.
    EXPECT_EQ(cut["messages"].size(), 2u);

    EXPECT_EQ(sc("rename_ai_chat_thread", {{"path", pdf_text()}, {"threadId", tid}, {"title", "Lemmas"}})["renamed"], true);
    const auto listed = sc("list_ai_chat_threads", {{"path", pdf_text()}});
    EXPECT_EQ(listed["threads"][0]["title"], "Lemmas");
    EXPECT_EQ(listed["threads"][0]["messageCount"], 2);
    const auto cleared = sc("clear_ai_chat", {{"path", pdf_text()}, {"threadId", tid}});
    EXPECT_EQ(cleared["cleared"], true);
    EXPECT_EQ(cleared["title"], "New Chat");
    const auto deleted = sc("delete_ai_chat_thread", {{"path", pdf_text()}, {"threadId", tid}});
    EXPECT_EQ(deleted["deleted"], true);
    // After a deletion the answer names another thread to continue with.
    EXPECT_NE(deleted["threadId"], tid);
    EXPECT_FALSE(fs::exists(proj() / ".vorlith/chats/threads" / (tid.get<std::string>() + ".json")));
}

// The window and an agent's server may write one project's chat store at
// once: every chat tool waits for the advisory lock on ".vorlith".
TEST_F(ChatE2e, chat_tools_wait_for_another_process_holding_the_store_lock) {
    // This first call creates the store with one thread, so the folder opened next exists.
    EXPECT_EQ(sc("list_ai_chat_threads", {{"path", pdf_text()}})["threads"].size(), 1u);
    const int fd = ::open((proj() / ".vorlith").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor, so the server's own descriptor on the same folder
    // has to wait for it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The call blocks until the lock is freed, so it needs a thread of its own. With a deferred
    // launch it would not start before get(). The session is left alone by this thread in the
    // meantime.
    auto created = std::async(std::launch::async, [&] { return sc("create_ai_chat_thread", {{"path", pdf_text()}, {"title", "Later"}}); });
    EXPECT_EQ(created.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    // Read from the file, since a chat tool would wait for the lock as well.
    EXPECT_EQ(json::parse(test_support::read_file(proj() / ".vorlith/chats/index.json"))["threads"].size(), 1u);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // get() waits for the call to finish: the thread from the first listing and the new one make
    // two.
    EXPECT_EQ(created.get()["threads"].size(), 2u);
}

// The key is read from a real Secret Service: the server runs inside a
// private D-Bus session with its own unlocked gnome-keyring.
TEST(ChatE2eKeyring, the_api_key_comes_from_the_system_keyring) {
    if (!test_support::private_keyring_available()) GTEST_SKIP() << "dbus or gnome-keyring is not installed";
    TempDir tmp;
    MockApi api;
    test_support::write_file(tmp / "proj" / "main.tex", kMainTex);
    test_support::write_file(tmp / "data" / "ai_config.json", json{{"provider", "gemini"}}.dump());
    api.answer("/v1beta/models/gemini-2.5-pro:generateContent",
               {200, json{{"candidates", {{{"content", {{"parts", {{{"text", "ok"}}}}}}}}}}.dump()});
    // The shell line stores the key before the server starts, and gives up if storing fails, so a
    // missing key is not mistaken for a server error.
    auto c = test_support::private_keyring_command(
        tmp / "home", {KESTROVA_EXE, "--mcp", "--data-dir", (tmp / "data").native()},
        "printf keyring-key | secret-tool store --label=k xdg:schema org.kestrova.ApiKey name geminiApiKey || exit 1");
    // Values set for the private session win; the isolated environment just fills in names not
    // already there.
    for (auto& [k, v] : server_env(tmp, api))
        if (!c.env.count(k)) c.env[k] = v;
    McpSession mcp(std::move(c));
    const auto started = mcp.call("send_ai_chat", {{"path", state::path_to_string(tmp / "proj")}, {"message", "hello"}});
    ASSERT_EQ(started["structuredContent"]["started"], true) << started.dump();
    // No thread id is given; this session has started a single job.
    const auto job = mcp.poll("get_standalone_ai_job", json::object(), job_ended)["structuredContent"];
    EXPECT_EQ(job["status"], "done") << job.dump();
    ASSERT_EQ(api.seen().size(), 1u);
    EXPECT_EQ(api.seen()[0].header("x-goog-api-key"), "keyring-key");
    // The key never reaches the settings document.
    EXPECT_EQ(test_support::read_file(tmp / "data" / "ai_config.json").find("keyring-key"), std::string::npos);
}

}  // namespace
