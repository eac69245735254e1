// Applying an engine's outcome to the project, and the usage statistics.

#include <sys/resource.h>

#include <csignal>

#include "annotations/annotations.h"
#include "ai/fixture.h"
#include "latex/latex.h"

namespace {

using namespace ai_test;

// Holds the shared request for tests that hand-build an EngineOutcome, pass it to
// ai::finish_ai_job and then look at what was left behind. No engine runs here. Results are read
// back from the project files, from the newest message of the stored chat thread and from the job
// kept under the thread id. SetUp must open the thread first because the request, last_message()
// and job() depend on its id. A test that needs another target, review mode or annotation list
// changes request before it calls run().
class FinishTest : public AiTest {
protected:
    ai::ChatJobRequest request;
    std::string thread_id;

    // The project file is written before the thread is opened, so the project folder already
    // exists by then. The word "Hello." in main.tex matters: later tests use it as the SEARCH text
    // of their edit blocks.
    void SetUp() override {
        write(proj() / "main.tex", "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n");
        const auto opened = ai::open_chat_thread(data(), proj(), proj(), std::nullopt).value();
        thread_id = opened.thread_id();
        request.engine = {ai::EngineKind::Gemini, "k"};
        request.project_root = proj();
        request.thread_id = thread_id;
        request.target = proj();  // a folder: no compile
        request.app = app;
        request.settings = ai::load_ai_config(data());
    }
    // Only the apply mode varies between tests. The "gemini" label passed here comes back in the
    // summaries as "AI (gemini)".
    ai::JobRun run(const std::string& apply_mode = "direct") {
        return ai::JobRun{request, apply_mode, "gemini", "gemini", "Gemini API", "gemini-2.5-pro"};
    }
    // Loads the thread from its store at every call, so call it after the job has finished. It
    // returns a copy, because the loaded document is a temporary that ends with the statement.
    json last_message() { return ai::load_thread(proj() / ".vorlith" / "chats", thread_id).value()["messages"].back(); }
    // The lambda returns the job by value, so the caller holds a copy and no reference into the
    // shared map outlives with().
    state::AiJob job() {
        return app->jobs_by_thread.with([&](auto& jobs) { return jobs.at(thread_id); });
    }
};

// A changed file with a known earlier text gets that text back, and the engine's version becomes a
// proposal. A file without an entry in pre_run_texts, here b.tex, has nothing to go back to and
// stays as an edit.
TEST_F(FinishTest, propose_mode_gives_a_tool_edited_file_its_bytes_back) {
    write(proj() / "a.tex", "after");
    write(proj() / "b.tex", "created");
    ai::EngineOutcome outcome;
    outcome.reply = "  done  ";
    outcome.pre_run_texts = {{"a.tex", std::string("caf\xe9 before")}};  // not UTF-8: restored as it was
    // Given in reverse order on purpose: the message below must list the names sorted.
    outcome.changed_files = {"b.tex", "a.tex"};
    ASSERT_TRUE(ai::finish_ai_job(run("propose"), outcome).ok());
    EXPECT_EQ(test_support::read_file(proj() / "a.tex"), "caf\xe9 before");
    EXPECT_EQ(test_support::read_file(proj() / "b.tex"), "created");
    const auto m = last_message();
    EXPECT_EQ(m["changedFiles"], json({"a.tex", "b.tex"}));
    EXPECT_EQ(m["text"], "done");
    // Files that stayed edited and files that were turned into proposals are named separately,
    // although changedFiles holds both.
    EXPECT_EQ(m["summary"], "AI (gemini) edited b.tex; proposed edits to a.tex for review ✓");
    const auto proposals = latex::load_project_proposals(*app, request.target);
    ASSERT_EQ(proposals.size(), 1u);
    // The digest is that of the engine's text "after", which is no longer on disk at this point;
    // a.tex holds its old bytes again.
    EXPECT_EQ(proposals[0]["proposedHash"], state::content_digest_hex("after").value());
    EXPECT_EQ(job().status, "done");
    EXPECT_EQ(job().stage, "Completed");
}

// One block has a SEARCH text that main.tex does not contain, and the other names a path outside
// the project. With no block applied, the call itself returns an error, and both messages are
// joined with "; " in block order.
TEST_F(FinishTest, reply_blocks_that_all_fail_fail_the_job_and_touch_nothing) {
    write(proj() / "paper.pdf", test_support::minimal_pdf());
    request.target = proj() / "paper.pdf";
    // Seeds the store with a pending annotation, so that a status change made by the failing job
    // would show up below.
    ASSERT_TRUE(annotations::save_store(data(), {{state::path_to_string(request.target), {{{"id", "a1"}, {"status", "pending"}}}}}).ok());
    request.annotations = {{{"id", "a1"}}};
    ai::EngineOutcome outcome;
    outcome.reply = "<<<FILE: main.tex>>><<<SEARCH>>>absent<<<REPLACE>>>x<<<END>>><<<FILE: ../x.tex>>><<<SEARCH>>>a<<<REPLACE>>>b<<<END>>>";
    const auto r = ai::finish_ai_job(run(), outcome);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "SEARCH snippet did not match in main.tex; Invalid target path '../x.tex'");
    EXPECT_EQ(annotations::get_pdf_annotations(*app, request.target)[0]["status"], "pending");
    // A call without token counts is still recorded by record_ai_call, so a missing file means
    // that the failed job was not counted as a call at all.
    EXPECT_FALSE(fs::exists(data() / "ai_usage_stats.json"));
}

TEST_F(FinishTest, a_reply_without_blocks_is_recorded_with_its_usage) {
    ai::EngineOutcome outcome;
    outcome.reply = std::string(30000, 'r');
    // The numbers are input, cached input, cache writes and output. Cached tokens are part of the
    // input, so 1 of 3 gives the 33.3 percent expected below. The missing cost must appear as
    // null, not as zero.
    outcome.usage = cli_providers::UsageRecord{"m", 3, 1, 0, 2, std::nullopt};
    // The apply mode is "propose", yet with no blocks and no changed files the summary speaks of
    // suggestions.
    request.review_mode = "suggest";
    ASSERT_TRUE(ai::finish_ai_job(run("propose"), outcome).ok());
    const auto m = last_message();
    EXPECT_EQ(m["text"].get<std::string>().size(), 24000u);
    EXPECT_EQ(m["summary"], "AI (gemini) suggestions ready ✓");
    EXPECT_EQ(m["usage"]["cacheHitPct"], 33.3);
    EXPECT_EQ(m["usage"]["costUsd"], nullptr);
    EXPECT_EQ(m["changedFiles"], json::array());
    // The job's reply text has the same 24,000 character limit as the stored message.
    EXPECT_EQ(job().reply_text.size(), 24000u);
    EXPECT_EQ(ai::usage_stats_view(*app)["structuredContent"]["totals"]["calls"], 1);
}

// One failed block does not spoil the others: the third block finds no match in main.tex, but the
// call succeeds because two blocks did apply. Compare the test above where no block applies.
TEST_F(FinishTest, direct_mode_snapshots_and_writes_each_edited_file) {
    write(proj() / "Appendix.tex", "app old");
    write(proj() / "paper.pdf", test_support::minimal_pdf());
    request.target = proj() / "paper.pdf";
    ai::EngineOutcome outcome;
    outcome.reply = "Changed.<<<FILE: main.tex>>><<<SEARCH>>>Hello.<<<REPLACE>>>Hi.<<<END>>>"
                    "<<<FILE: Appendix.tex>>><<<SEARCH>>>old<<<REPLACE>>>new<<<END>>>"
                    "<<<FILE: main.tex>>><<<SEARCH>>>nothing<<<REPLACE>>>x<<<END>>>";
    ASSERT_TRUE(ai::finish_ai_job(run(), outcome).ok());
    EXPECT_NE(test_support::read_file(proj() / "main.tex").find("Hi."), std::string::npos);
    EXPECT_EQ(test_support::read_file(proj() / "Appendix.tex"), "app new");
    const auto snaps = latex::load_tex_snapshots(*app, request.target, "main.tex");
    // Two blocks name main.tex, but the file gets a single snapshot.
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["reason"], "before_ai");
    const auto m = last_message();
    // Sorted by bytes, so the capital A comes before the small m, although the reply edits
    // main.tex first.
    EXPECT_EQ(m["changedFiles"], json({"Appendix.tex", "main.tex"}));
    const auto summary = m["summary"].get<std::string>();
    // rfind with position 0 is a prefix test. The rest of the summary is left open here.
    EXPECT_EQ(summary.rfind("AI (gemini) edited Appendix.tex, main.tex", 0), 0u) << summary;
    EXPECT_EQ(m["text"], "Changed.");
}

// Root writes through any permission, so a file size limit is what keeps
// one file from being written here: the small edit beside it is not made
// either.
TEST_F(FinishTest, an_edit_the_disk_cannot_take_is_not_half_made) {
    write(proj() / "big.tex", "grow");
    ai::EngineOutcome outcome;
    // The new big.tex would take 64 KiB, twice the limit set below, while the main.tex edit would
    // fit easily. This makes only one of the two writes impossible.
    outcome.reply = "<<<FILE: big.tex>>><<<SEARCH>>>grow<<<REPLACE>>>" + std::string(64 * 1024, 'x') + "<<<END>>>"
                    "<<<FILE: main.tex>>><<<SEARCH>>>Hello.<<<REPLACE>>>Hi.<<<END>>>";
    // By default SIGXFSZ ends the process when a write passes the limit. Once ignored, the write
    // fails with EFBIG instead, which is the "File too large" in the expected error.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Only the soft limit goes down. The hard limit stays, so the old value can be set again
    // without extra rights.
    limit.rlim_cur = 32 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto r = ai::finish_ai_job(run(), outcome);
    // The limit holds for the whole process, so it is restored before the assertions: an ASSERT
    // that fails returns at once and would leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // Unlike blocks that do not match, a failed write is not returned as an error. It is found in
    // the job's status and in the error message of the chat.
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(test_support::read_file(proj() / "big.tex"), "grow");
    EXPECT_EQ(test_support::read_file(proj() / "main.tex").find("Hi."), std::string::npos);
    EXPECT_EQ(job().status, "error");
    EXPECT_EQ(job().error.rfind("big.tex cannot be written (File too large", 0), 0u)
        << job().error;
    EXPECT_EQ(last_message()["isError"], true);
}

// This path takes the request directly, with no JobRun or outcome. The chat text gets a warning
// sign in front, while the job keeps the plain error.
TEST_F(FinishTest, the_job_start_failure_path_records_the_warning) {
    ai::fail_chat_job(request, "gemini", "boom");
    const auto m = last_message();
    EXPECT_EQ(m["text"], "⚠ boom");
    EXPECT_EQ(m["isError"], true);
    EXPECT_EQ(m["provider"], "gemini");
    EXPECT_EQ(job().status, "error");
    EXPECT_EQ(job().error, "boom");
}

using UsageStatsTest = AiTest;

// Two calls bring token counts and one does not. The last one raises "calls" but not
// "callsWithUsage".
TEST_F(UsageStatsTest, totals_buckets_recent_and_reset) {
    ai::record_ai_call(*app, "claude_cli", "Claude CLI", "claude-sonnet-4-6",
                       cli_providers::UsageRecord{"claude-sonnet-4-6", 10000, 7000, 1000, 500, 0.015});
    ai::record_ai_call(*app, "codex_cli", "Codex CLI", "gpt-5.4", cli_providers::UsageRecord{"gpt-5.4", 20000, 16000, 0, 400, {}});
    ai::record_ai_call(*app, "gemini", "Gemini API", "", std::nullopt);
    auto view = ai::usage_stats_view(*app)["structuredContent"];
    const auto& t = view["totals"];
    EXPECT_EQ(t["calls"], 3);
    EXPECT_EQ(t["callsWithUsage"], 2);
    EXPECT_EQ(t["inputTokens"], 30000);
    EXPECT_EQ(t["cacheWriteTokens"], 1000);
    // Cached tokens over input tokens, summed across calls: (7000 + 16000) / 30000 = 76.67
    // percent, shown with one decimal.
    EXPECT_EQ(t["cacheHitPct"], 76.7);
    // The second call has no cost, so the total is just the cost of the first.
    EXPECT_EQ(t["costUsd"], 0.015);
    ASSERT_EQ(view["buckets"].size(), 3u);
    // The key joins provider and model with "::", and an empty model becomes "default".
    EXPECT_EQ(view["buckets"][0]["key"], "gemini::default");
    EXPECT_EQ(view["buckets"][0]["cacheHitPct"], nullptr);
    EXPECT_EQ(view["recent"][0]["hasUsage"], false);
    EXPECT_EQ(view["recent"][0]["costUsd"], nullptr);

    const auto reset = ai::reset_usage_stats(*app);
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ((*reset)["structuredContent"]["totals"]["calls"], 0);
    // With no input tokens there is nothing to divide by, so the percentage is null rather than 0.
    EXPECT_EQ((*reset)["structuredContent"]["totals"]["cacheHitPct"], nullptr);
    EXPECT_EQ((*reset)["structuredContent"]["buckets"], json::array());
}

TEST_F(UsageStatsTest, small_costs_add_up_instead_of_rounding_away) {
    for (int i = 0; i < 3; ++i)
        ai::record_ai_call(*app, "anthropic", "Anthropic API", "m", cli_providers::UsageRecord{"m", 1, 0, 0, 1, 0.00004});
    const auto stored = json::parse(test_support::read_file(data() / "ai_usage_stats.json"));
    // The file keeps the unrounded sum, 3 x 0.00004 = 0.00012. Rounding each call to four decimals
    // would have stored 0 three times.
    EXPECT_NEAR(stored["byBucket"]["anthropic::m"]["costUsd"].get<double>(), 0.00012, 1e-12);
    const auto view = ai::usage_stats_view(*app)["structuredContent"];
    // Rounding happens in the view: 0.00012 is shown as 0.0001, while a single recent call keeps
    // its finer value.
    EXPECT_EQ(view["buckets"][0]["costUsd"], 0.0001);
    EXPECT_EQ(view["totals"]["costUsd"], 0.0001);
    EXPECT_EQ(view["recent"][0]["costUsd"], 0.00004);
}

TEST_F(UsageStatsTest, keeps_a_hundred_calls_and_survives_broken_documents) {
    // A bucket that is a number and a key the statistics do not use; both must survive the next
    // write.
    write(data() / "ai_usage_stats.json", json{{"byBucket", {{"x::y", 5}}}, {"keep", 1}}.dump());
    ai::record_ai_call(*app, "x", "X", "y", std::nullopt);
    auto doc = json::parse(test_support::read_file(data() / "ai_usage_stats.json"));
    EXPECT_EQ(doc["byBucket"]["x::y"], 5);  // not an object: counted in no bucket
    EXPECT_EQ(doc["recent"].size(), 1u);
    EXPECT_EQ(doc["keep"], 1);
    // Together with the call above this makes 102, so the two oldest entries fall out of the
    // stored list. The view shows just the newest 20, starting with m100.
    for (int i = 0; i < 101; ++i) ai::record_ai_call(*app, "p", "P", "m" + std::to_string(i), std::nullopt);
    doc = json::parse(test_support::read_file(data() / "ai_usage_stats.json"));
    EXPECT_EQ(doc["recent"].size(), 100u);
    const auto view = ai::usage_stats_view(*app)["structuredContent"];
    EXPECT_EQ(view["recent"].size(), 20u);
    EXPECT_EQ(view["recent"][0]["model"], "m100");

    // Now the whole document has the wrong type. It reads as empty statistics, and the next call
    // starts a fresh document with one bucket.
    write(data() / "ai_usage_stats.json", "[]");
    EXPECT_EQ(ai::usage_stats_view(*app)["structuredContent"]["updatedAt"], 0.0);
    ai::record_ai_call(*app, "p", "P", "", std::nullopt);
    doc = json::parse(test_support::read_file(data() / "ai_usage_stats.json"));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["byBucket"].size(), 1u);
}

TEST(usage_from_cli_event, picks_the_reader_by_the_keys_of_the_usage_object) {
    // A null usage gives no record, even with a filled token_usage beside it.
    EXPECT_FALSE(ai::usage_from_cli_event({{"usage", nullptr}, {"token_usage", {{"input_tokens", 5}}}}).has_value());
    const auto claude = ai::usage_from_cli_event(
        {{"type", "result"}, {"usage", {{"cache_creation_input_tokens", 0}, {"input_tokens", 4}, {"output_tokens", 2}}}, {"total_cost_usd", 1}});
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->cost_usd, 1.0);
    EXPECT_EQ(claude->input_tokens, 4u);
    // The prompt count is absent and the model is blank: the output count is still read, and the
    // model is trimmed to an empty string.
    const auto gemini = ai::usage_from_cli_event({{"usageMetadata", {{"candidatesTokenCount", 3}}}, {"model", "  "}});
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->output_tokens, 3u);
    EXPECT_EQ(gemini->model, "");
}

}  // namespace
