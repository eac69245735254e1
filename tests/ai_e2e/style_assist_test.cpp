// The writing-style assistant through the real executable: starts, refusals,
// the busy answer, cancel, and whole polish and clarify runs against a
// loopback Gemini API.

#include <gtest/gtest.h>

#include "common/backend_texts.h"
#include "ai_e2e/server_env.h"
#include "support/mock_api.h"
#include "state/text.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace common::texts;
using test_support::McpSession;
using test_support::MockApi;
using test_support::TempDir;

constexpr const char* kGeminiPath = "/v1beta/models/gemini-2.5-pro:generateContent";

json gemini_reply(const std::string& text) {
    return {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
}

// Every text of a request body, in document order, so prompts can be
// compared without caring how the API nests them.
void collect_texts(const json& value, std::string& out) {
    if (value.is_string()) out += value.get<std::string>() + "\x1f";
    else if (value.is_structured())
        for (const auto& item : value) collect_texts(item, out);
}

bool ended(const json& answer) { return answer["structuredContent"]["job"]["status"] != "running"; }

class StyleAssist : public ::testing::Test {
protected:
    TempDir tmp;
    MockApi api;
    std::unique_ptr<McpSession> mcp;

    fs::path log() const { return tmp / "log"; }

    void SetUp() override {
        fs::create_directories(tmp / "home");
        fs::create_directories(log());
        mcp = std::make_unique<McpSession>(
            tmp / "data", ai_e2e::isolated_server_env(tmp / "home", {{"FAKE_PROVIDER_LOG", log().native()},
                                                                     {"PATH", "/usr/bin:/bin"},
                                                                     {"VLX_GEMINI_API_BASE", api.base()}}));
    }
    void use_gemini() {
        test_support::write_file(tmp / "data/ai_config.json",
                                 json{{"provider", "gemini"}, {"geminiApiKey", "g-key"}}.dump());
    }
    json sc(const std::string& tool, const json& args = json::object()) {
        return mcp->call(tool, args)["structuredContent"];
    }
    json finish() { return mcp->poll("get_style_ai_assist_job", json::object(), ended)["structuredContent"]["job"]; }
    std::string last_request_texts() {
        const auto seen = api.seen();
        if (seen.empty()) return {};
        std::string out;
        collect_texts(json::parse(seen.back().body), out);
        return out;
    }
    bool work_folders_left() {
        for (const auto& entry : fs::directory_iterator(tmp / "data/writing_styles"))
            if (entry.path().filename().string().starts_with(".assist_tmp_")) return true;
        return false;
    }
};

TEST_F(StyleAssist, the_mode_argument_is_read_leniently_and_a_start_resets_the_record) {
    // No engine is configured, so each run ends at once with the settings' refusal.
    const std::vector<std::pair<json, std::string>> cases = {
        {" Clarify ", "clarify"}, {"CLARIFY", "clarify"}, {"rewrite", "polish"}, {5, "polish"}, {nullptr, "polish"}};
    for (const auto& [mode, expected] : cases) {
        json args = {{"draft", "  notes  "}};
        if (!mode.is_null()) args["mode"] = mode;
        const auto started = sc("start_style_ai_assist", args);
        ASSERT_EQ(started["started"], true) << started.dump();
        EXPECT_EQ(started["mode"], expected) << mode.dump();
        const auto& job = started["job"];
        EXPECT_EQ(job["status"], "running");
        EXPECT_EQ(job["summaryShort"], expected);
        EXPECT_EQ(job["stageCode"], expected == "clarify" ? kStyleAssistClarifying.code : kStyleAssistPolishing.code);
        EXPECT_EQ(job["threadId"], "__style_learn__");
        EXPECT_TRUE(job["id"].get<std::string>().starts_with("style_assist_"));
        EXPECT_EQ(job["finishedAt"], 0);
        EXPECT_GT(job["startedAt"].get<double>(), 0);
        for (const char* key : {"replyText", "streamText", "error", "providerUsed"}) EXPECT_EQ(job[key], "") << key;

        const auto done = finish();
        EXPECT_EQ(done["status"], "error");
        EXPECT_EQ(done["stage"], "Failed");
        EXPECT_FALSE(done.contains("stageCode"));
        EXPECT_EQ(done["error"], kNoAiEngine.text);
        EXPECT_EQ(done["errorCode"], kNoAiEngine.code);
        EXPECT_GT(done["finishedAt"].get<double>(), 0);
    }
}

TEST_F(StyleAssist, an_empty_draft_is_refused_and_changes_nothing) {
    const auto before = sc("get_style_ai_assist_job")["job"];
    EXPECT_EQ(before["status"], "idle");
    for (const json& args : {json{{"draft", "  \n "}}, json::object(), json{{"draft", 7}}}) {
        const auto answer = mcp->call("start_style_ai_assist", args);
        EXPECT_EQ(answer["isError"], true) << args.dump();
        EXPECT_EQ(answer["structuredContent"]["started"], false);
        EXPECT_EQ(answer["structuredContent"]["error"], kStyleAssistEmptyDraft.text);
        EXPECT_EQ(answer["structuredContent"]["errorCode"], kStyleAssistEmptyDraft.code);
    }
    EXPECT_EQ(sc("get_style_ai_assist_job")["job"], before);

    const auto cancelled = sc("cancel_style_ai_assist");
    EXPECT_EQ(cancelled["cancelling"], true);
    EXPECT_EQ(cancelled["job"], before);
}

TEST_F(StyleAssist, a_polish_sends_the_notes_answers_and_hint_and_keeps_the_guide_without_its_fence) {
    use_gemini();
    api.answer(kGeminiPath, {200, gemini_reply("```markdown\n# Lecture Style\n1. Define before use.\n```\n").dump()});
    const auto started = sc("start_style_ai_assist",
                            {{"mode", "polish"},
                             {"draft", "# Lecture Style\nDefine things first."},
                             {"hint", "  keep it short "},
                             {"qaPairs", {{{"question", " "}, {"answer", "x"}}, {{"question", "A"}, {"answer", "B"}}}}});
    ASSERT_EQ(started["started"], true) << started.dump();
    const auto job = finish();
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["stage"], "已完成润色 ✓");
    EXPECT_EQ(job["summaryShort"], "polish");
    EXPECT_EQ(job["providerUsed"], "gemini");
    EXPECT_EQ(job["replyText"], "# Lecture Style\n1. Define before use.");
    EXPECT_EQ(job["streamText"], "");
    EXPECT_FALSE(work_folders_left());

    const auto texts = last_request_texts();
    EXPECT_NE(texts.find("You are an expert mathematical exposition"), std::string::npos);
    EXPECT_NE(texts.find("TARGET DOCUMENT TITLE: `# Lecture Style`\n\nAUTHOR'S DRAFT NOTES / RULES:\n---\n"
                         "# Lecture Style\nDefine things first.\n---\n"
                         "\nAUTHOR'S CLARIFICATION Q&A ANSWERS:\n2. 问题：A\n   作者回答：B\n\n"
                         "\nAUTHOR'S EXTRA INSTRUCTION / SUPPLEMENT:\nkeep it short\n"
                         "\nNow polish the author's draft"),
              std::string::npos)
        << texts;
}

TEST_F(StyleAssist, a_clarify_stores_the_questions_as_json_and_names_the_default_guide) {
    use_gemini();
    api.answer(kGeminiPath, {200, gemini_reply("Here you go:\n{\"intro\":\"好\",\"questions\":[{\"question\":\"范围？\","
                                               "\"why\":\"定界\",\"options\":[\"仅定理\",\"含引理\"]}]}")
                                      .dump()});
    ASSERT_EQ(sc("start_style_ai_assist", {{"mode", "clarify"}, {"draft", "先写定义。"}})["started"], true);
    const auto job = finish();
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["stage"], "已生成澄清问题 ✓");
    const auto questions = json::parse(job["replyText"].get<std::string>());
    EXPECT_EQ(questions["intro"], "好");
    EXPECT_EQ(questions["questions"][0]["options"], json({"仅定理", "含引理"}));

    const auto texts = last_request_texts();
    EXPECT_NE(texts.find("You are an insightful mathematical and academic writing editor"), std::string::npos);
    // Neither answers nor a hint: one empty line before the closing instruction.
    EXPECT_NE(texts.find("STYLE TITLE: 数学与学术写作准则\n\nAUTHOR'S CURRENT DRAFT:\n---\n先写定义。\n---\n\nIdentify"),
              std::string::npos)
        << texts;
}

TEST_F(StyleAssist, a_blank_reply_is_a_failure) {
    use_gemini();
    api.answer(kGeminiPath, {200, gemini_reply("\n\n").dump()});
    ASSERT_EQ(sc("start_style_ai_assist", {{"draft", "notes"}})["started"], true);
    const auto job = finish();
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], kStyleAssistEmptyReply.text);
    EXPECT_EQ(job["errorCode"], kStyleAssistEmptyReply.code);
    EXPECT_FALSE(work_folders_left());
}

TEST_F(StyleAssist, a_running_job_answers_busy_and_a_cancel_marks_it_stopping_until_its_request_ends) {
    use_gemini();
    api.answer(kGeminiPath, {200, gemini_reply("# Guide").dump(), "application/json", true});
    ASSERT_EQ(sc("start_style_ai_assist", {{"draft", "notes"}})["started"], true);
    mcp->poll("get_style_ai_assist_job", json::object(), [&](const json&) { return !api.seen().empty(); });

    const auto busy = mcp->call("start_style_ai_assist", {{"draft", ""}});
    EXPECT_FALSE(busy.contains("isError"));
    EXPECT_EQ(busy["structuredContent"]["started"], false);
    EXPECT_EQ(busy["structuredContent"]["busy"], true);
    EXPECT_EQ(busy["structuredContent"]["error"], kStyleAssistBusy.text);
    EXPECT_EQ(busy["structuredContent"]["errorCode"], kStyleAssistBusy.code);
    EXPECT_EQ(busy["structuredContent"]["job"]["status"], "running");

    const auto cancelled = sc("cancel_style_ai_assist");
    EXPECT_EQ(cancelled["job"]["stage"], "Stopping...");
    EXPECT_EQ(cancelled["job"]["status"], "running");
    api.release();
    // An HTTP request is not interrupted: the job ends with its answer.
    const auto job = finish();
    EXPECT_EQ(job["status"], "done");
    EXPECT_EQ(job["replyText"], "# Guide");
    EXPECT_EQ(sc("cancel_style_ai_assist")["job"]["stage"], "已完成润色 ✓");
}

std::string fake(const std::string& tool) {
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/support/fake_providers/" + tool;
}

struct CliCase {
    const char* name;
    const char* provider;
    const char* path_key;
    const char* tool;
    const char* reply;
    const char* stop_text;
    const char* stop_scenario = "slow";
};

class StyleAssistOnCli : public StyleAssist, public ::testing::WithParamInterface<CliCase> {
protected:
    void use_engine(const char* scenario) {
        const auto& c = GetParam();
        test_support::write_file(tmp / "data/ai_config.json",
                                 json{{"provider", c.provider}, {c.path_key, fake(c.tool)}}.dump());
        test_support::write_file(log() / "scenario", scenario);
    }
    // What the tool was given as its prompt: standard input or the "-p" argument.
    std::string prompt_seen() {
        const auto call = log() / "call-1";
        if (fs::exists(call / "stdin") && fs::file_size(call / "stdin") > 0) return test_support::read_file(call / "stdin");
        return test_support::read_file(call / "argv");
    }
};

TEST_P(StyleAssistOnCli, runs_the_combined_prompt_in_its_own_work_folder) {
    use_engine("reply");
    ASSERT_EQ(sc("start_style_ai_assist", {{"draft", "# Lecture Style\nShort proofs."}})["started"], true);
    const auto job = finish();
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["replyText"], GetParam().reply);
    EXPECT_FALSE(work_folders_left());
    const auto cwd = state::trim(test_support::read_file(log() / "call-1/cwd"));
    EXPECT_NE(cwd.find("/writing_styles/.assist_tmp_style_assist_"), std::string::npos) << cwd;
    // The system text leads, then the request.
    const auto prompt = prompt_seen();
    const auto system_at = prompt.find("You are an expert mathematical exposition");
    const auto request_at = prompt.find("TARGET DOCUMENT TITLE: `# Lecture Style`");
    EXPECT_NE(system_at, std::string::npos) << prompt;
    EXPECT_LT(system_at, request_at) << prompt;
}

TEST_P(StyleAssistOnCli, a_cancel_stops_the_tool_and_ends_with_its_stop_text) {
    use_engine(GetParam().stop_scenario);
    ASSERT_EQ(sc("start_style_ai_assist", {{"draft", "notes"}})["started"], true);
    mcp->poll("get_style_ai_assist_job", json::object(), [&](const json&) { return fs::exists(log() / "call-1/pid"); });
    EXPECT_EQ(sc("cancel_style_ai_assist")["job"]["stage"], "Stopping...");
    const auto job = finish();
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["stage"], "Failed");
    EXPECT_EQ(job["error"], GetParam().stop_text);
    EXPECT_FALSE(work_folders_left());
}

INSTANTIATE_TEST_SUITE_P(
    engines, StyleAssistOnCli,
    ::testing::Values(CliCase{"agy", "agy", "agyPath", "agy", "Hello from agy.", "已手动停止 AI 风格协助。"},
                      CliCase{"gemini", "gemini_cli", "geminiCliPath", "gemini", "Hello from Gemini.", "已手动停止 AI 生成。"},
                      CliCase{"claude", "claude_cli", "claudeCliPath", "claude", "Hello from Claude.", "已手动停止 AI 生成。"},
                      CliCase{"codex", "codex_cli", "codexCliPath", "codex", "Hello from Codex.", "已手动停止 AI 生成。", "silent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StyleAssist, a_custom_command_gets_the_prompt_on_standard_input_unless_its_template_names_it) {
    test_support::write_file(log() / "scenario", "reply");
    for (const std::string& words : {std::string(), std::string(" --message={prompt}")}) {
        fs::remove_all(log() / "call-1");
        test_support::write_file(tmp / "data/ai_config.json",
                                 json{{"provider", "custom_cli"}, {"customCliCmd", fake("custom-agent") + words}}.dump());
        ASSERT_EQ(sc("start_style_ai_assist", {{"draft", "notes"}})["started"], true);
        const auto job = finish();
        ASSERT_EQ(job["status"], "done") << job.dump();
        EXPECT_EQ(job["replyText"], "Hello from the custom agent.");
        const auto stdin_text = fs::exists(log() / "call-1/stdin") ? test_support::read_file(log() / "call-1/stdin") : "";
        const auto argv = test_support::read_file(log() / "call-1/argv");
        const bool on_stdin = words.empty();
        EXPECT_EQ(stdin_text.find("You are an expert") != std::string::npos, on_stdin) << words;
        EXPECT_EQ(argv.find("You are an expert") != std::string::npos, !on_stdin) << words;
    }
}

}  // namespace
