// What becomes of an AI job's edits, end to end through "--mcp": the
// user's own saves during a tool's run, proposals in propose mode,
// snapshots before every AI edit, a disk that cannot take the edit, file
// names that are not UTF-8, and keys a provider echoes back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "ai_e2e/server_env.h"
#include "platform/process/process.h"
#include "state/ids.h"
#include "state/paths.h"
#include "support/mock_api.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::McpSession;
using test_support::MockApi;
using test_support::TempDir;

constexpr const char* kMainTex =
    "\\documentclass{article}\n\\begin{document}\nThe value is $x^2$ here.\n\nA second paragraph.\n\\end{document}\n";
constexpr const char* kGeminiPath = "/v1beta/models/gemini-2.5-pro:generateContent";

std::string gemini_answer(const std::string& text) {
    return json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
}

std::string block(const std::string& file, const std::string& search, const std::string& replace) {
    return "<<<FILE: " + file + ">>>\n<<<SEARCH>>>\n" + search + "\n<<<REPLACE>>>\n" + replace + "\n<<<END>>>\n";
}

const std::string kSquareEdit = "Replaced the square.\n" + block("main.tex", "The value is $x^2$ here.", "The value is $y^2$ here.");

bool job_ended(const json& result) { return result["structuredContent"]["status"] != "running"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void wait_for_file(const fs::path& p) {
    for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(p)) << p;
}

// Every file's text below a folder, by relPath.
std::string all_text_below(const fs::path& dir) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out += test_support::read_file(e.path());
    return out;
}

class EditsE2e : public ::testing::Test {
public:  // the cases' steps work on the fixture
    TempDir tmp;
    MockApi api;
    std::unique_ptr<McpSession> mcp;

    fs::path data() const { return tmp / "data"; }
    fs::path proj() const { return tmp / "proj"; }
    fs::path signals() const { return tmp / "signals"; }
    std::string root_text() const { return state::path_to_string(proj()); }

    McpSession::Env env() const {
        return ai_e2e::isolated_server_env(tmp / "home", {{"VLX_GEMINI_API_BASE", api.base()}, {"VLX_ANTHROPIC_API_BASE", api.base()}});
    }
    void SetUp() override {
        test_support::write_file(proj() / "main.tex", kMainTex);
        fs::create_directories(tmp / "home");
        fs::create_directories(signals());
    }
    void start_server() { mcp = std::make_unique<McpSession>(data(), env()); }
    // The server with `folder` on a 64 KiB file system of its own (a tmpfs
    // in a mount namespace): only the server sees what is in it.
    bool start_server_with_small_disk_at(const fs::path& folder) {
        if (std::system("unshare -Urm true 2>/dev/null") != 0) return false;
        const auto seed = tmp / "seed";
        fs::create_directories(folder);
        fs::rename(folder, seed);
        fs::create_directories(folder);
        platform::process::Command command;
        command.program = "unshare";
        command.args = {"-Urm", "sh", "-c",
                        "mount -t tmpfs -o size=64k tmpfs \"$1\" && cp -a \"$2\"/. \"$1\" && exec \"$3\" --mcp --data-dir \"$4\"",
                        "sh", folder.native(), seed.native(), KESTROVA_EXE, data().native()};
        command.env = env();
        mcp = std::make_unique<McpSession>(std::move(command));
        return true;
    }

    void configure(json config) { test_support::write_file(data() / "ai_config.json", config.dump()); }
    // A user-defined command: the script body runs in the project folder.
    void configure_tool(const std::string& body, const std::string& apply_mode) {
        const auto script = tmp / "tool.sh";
        test_support::write_file(script, "#!/usr/bin/env bash\ncat > /dev/null\nS='" + signals().native() + "'\n" + body);
        ::chmod(script.c_str(), 0755);
        configure({{"provider", "custom_cli"}, {"customCliCmd", script.native()}, {"applyMode", apply_mode}});
    }
    json sc(const std::string& tool, const json& args) { return mcp->call(tool, args)["structuredContent"]; }
    json start(const json& args) {
        const auto started = sc("send_ai_chat", args);
        EXPECT_EQ(started["started"], true) << started.dump();
        return started["threadId"];
    }
    json wait_job(const json& thread) {
        return mcp->poll("get_standalone_ai_job", {{"threadId", thread}}, job_ended)["structuredContent"];
    }
    json run_job(const json& args) { return wait_job(start(args)); }
    json proposals() { return sc("list_edit_proposals", {{"path", root_text()}})["proposals"]; }
    std::set<std::string> proposed_files() {
        std::set<std::string> out;
        for (const auto& p : proposals()) out.insert(p["relPath"].get<std::string>());
        return out;
    }
    void save(const std::string& rel, const std::string& content, bool create = false) {
        const auto saved = sc("write_tex_file", {{"path", root_text()}, {"relPath", rel}, {"content", content}, {"createNew", create}});
        ASSERT_EQ(saved["saved"], true) << saved.dump();
    }
    std::string disk(const std::string& rel) { return test_support::read_file(proj() / rel); }
    // Accepts the file's one pending proposal and answers the file's text then.
    std::string accepted(const std::string& rel) {
        for (const auto& p : proposals())
            if (p["relPath"] == rel && p["status"] == "pending") {
                const auto r = mcp->call("review_edit_proposal", {{"path", root_text()}, {"proposalId", p["id"]}, {"action", "accept"},
                                                                  {"recompile", false}, {"force", true}});
                EXPECT_NE(r.value("isError", false), true) << r.dump();
                return disk(rel);
            }
        ADD_FAILURE() << "no pending proposal of " << rel;
        return "";
    }
};

// A tool that edits main.tex once the test says "ready" and exits once it
// says "go", so that the user can work on the project before and after.
constexpr const char* kWaitingTool =
    "until [ -e \"$S/ready\" ]; do sleep 0.02; done\n"
    "sed 's/x^2/y^2/' main.tex > main.tex.t && mv main.tex.t main.tex\n"
    "touch \"$S/edited\"\n"
    "until [ -e \"$S/go\" ]; do sleep 0.02; done\n"
    "echo 'Edited main.tex.'\n";

struct UserWorkCase {
    const char* name;
    std::function<void(EditsE2e&)> before_tool;  // while the tool runs, before its edit
    std::function<void(EditsE2e&)> after_tool;   // after its edit, before it ends
    std::map<std::string, std::optional<std::string>> files;  // the disk afterwards (none: absent)
    json changed;
    std::string summary;
    std::optional<std::string> proposal_base;  // the text main.tex's proposal was made against
};

const std::string kUserMain = std::string(kMainTex) + "% the user's own line\n";

class UserWorkDuringAToolRun : public EditsE2e, public ::testing::WithParamInterface<UserWorkCase> {};

TEST_P(UserWorkDuringAToolRun, is_kept_and_only_the_tool_s_edit_becomes_a_proposal) {
    const auto& c = GetParam();
    test_support::write_file(proj() / "notes.tex", "notes v1\n");
    test_support::write_file(proj() / "old.tex", "old\n");
    start_server();
    configure_tool(kWaitingTool, "propose");
    const auto thread = start({{"path", root_text()}, {"message", "use y"}});
    if (c.before_tool) c.before_tool(*this);
    test_support::write_file(signals() / "ready", "");
    wait_for_file(signals() / "edited");
    if (c.after_tool) c.after_tool(*this);
    test_support::write_file(signals() / "go", "");
    const auto job = wait_job(thread);

    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["summaryShort"], c.summary);
    EXPECT_EQ(job["changedFiles"], c.changed);
    for (const auto& [rel, text] : c.files) {
        if (text) EXPECT_EQ(disk(rel), *text) << rel;
        else EXPECT_FALSE(fs::exists(proj() / rel)) << rel;
    }
    const auto snapshots = sc("list_tex_snapshots", {{"path", root_text()}})["snapshots"];
    for (const auto& s : snapshots) EXPECT_NE(s["reason"], "before_ai") << s.dump();
    const auto listed = proposals();
    if (!c.proposal_base) {
        EXPECT_TRUE(listed.empty()) << listed.dump();
        return;
    }
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["relPath"], "main.tex");
    EXPECT_EQ(listed[0]["author"], "AI (custom-cli)");
    EXPECT_EQ(listed[0]["baseHash"], state::content_digest_hex(*c.proposal_base).value());
    // The proposal holds what the tool wrote.
    std::string tool_text = *c.proposal_base;
    tool_text.replace(tool_text.find("x^2"), 3, "y^2");
    EXPECT_EQ(accepted("main.tex"), tool_text);
}

const std::string kProposedMain = "AI (custom-cli) proposed edits to main.tex for review ✓";

INSTANTIATE_TEST_SUITE_P(
    cases, UserWorkDuringAToolRun,
    ::testing::Values(
        UserWorkCase{"a_save_of_another_file", nullptr, [](EditsE2e& t) { t.save("notes.tex", "notes v2\n"); },
                     {{"main.tex", kMainTex}, {"notes.tex", "notes v2\n"}}, json({"main.tex"}), kProposedMain, kMainTex},
        UserWorkCase{"a_save_over_the_tool_s_edit", nullptr, [](EditsE2e& t) { t.save("main.tex", "mine\n"); },
                     {{"main.tex", "mine\n"}}, json::array(), "AI (custom-cli) replied ✓", std::nullopt},
        UserWorkCase{"a_save_the_tool_then_edited", [](EditsE2e& t) { t.save("main.tex", kUserMain); }, nullptr,
                     {{"main.tex", kUserMain}}, json({"main.tex"}), kProposedMain, kUserMain},
        UserWorkCase{"a_file_made_and_one_removed",
                     nullptr,
                     [](EditsE2e& t) {
                         t.save("fresh.tex", "fresh\n", true);
                         fs::remove(t.proj() / "old.tex");
                     },
                     {{"main.tex", kMainTex}, {"fresh.tex", "fresh\n"}, {"old.tex", std::nullopt}}, json({"main.tex"}),
                     kProposedMain, kMainTex}),
    [](const auto& info) { return std::string(info.param.name); });

// In propose mode an HTTP reply's blocks become proposals of the texts.
TEST_F(EditsE2e, propose_mode_turns_a_reply_s_blocks_into_proposals) {
    start_server();
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}, {"applyMode", "propose"}});
    api.answer(kGeminiPath, {200, gemini_answer(kSquareEdit)});
    const auto job = run_job({{"path", root_text()}, {"message", "edit"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["summaryShort"], "AI (gemini) proposed edits to main.tex for review ✓");
    EXPECT_EQ(job["replyText"], "Replaced the square.");
    EXPECT_EQ(disk("main.tex"), kMainTex);
    const auto listed = proposals();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["author"], "AI (gemini)");
    EXPECT_EQ(listed[0]["note"], "Replaced the square.");
    EXPECT_TRUE(contains(accepted("main.tex"), "$y^2$"));
}

// A proposal the data folder has no room for is kept in the work folder.
TEST_F(EditsE2e, a_proposal_the_store_cannot_take_is_kept_in_the_work_folder) {
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}, {"applyMode", "propose"}});
    const std::string big(100 * 1024, 'y');
    api.answer(kGeminiPath, {200, gemini_answer(block("main.tex", "$x^2$", big))});
    if (!start_server_with_small_disk_at(data())) GTEST_SKIP() << "no mount namespaces here";
    const auto job = run_job({{"path", root_text()}, {"message", "edit"}});
    EXPECT_EQ(job["status"], "error") << job.dump();
    const auto error = job["error"].get<std::string>();
    const auto at = error.find(".vlx_ai_tmp/kept-");
    ASSERT_NE(at, std::string::npos) << error;
    const auto kept = error.substr(at, error.find("main.tex", at) + 8 - at);
    EXPECT_TRUE(contains(disk(kept), big)) << kept;
    EXPECT_EQ(disk("main.tex"), kMainTex);
}

// Every AI edit has a snapshot to go back to, whatever the target; one
// that cannot get one is not made.
struct SnapshotCase {
    const char* name;
    bool cli;               // a tool editing in place, else an HTTP reply
    bool snapshots_broken;  // the snapshot folder cannot be written
};

class EachSnapshotCase : public EditsE2e, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(EachSnapshotCase, an_ai_edit_is_made_only_with_a_snapshot) {
    const auto& c = GetParam();
    start_server();
    if (c.snapshots_broken) {
        // Once the server has answered, it has made its folders: breaking
        // this one before would race with their making.
        sc("list_tex_snapshots", {{"path", root_text()}, {"relPath", "main.tex"}});
        fs::remove_all(data() / "snapshots");
        test_support::write_file(data() / "snapshots", "not a folder");
    }
    if (c.cli) {
        configure_tool("sed 's/x^2/y^2/' main.tex > main.tex.t && mv main.tex.t main.tex\necho 'Edited main.tex.'\n", "direct");
    } else {
        configure({{"provider", "gemini"}, {"geminiApiKey", "g"}});
        api.answer(kGeminiPath, {200, gemini_answer(kSquareEdit)});
    }
    const auto job = run_job({{"path", root_text()}, {"message", "use y"}});
    const auto snapshots = sc("list_tex_snapshots", {{"path", root_text()}, {"relPath", "main.tex"}})["snapshots"];
    if (!c.snapshots_broken) {
        ASSERT_EQ(job["status"], "done") << job.dump();
        EXPECT_TRUE(contains(disk("main.tex"), "$y^2$"));
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_EQ(snapshots[0]["reason"], "before_ai");
        EXPECT_EQ(snapshots[0]["hash"], state::content_digest_hex(kMainTex).value());
        return;
    }
    EXPECT_EQ(job["status"], "error") << job.dump();
    EXPECT_TRUE(contains(job["error"].get<std::string>(), "no snapshot")) << job.dump();
    EXPECT_EQ(disk("main.tex"), kMainTex);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_EQ(proposed_files(), std::set<std::string>{"main.tex"});
}

INSTANTIATE_TEST_SUITE_P(cases, EachSnapshotCase,
                         ::testing::Values(SnapshotCase{"tool_on_a_folder", true, false},
                                           SnapshotCase{"reply_without_snapshot_folder", false, true},
                                           SnapshotCase{"tool_without_snapshot_folder", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditsE2e, a_reply_editing_eighty_five_files_keeps_a_snapshot_of_each) {
    std::string reply = "All of them.\n" + block("main.tex", "The value is $x^2$ here.", "The value is $y^2$ here.");
    for (int i = 1; i < 85; ++i) {
        const auto name = "part" + std::to_string(i) + ".tex";
        test_support::write_file(proj() / name, "old " + std::to_string(i) + "\n");
        reply += block(name, "old " + std::to_string(i), "new " + std::to_string(i));
    }
    start_server();
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}});
    api.answer(kGeminiPath, {200, gemini_answer(reply)});
    const auto job = run_job({{"path", root_text()}, {"message", "all"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    std::set<std::string> snapshotted;
    const auto snapshots = sc("list_tex_snapshots", {{"path", root_text()}})["snapshots"];
    for (const auto& s : snapshots) snapshotted.insert(s["relPath"].get<std::string>());
    EXPECT_EQ(snapshotted.size(), 85u);
    EXPECT_TRUE(snapshotted.count("main.tex"));
}

// A project on a nearly full disk (a small tmpfs in a mount namespace of
// the server's own): nothing of the edit is written, all of it waits as
// proposals in the data folder, and the job says it failed.
TEST_F(EditsE2e, an_edit_the_disk_cannot_take_is_not_half_made_and_waits_as_proposals) {
    test_support::write_file(proj() / "big.tex", "grow\n");
    configure({{"provider", "gemini"}, {"geminiApiKey", "g"}});
    const std::string big(100 * 1024, 'x');
    api.answer(kGeminiPath, {200, gemini_answer(block("big.tex", "grow", big) + block("main.tex", "$x^2$", "$y^2$"))});
    if (!start_server_with_small_disk_at(proj())) GTEST_SKIP() << "no mount namespaces here";

    const auto job = run_job({{"path", root_text()}, {"message", "grow it"}});
    EXPECT_EQ(job["status"], "error") << job.dump();
    EXPECT_TRUE(contains(job["error"].get<std::string>(), "none of the AI's edits was made")) << job.dump();
    // The project is only visible to the server.
    const auto read = [&](const char* rel) { return sc("read_tex_file", {{"path", root_text()}, {"relPath", rel}})["content"]; };
    EXPECT_EQ(read("main.tex"), kMainTex);
    EXPECT_EQ(read("big.tex"), "grow\n");
    EXPECT_EQ(proposed_files(), (std::set<std::string>{"big.tex", "main.tex"}));
    EXPECT_TRUE(contains(test_support::read_file(data() / "proposals.json"), big));
}

// A tool edits a file whose name is not UTF-8 beside main.tex: that file
// gets its bytes back under its own name and the job says why.
TEST_F(EditsE2e, a_file_name_that_is_not_utf8_is_refused_for_editing) {
    const std::string bad = "bad\xff" "name.tex";
    for (const char* mode : {"direct", "propose"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(proj());
        test_support::write_file(proj() / "main.tex", kMainTex);
        test_support::write_file(proj() / bad, "original $x^2$\n");
        if (!mcp) start_server();
        configure_tool("for f in main.tex '" + bad + "'; do sed 's/x^2/y^2/' \"$f\" > t.tmp && mv t.tmp \"$f\"; done\necho done\n", mode);
        const auto target = state::path_to_string(proj() / "main.tex");  // a file: snapshots in both modes before
        const auto job = run_job({{"path", target}, {"message", "use y"}});
        EXPECT_EQ(job["status"], "error") << job.dump();
        EXPECT_TRUE(contains(job["error"].get<std::string>(), "name is not UTF-8")) << job.dump();
        EXPECT_EQ(disk(bad), "original $x^2$\n");
        for (const auto& e : fs::directory_iterator(proj()))
            EXPECT_EQ(e.path().filename().native().find("\xEF\xBF\xBD"), std::string::npos) << e.path();
        const auto snapshots = sc("list_tex_snapshots", {{"path", target}})["snapshots"];
        for (const auto& s : snapshots) EXPECT_TRUE(fs::exists(proj() / s["relPath"].get<std::string>())) << s.dump();
        if (std::string(mode) == "propose") {
            EXPECT_EQ(disk("main.tex"), kMainTex);
            EXPECT_EQ(sc("list_edit_proposals", {{"path", target}})["proposals"][0]["relPath"], "main.tex");
        } else {
            EXPECT_TRUE(contains(disk("main.tex"), "$y^2$"));
            EXPECT_EQ(snapshots.size(), 1u);
        }
    }
}

// A provider that echoes the key it was sent: only the masked form is
// shown or stored.
TEST_F(EditsE2e, a_key_echoed_by_the_provider_is_masked_everywhere) {
    const std::string key = "sk-ant-test-0123456789abcdef";
    struct Case {
        const char* name;
        MockApi::Answer answer;
        std::string status;
    };
    const json echoed_error = {{"type", "error"},
                               {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key: " + key}}}};
    const Case cases[] = {
        {"a 401 body", {401, echoed_error.dump()}, "error"},
        {"a reply", {200, json{{"content", {{{"type", "text"}, {"text", "Your key " + key + " works."}}}}}.dump()}, "done"},
    };
    start_server();
    configure({{"provider", "anthropic"}, {"anthropicApiKey", key}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.answer("/v1/messages", c.answer);
        const auto job = run_job({{"path", root_text()}, {"message", "hi"}});
        EXPECT_EQ(job["status"], c.status) << job.dump();
        EXPECT_FALSE(contains(job.dump(), key)) << job.dump();
        EXPECT_TRUE(contains(job.dump(), "\u2022\u2022\u2022\u2022cdef")) << job.dump();
        EXPECT_FALSE(contains(sc("get_ai_chat_history", {{"path", root_text()}}).dump(), key));
        EXPECT_FALSE(contains(all_text_below(proj() / ".vorlith"), key));
    }
    EXPECT_EQ(api.seen().back().header("x-api-key"), key);
}

}  // namespace
