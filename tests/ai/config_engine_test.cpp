// The AI settings, the engine choice and the job table.

#include "ai/fixture.h"

namespace {

using namespace ai_test;
using test_support::ScopedEnv;

using ConfigTest = AiTest;

TEST_F(ConfigTest, defaults_fill_a_missing_or_broken_document) {
    // The empty string stands for no file at all, so that round loads from a missing document.
    // "[1,2]" is valid JSON but not an object, and the last text does not parse; all three give
    // the defaults.
    for (const std::string doc : {"", "[1,2]", "not json"}) {
        if (!doc.empty()) write(data() / "ai_config.json", doc);
        const auto c = ai::load_ai_config(data());
        // Pins the number of settings, so adding or removing one means changing this count.
        EXPECT_EQ(c.size(), 23u);
        EXPECT_EQ(c["provider"], "auto");
        EXPECT_EQ(c["applyMode"], "direct");
        EXPECT_EQ(c["smartContext"], true);
        EXPECT_EQ(c["contextRadiusLines"], 120);
        EXPECT_EQ(c["geminiModel"], "gemini-2.5-pro");
        EXPECT_EQ(c["openaiBaseUrl"], "https://api.openai.com/v1");
        EXPECT_EQ(c["anthropicModel"], "claude-sonnet-4-20250514");
        EXPECT_EQ(c["geminiApiKey"], "");
    }
}

TEST_F(ConfigTest, normalises_choices_and_keeps_other_types) {
    // "Gemini" is not accepted because the provider must match in lower case, while the effort is
    // matched in any case. Unknown choices and null fall back to the default, and a key that is no
    // setting is dropped.
    write_config({{"provider", "Gemini"}, {"applyMode", "apply"}, {"agyEffort", "XHigh"}, {"agyAgentMode", "plan"},
                  {"smartContext", nullptr}, {"foreign", 1}});
    auto c = ai::load_ai_config(data());
    EXPECT_EQ(c["provider"], "auto");
    EXPECT_EQ(c["applyMode"], "direct");
    EXPECT_EQ(c["agyEffort"], "xhigh");
    EXPECT_EQ(c["agyAgentMode"], "auto");
    EXPECT_EQ(c["smartContext"], true);
    EXPECT_FALSE(c.contains("foreign"));
    write_config({{"provider", 5}, {"agyEffort", 3}, {"agyAgentMode", "ACCEPT-EDITS"}});
    c = ai::load_ai_config(data());
    // A provider that is not a string passes through unchanged, whereas an effort of the wrong
    // type is replaced by its default.
    EXPECT_EQ(c["provider"], 5);
    EXPECT_EQ(c["agyEffort"], "medium");
    EXPECT_EQ(c["agyAgentMode"], "accept-edits");
}

TEST_F(ConfigTest, holds_the_context_radius_to_its_bounds_on_load) {
    // Integers are held between 40 and 400. The largest unsigned value must give 400; read as a
    // signed number it would be negative and end at 40. A fraction or a string is no integer and
    // stays as stored.
    const std::vector<std::pair<json, json>> cases = {
        {5000, 400}, {5, 40}, {-7, 40}, {80, 80}, {json(std::numeric_limits<std::uint64_t>::max()), 400},
        {12.5, 12.5}, {"80", "80"}};
    for (const auto& [stored, loaded] : cases) {
        write_config({{"contextRadiusLines", stored}});
        EXPECT_EQ(ai::load_ai_config(data())["contextRadiusLines"], loaded) << stored;
    }
}

TEST_F(ConfigTest, keys_come_from_the_keyring_before_the_document) {
    write_config({{"geminiApiKey", "from-doc"}, {"openaiApiKey", "doc-openai"}, {"anthropicApiKey", 7}});
    ASSERT_TRUE(keyring->write("geminiApiKey", "from-keyring").ok());
    // An empty keyring entry must not hide the key in the document, so "doc-openai" is the one
    // loaded.
    ASSERT_TRUE(keyring->write("openaiApiKey", "").ok());  // empty entries do not count
    const auto c = ai::load_ai_config(data());
    EXPECT_EQ(c["geminiApiKey"], "from-keyring");
    EXPECT_EQ(c["openaiApiKey"], "doc-openai");
    // A number is no usable key. It is replaced by an empty string instead of being passed on.
    EXPECT_EQ(c["anthropicApiKey"], "");
}

TEST_F(ConfigTest, reads_strings_and_environment_trimmed) {
    const json c = {{"codexCliModel", "  o3 \n"}, {"blank", "  "}, {"number", 5}};
    EXPECT_EQ(ai::config_string_or(c, "codexCliModel", "default"), "o3");
    EXPECT_EQ(ai::config_string_or(c, "blank", "default"), "default");
    EXPECT_EQ(ai::config_string_or(c, "number", "default"), "default");
    ScopedEnv blank("OPENAI_API_KEY", " \t ");
    EXPECT_EQ(ai::env_var_trimmed("OPENAI_API_KEY"), "");
    ScopedEnv gemini_base("VLX_GEMINI_API_BASE", "http://127.0.0.1:9/");
    // The trailing slash is removed, so that a path starting with a slash can be appended without
    // doubling it.
    EXPECT_EQ(ai::gemini_api_base(), "http://127.0.0.1:9");
}

using EngineTest = AiTest;

TEST_F(EngineTest, chooses_an_explicit_provider_or_the_first_usable_engine) {
    // One settings document with its expected engine, or none when the choice is refused.
    struct Case {
        json config;
        std::optional<ai::EngineKind> kind;  // none: refused
        std::string value_or_refusal;
    };
    // Under "auto" OpenAI comes before Anthropic when both have keys. An explicit provider does
    // not fall back: "openai" is refused although an Anthropic key is there. A provider of the
    // wrong type acts like "auto", and keys are trimmed.
    const std::vector<Case> cases = {
        {{{"provider", "auto"}}, std::nullopt, "尚未配置可用的 AI 引擎。"},
        {{{"provider", "auto"}, {"openaiApiKey", "sk"}, {"anthropicApiKey", "ant"}}, ai::EngineKind::OpenAi, "sk"},
        {{{"provider", "openai"}, {"anthropicApiKey", "ant"}}, std::nullopt, "Please enter your OpenAI / Compatible API Key"},
        {{{"provider", "anthropic"}, {"anthropicApiKey", " ant "}}, ai::EngineKind::Anthropic, "ant"},
        {{{"provider", 5}, {"geminiApiKey", "g"}}, ai::EngineKind::Gemini, "g"},
        // The command-line engines are recognised and refused until this
        // build can run them.
        {{{"provider", "claude_cli"}, {"claudeCliPath", "/bin/sh"}}, std::nullopt, "未找到 Claude Code CLI (claude)"},
        {{{"provider", "custom_cli"}, {"customCliCmd", "aider {prompt_file}"}}, std::nullopt, "请在 AI Settings 中填写 Custom CLI"},
        {{{"provider", "auto"}, {"customCliCmd", "aider"}, {"anthropicApiKey", "ant"}}, ai::EngineKind::Anthropic, "ant"},
    };
    for (const auto& c : cases) {
        const auto r = ai::resolve_engine(c.config);
        if (c.kind) {
            ASSERT_TRUE(r.ok()) << c.config << " " << r.message();
            EXPECT_EQ(r->kind, *c.kind) << c.config;
            EXPECT_EQ(r->value, c.value_or_refusal) << c.config;
        } else {
            ASSERT_FALSE(r.ok()) << c.config;
            // Only the start of the message is compared, so the advice that follows may change
            // without breaking the test.
            EXPECT_EQ(r.message().rfind(c.value_or_refusal, 0), 0u) << r.message();
        }
    }
}

TEST_F(EngineTest, takes_a_key_from_the_environment_when_the_setting_is_empty) {
    ScopedEnv key("GEMINI_API_KEY", "  env-key  ");
    // The empty setting counts as no key, so the environment is asked next and its value is
    // trimmed like a stored one.
    const auto r = ai::resolve_engine({{"provider", "gemini"}, {"geminiApiKey", ""}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->value, "env-key");
}

TEST_F(EngineTest, labels_engines_with_their_model_setting_only) {
    const json c = {{"claudeCliModel", "  opus  "}, {"codexCliModel", ""}, {"geminiModel", "g-x"}};
    // A model is appended only for a command-line engine that has one set. An empty model leaves
    // the bare name, and Gemini shows none even though "g-x" is set.
    EXPECT_EQ(ai::provider_usage_label(ai::EngineKind::ClaudeCli, c), "claude-cli · opus");
    EXPECT_EQ(ai::provider_usage_label(ai::EngineKind::CodexCli, c), "codex-cli");
    EXPECT_EQ(ai::provider_usage_label(ai::EngineKind::Gemini, c), "gemini");
    EXPECT_EQ(ai::engine_model(ai::EngineKind::CustomCli, c), "custom");
    EXPECT_EQ(ai::engine_model(ai::EngineKind::Gemini, c), "g-x");
    // No OpenAI model is set here, so the built-in default is returned.
    EXPECT_EQ(ai::engine_model(ai::EngineKind::OpenAi, c), "gpt-4o");
}

using JobTableTest = AiTest;

TEST_F(JobTableTest, maps_thread_ids_to_keys) {
    // Ids are trimmed, then may hold up to 80 letters, digits, underscores or hyphens. At 81
    // characters, or with a space or dot inside, they share the default key, as an empty id does.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  thr_1-a  ", "thr_1-a"}, {std::string(80, 'a'), std::string(80, 'a')}, {std::string(81, 'a'), "__default__"},
        {"a b", "__default__"},     {"a.b", "__default__"},                       {"", "__default__"}};
    for (const auto& [id, key] : cases) EXPECT_EQ(ai::thread_key(id), key) << id;
}

TEST_F(JobTableTest, progress_setters_create_records_and_keep_streams) {
    ai::set_job_progress(*app, "t1", "Working", "partial");
    // An empty text here means there is nothing new to show, so "partial" is kept while the stage
    // changes. The setter of the stream text below takes an empty text literally and clears it.
    ai::set_job_progress(*app, "t1", "Still", "");
    auto snap = ai::job_snapshot_json(*app, "t1");
    // Reporting progress creates the record but does not start the job: the status stays "idle".
    EXPECT_EQ(snap["status"], "idle");
    EXPECT_EQ(snap["stage"], "Still");
    EXPECT_EQ(snap["streamText"], "partial");
    ai::set_job_stream_text(*app, "t1", "");
    snap = ai::job_snapshot_json(*app, "t1");
    EXPECT_EQ(snap["stage"], "Streaming reply...");
    EXPECT_EQ(snap["streamText"], "");
}

TEST_F(JobTableTest, snapshots_select_a_job_and_list_the_running_ones) {
    auto empty = ai::job_snapshot_json(*app, std::nullopt);
    EXPECT_EQ(empty["threadId"], "");
    EXPECT_EQ(empty["id"], nullptr);
    EXPECT_EQ(empty["startedAt"], 0.0);
    EXPECT_EQ(empty["runningThreadIds"], json::array());
    EXPECT_EQ(empty["jobsByThread"], json::object());

    app->jobs_by_thread.with([](auto& jobs) {
        for (const auto& [key, status] : {std::pair{"a", "running"}, std::pair{"b", "running"}, std::pair{"c", "done"}}) {
            auto job = state::new_ai_job(key);
            job.status = status;
            // All three jobs get the same stage, so what lists a and b as running, and leaves out
            // c, is the status alone.
            job.stage = "Stopping AI...";
            jobs[key] = job;
        }
    });
    app->last_job_thread.set("c");
    // A named string, because the optional below holds only a view of it and the text must outlive
    // the loop.
    const std::string too_long(81, 'x');
    // No id, an invalid one and one that is too long all count as none given, and the snapshot
    // falls back to the last job's thread, c.
    for (const std::optional<std::string_view> id : {std::optional<std::string_view>{}, std::optional<std::string_view>{"a b"},
                                                     std::optional<std::string_view>{too_long}})
        EXPECT_EQ(ai::job_snapshot_json(*app, id)["threadId"], "c");
    EXPECT_EQ(ai::job_snapshot_json(*app, " a ")["status"], "running");
    // A valid id without a job gets a blank idle record in the answer, but looking it up does not
    // add it to the table, which still holds three.
    const auto other = ai::job_snapshot_json(*app, "zz");
    EXPECT_EQ(other["threadId"], "zz");
    EXPECT_EQ(other["status"], "idle");
    EXPECT_EQ(other["jobsByThread"].size(), 3u);
    EXPECT_FALSE(other["jobsByThread"].contains("zz"));
    auto running = ai::running_thread_ids(*app);
    // Sorted because the order in which the table yields its keys is not part of what is tested.
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, (std::vector<std::string>{"a", "b"}));
}

TEST_F(JobTableTest, usage_counters_saturate_and_replace_junk) {
    // a is 10 short of the maximum, so plain unsigned addition of 100 would wrap around to 89; it
    // stops at the maximum instead. A fraction, a negative number or a string is replaced, not
    // added to: b becomes 3, not 4.5. The missing e starts from zero.
    json o = {{"a", std::numeric_limits<std::uint64_t>::max() - 10}, {"b", 1.5}, {"c", -2}, {"d", "x"}};
    ai::add_usage_counter(o, "a", 100);
    ai::add_usage_counter(o, "b", 3);
    ai::add_usage_counter(o, "c", 4);
    ai::add_usage_counter(o, "d", 5);
    ai::add_usage_counter(o, "e", 6);
    EXPECT_EQ(o["a"], std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(o["b"], 3);
    EXPECT_EQ(o["c"], 4);
    EXPECT_EQ(o["d"], 5);
    EXPECT_EQ(o["e"], 6);
}

}  // namespace
