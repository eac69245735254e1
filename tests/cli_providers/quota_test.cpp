// The quota parsers, from fixture files of each provider with the edge
// cases as tables, and the report of "get_ai_quota" on a fake machine.

#include <gtest/gtest.h>

#include "cli_providers/cli_providers.h"
#include "state/state.h"
#include "cli_providers/tool_tree.h"

namespace {

using nlohmann::json;
using provider_test::FakeMachine;
using provider_test::put_file;
using provider_test::set_mtime;
using test_support::TempDir;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KESTROVA_SOURCE_DIR) / "tests/cli_providers/fixtures";
// Both the JSON test and the tab-separated test compare this text byte for byte, so a change to
// the parser's note has to be made here too.
const std::string kAnthropicNote =
    "含 agy 内置附赠的 Claude Opus 5.5 / Sonnet 5.5（Google 暂未在 agy 内开放 Codex/GPT 模型，Codex 请切换至独立 Codex CLI）";

// Going through json lets a test compare whole cards at once: a key that is extra, missing or
// renamed fails it, while the order in which keys are written does not matter.
json cards_json(std::string_view report) { return json(cli_providers::parse_agy_usage(report)); }

// The empty defaults matter: a bucket carries "resetTime" and "hint" even when the report gives
// neither, so the expected value must hold both keys as empty texts.
json agy_bucket(const char* window, const char* label, int pct, const char* reset = "", const char* hint = "") {
    return {{"window", window}, {"label", label}, {"remainingPct", pct}, {"resetTime", reset}, {"hint", hint}};
}

// Wraps pools in the envelope the parser looks through, with the list at command.data.groups.
// Tables can then state only the pools.
json agy_groups(const json& groups) {
    return {{"status", "SUCCESS"}, {"command", {{"name", "usage"}, {"data", {{"groups", groups}}}}}};
}

// "minRemainingPct" is the lowest percentage among a card's own buckets, so 58 and 77 give 58.
// Only the anthropic card has a "note"; on the google card the key is absent, not empty.
TEST(parse_agy_usage, turns_each_pool_of_the_report_into_a_card) {
    const json expected = json::array({
        {{"provider", "agy"},
         {"vendorKey", "google"},
         {"title", "反重力套餐 · Gemini 模型池"},
         {"buckets", {agy_bucket("weekly", "周额度", 58, "2026-12-19T21:59:40Z", "Weekly limit"),
                      agy_bucket("5h", "5h 额度", 77, "2026-12-14T05:09:58Z")}},
         {"minRemainingPct", 58}},
        {{"provider", "agy"},
         {"vendorKey", "anthropic"},
         {"title", "反重力套餐 · 附赠 Claude / GPT 池"},
         {"buckets", {agy_bucket("weekly", "周额度", 100), agy_bucket("5h", "5h 额度", 100)}},
         {"minRemainingPct", 100},
         {"note", kAnthropicNote}},
    });
    EXPECT_EQ(cards_json(test_support::read_file(kFixtures / "agy_usage.json")), expected);
}

TEST(parse_agy_usage, defaults_what_a_pool_or_window_leaves_out) {
    struct Case {
        const char* name;
        json groups;
        // The JSON type of this value selects the check in the loop below, so a row tests either
        // the title or the buckets, not both.
        json buckets_or_title;  // the first card's buckets, or its title when a text
    };
    // Puts a single window into a pool named "Gemini". The parameter is json and not an object
    // type, so a row can also pass something that is no window at all, such as 7.
    const auto one = [](json window) { return json::array({{{"name", "Gemini"}, {"buckets", {window}}}}); };
    // Fractions become percentages and are clamped: 0.125 is 12.5 and gives 13, where rounding to
    // even would give 12; 1.7 gives 100 and -0.2 gives 0. A fraction that is missing or is a text
    // counts as 100, so unknown usage shows as a full quota. A window other than "weekly" and "5h"
    // is labelled with its own name, or "Quota" without one. Vendor names match in either case,
    // and "gemini" wins over "claude" when a pool name holds both.
    const std::vector<Case> cases = {
        {"halves away from zero", one({{"window", "weekly"}, {"remaining_fraction", 0.125}}), {agy_bucket("weekly", "周额度", 13)}},
        {"above one", one({{"window", "weekly"}, {"remaining_fraction", 1.7}}), {agy_bucket("weekly", "周额度", 100)}},
        {"negative", one({{"window", "5h"}, {"remaining_fraction", -0.2}}), {agy_bucket("5h", "5h 额度", 0)}},
        {"missing fraction", one({{"window", "5h"}}), {agy_bucket("5h", "5h 额度", 100)}},
        {"fraction as text", one({{"window", "5h"}, {"remaining_fraction", "0.5"}}), {agy_bucket("5h", "5h 额度", 100)}},
        {"named window", one({{"window", "daily"}, {"name", "Daily"}, {"remaining_fraction", 0}}),
         {agy_bucket("daily", "Daily", 0)}},
        {"unnamed window", one({{"window", "daily"}}), {agy_bucket("daily", "Quota", 100)}},
        {"window not an object", one(7), {agy_bucket("", "Quota", 100)}},
        {"both vendors named: google", json::array({{{"name", "CLAUDE via gemini"}, {"buckets", {json::object()}}}}),
         "反重力套餐 · Gemini 模型池"},
        {"other vendor", json::array({{{"name", "Misc Pool"}, {"buckets", {json::object()}}}}), "反重力套餐 · Misc Pool"},
        {"no name", json::array({{{"buckets", {json::object()}}}}), "反重力套餐 · Models"},
        {"pool without buckets is left out",
         json::array({{{"name", "Empty"}, {"buckets", json::array()}}, {{"name", "X"}, {"buckets", {json::object()}}}}),
         "反重力套餐 · X"},
    };
    for (const auto& c : cases) {
        const json cards = cards_json(agy_groups(c.groups).dump());
        // The checks below index the first card, which is undefined on an empty const array, so
        // this must stop the test. It also ends the loop, and later rows are not run.
        ASSERT_FALSE(cards.empty()) << c.name;
        if (c.buckets_or_title.is_string()) EXPECT_EQ(cards[0]["title"], c.buckets_or_title) << c.name;
        else EXPECT_EQ(cards[0]["buckets"], c.buckets_or_title) << c.name;
    }
    // Input without a usable pool gives an empty list instead of an exception or null. That covers
    // blank text, a report with no pools, JSON whose "command" has the wrong type, and prose that
    // has no tabs.
    const std::vector<std::string> nothing = {"", " \n\t ", agy_groups(json::array()).dump(), "{\"command\": 1}", "not a report"};
    for (const auto& empty : nothing)
        EXPECT_EQ(cards_json(empty), json::array()) << empty;
}

// Repeated windows are not merged: the anthropic pool keeps two weekly buckets, 100 and 0, and its
// minimum of 0 is taken over all three of its buckets.
TEST(parse_agy_usage, reads_tab_separated_lines_when_the_report_is_not_json) {
    const json cards = cards_json(test_support::read_file(kFixtures / "agy_usage.tsv"));
    const json expected = json::array({
        {{"provider", "agy"},
         {"vendorKey", "anthropic"},
         {"title", "反重力套餐 · 附赠 Claude / GPT 池"},
         {"buckets", {agy_bucket("5h", "5h 额度", 58, "2026-12-14T05:09:58Z"), agy_bucket("weekly", "周额度", 100),
                      agy_bucket("weekly", "周额度", 0)}},
         {"minRemainingPct", 0},
         {"note", kAnthropicNote}},
        {{"provider", "agy"},
         {"vendorKey", "google"},
         {"title", "反重力套餐 · Gemini 模型池"},
         {"buckets", {agy_bucket("weekly", "周额度", 58, "2026-12-19T21:59:40Z")}},
         {"minRemainingPct", 58}},
    });
    EXPECT_EQ(cards, expected);
    // The third column is already a percentage, so 1e1 means 10. An infinite value is clamped to
    // 100 and a NaN becomes 0, but hexadecimal is not accepted as a number and line R yields no
    // card at all. Comparing with a second parse of plain numbers avoids spelling out the cards.
    EXPECT_EQ(cards_json("P\tweekly\tinf\nQ\tweekly\t-nan%\nR\tweekly\t0x10\nS\tweekly\t1e1"),
              cards_json("P\tweekly\t100\nQ\tweekly\t0\nS\tweekly\t10"));
}

const std::string kClaudeUrl = "https://claude.ai/settings/usage";

// An absent card becomes JSON null, so that "no card" can be compared with nullptr in the same way
// as a card is compared with its contents.
json claude_card(const fs::path& file, std::int64_t now_ms) {
    const auto card = cli_providers::claude_desktop_quota_card(file, now_ms);
    return card ? json(*card) : json(nullptr);
}

// The cache holds the share used and the card shows the share left. The sample chosen was taken at
// 100000 ms, and the first call asks 20 seconds later, so neither window has run out and both
// values are shown as sampled.
TEST(claude_desktop_quota_card, reads_the_latest_usable_sample_of_the_desktop_cache) {
    const fs::path fixture = kFixtures / "plan-usage-history.json";
    const json fresh = claude_card(fixture, 120000);
    EXPECT_EQ(fresh, json({{"provider", "claude_cli"},
                           {"vendorKey", "claude"},
                           {"title", "独立 Anthropic Claude 订阅 (桌面端缓存)"},
                           {"usageUrl", kClaudeUrl},
                           {"note", "注：读取自本机 Claude 桌面端最近一次缓存；若仅在网页或 CLI 消耗额度，请点 ↗ 官网核对"},
                           {"buckets",
                            {{{"window", "5h"}, {"label", "5h 额度"}, {"remainingPct", 75}, {"sampledAtMs", 100000}},
                             {{"window", "weekly"}, {"label", "周额度"}, {"remainingPct", 0}, {"sampledAtMs", 100000}}}},
                           {"minRemainingPct", 0}}));

    // In milliseconds like the sample times. The wide literals keep the products in 64-bit
    // arithmetic; the seven days come to 604800000.
    const std::int64_t five_hours = 5LL * 3600 * 1000, seven_days = 7LL * 24 * 3600 * 1000;
    // At an age of exactly five hours the short window has started afresh, so its old usage no
    // longer applies and it shows 100. The weekly window is still running and keeps its 0.
    const json rolled = claude_card(fixture, 100000 + five_hours);
    EXPECT_EQ(rolled["buckets"][0]["remainingPct"], 100);
    EXPECT_EQ(rolled["buckets"][1]["remainingPct"], 0);
    // One millisecond earlier the sample still counts, which fixes the boundary: a window expires
    // when the age reaches its length, not once it is past it.
    EXPECT_EQ(claude_card(fixture, 100000 + five_hours - 1)["buckets"][0]["remainingPct"], 75);
    // After seven days the sample says nothing about either window. The card survives with its
    // link to the usage page, but has no buckets, a null minimum, and a title that no longer
    // mentions the desktop cache.
    const json stale = claude_card(fixture, 100000 + seven_days);
    EXPECT_EQ(stale["title"], "独立 Anthropic Claude 订阅");
    EXPECT_EQ(stale["buckets"], json::array());
    EXPECT_EQ(stale["minRemainingPct"], nullptr);
    EXPECT_EQ(stale["usageUrl"], kClaudeUrl);
}

TEST(claude_desktop_quota_card, handles_the_edge_cases_of_the_samples) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string document;
        json buckets;  // null: no card
    };
    const auto b = [](const char* window, int pct, std::int64_t t) {
        // The window is turned into a std::string because comparing two const char pointers would
        // compare addresses and not the text.
        return json{{"window", window}, {"label", std::string(window) == "5h" ? "5h 额度" : "周额度"},
                    {"remainingPct", pct}, {"sampledAtMs", t}};
    };
    const std::int64_t now = 1000;  // shortly after the sample times used here
    // A time that is missing, written as 100.0 or too large for a signed 64-bit integer is
    // reported as 0, and the sample is still used. The share left is worked out before rounding:
    // 25.5 used leaves 74.5, shown as 75, whereas rounding first would give 74. Then it is
    // clamped, so -5 used gives 100 and 120 used gives 0. The search goes back from the newest
    // sample until one has a numeric "fh" or "sd", and a window the sample lacks gets no bucket.
    const std::vector<Case> cases = {
        {"no t: never stale", R"({"samples":[{"u":{"fh":25,"sd":10}}]})", {b("5h", 75, 0), b("weekly", 90, 0)}},
        {"t with a fraction", R"({"samples":[{"t":100.0,"u":{"fh":25}}]})", {b("5h", 75, 0)}},
        {"t too large", R"({"samples":[{"t":18446744073709551615,"u":{"sd":30}}]})", {b("weekly", 70, 0)}},
        {"later unusable samples passed over",
         R"({"samples":[{"t":5,"u":{"sd":40}},{"t":6},{"t":7,"u":{"fh":"1"}},{"t":8,"u":[]},3]})", {b("weekly", 60, 5)}},
        {"rounding and clamping", R"({"samples":[{"u":{"fh":25.5,"sd":-5}}]})", {b("5h", 75, 0), b("weekly", 100, 0)}},
        {"over 100 used", R"({"samples":[{"u":{"fh":120}}]})", {b("5h", 0, 0)}},
        {"no usable sample", R"({"samples":[{"u":{}}]})", nullptr},
        {"no samples list", R"({"samples":{}})", nullptr},
        {"not json", "{", nullptr},
        {"top level not an object", "[]", nullptr},
    };
    for (const auto& c : cases) {
        test_support::write_file(dir / "cache.json", c.document);
        const json card = claude_card(dir / "cache.json", now);
        if (c.buckets.is_null()) EXPECT_EQ(card, nullptr) << c.name;
        else EXPECT_EQ(card["buckets"], c.buckets) << c.name;
    }
    // A cache file that does not exist ends like one that cannot be parsed: no card and no
    // exception.
    EXPECT_EQ(claude_card(dir / "missing.json", now), nullptr);
}

// Unlike the Claude helper this takes a folder, and "now" must be in the same unit as
// "resetsAtTs", because the two are compared.
json codex_card(const fs::path& sessions, std::int64_t now) {
    const auto card = cli_providers::codex_rate_limit_card(sessions, now);
    return card ? json(*card) : json(nullptr);
}

// The log's 5h window resets at 1000. Asked at 2000, that reset has passed, so the window shows
// 100 left and a reset time of 0. Asked at 999, it still shows the logged 57 and the time 1000.
// The weekly reset lies far ahead, so its 78 stands and sets the minimum.
TEST(codex_rate_limit_card, reads_the_latest_rate_limit_event_of_the_session_logs) {
    TempDir sessions;
    // The log sits three folders down, so the test also needs the search to go through subfolders.
    fs::create_directories(sessions / "2026/05/01");
    fs::copy_file(kFixtures / "rollout-1.jsonl", sessions / "2026/05/01/rollout-1.jsonl");
    EXPECT_EQ(codex_card(sessions.path(), 2000),
              json({{"provider", "codex_cli"},
                    {"vendorKey", "codex"},
                    {"title", "独立 OpenAI Codex 订阅 (Plus)"},
                    {"buckets",
                     {{{"window", "5h"}, {"label", "5h 额度"}, {"remainingPct", 100}, {"resetsAtTs", 0}},
                      {{"window", "weekly"}, {"label", "周额度"}, {"remainingPct", 78}, {"resetsAtTs", 9999999999LL}}}},
                    {"minRemainingPct", 78}}));
    EXPECT_EQ(codex_card(sessions.path(), 999)["buckets"][0], json({{"window", "5h"}, {"label", "5h 额度"},
                                                                     {"remainingPct", 57}, {"resetsAtTs", 1000}}));
}

TEST(codex_rate_limit_card, handles_the_edge_cases_of_the_events) {
    TempDir sessions;
    // dump() without an indent writes no line breaks, which keeps each event on one line as the
    // line-by-line log format requires.
    const auto event = [](json limits) { return json{{"type", "event_msg"}, {"payload", {{"rate_limits", limits}}}}.dump(); };
    // The length is passed as json so that a row can give it as an integer or as a floating-point
    // number.
    const auto window = [](json minutes) { return json{{"used_percent", 10}, {"window_minutes", minutes}}; };
    struct Case {
        const char* name;
        std::string lines;
        json expected;  // a title, a list of windows, or null for no card
    };
    // Lines are tried from the last one back, and one without a usable window is passed over. A
    // window of up to 600 minutes is "5h" and one of 601 is "weekly"; a length written as 10080.0
    // is not read as an integer and ends up as "5h". A missing plan and an empty one get different
    // titles. Upper-casing the first character may lengthen it, as with "ß" to "SS". A
    // "rate_limits" key inside "payload" hides the one at the top even when its value is unusable.
    const std::vector<Case> cases = {
        {"the later of two lines counts",
         event({{"plan_type", "pro"}, {"primary", window(300)}}) + "\n" + event({{"plan_type", "team"}, {"primary", window(300)}}) + "\r\n",
         "独立 OpenAI Codex 订阅 (Team)"},
        {"empty plan", event({{"plan_type", ""}, {"primary", window(1)}}), "独立 OpenAI Codex 订阅 (Sub)"},
        {"missing plan", event({{"primary", window(1)}}), "独立 OpenAI Codex 订阅 (Subscription)"},
        {"plan by the full case mapping", event({{"plan_type", "ßeta"}, {"primary", window(1)}}), "独立 OpenAI Codex 订阅 (SSeta)"},
        {"plan outside ASCII", event({{"plan_type", "équipe"}, {"primary", window(1)}}), "独立 OpenAI Codex 订阅 (Équipe)"},
        {"plan of one ligature", event({{"plan_type", "ﬁrm"}, {"primary", window(1)}}), "独立 OpenAI Codex 订阅 (FIrm)"},
        {"window lengths", event({{"primary", window(600)}, {"secondary", window(601)}}), json({"5h", "weekly"})},
        {"length with a fraction", event({{"primary", window(10080.0)}}), json({"5h"})},
        {"older logs: rate limits at the top",
         json{{"rate_limits", {{"primary", window(300)}, {"secondary", {{"used_percent", "x"}}}}}}.dump(), json({"5h"})},
        {"payload key wins even when unusable",
         json{{"payload", {{"rate_limits", 1}}}, {"rate_limits", {{"primary", window(300)}}}}.dump(), nullptr},
        {"no usable window falls back to the line before",
         event({{"primary", window(601)}}) + "\n" + event({{"primary", {{"used_percent", nullptr}}}}), json({"weekly"})},
        {"rate_limits only in a text", R"({"msg":"\"rate_limits\" are fine"})", nullptr},
    };
    for (const auto& c : cases) {
        // Emptying the folder before each row keeps an earlier row's log from supplying the card,
        // which matters most for the rows that expect none.
        fs::remove_all(sessions.path());
        fs::create_directories(sessions.path());
        test_support::write_file(sessions / "a.jsonl", c.lines);
        const json card = codex_card(sessions.path(), 2000);
        if (c.expected.is_null()) {
            EXPECT_EQ(card, nullptr) << c.name;
        } else if (c.expected.is_string()) {
            EXPECT_EQ(card["title"], c.expected) << c.name;
        } else {
            // Only the window names and their order are compared here; the percentages are covered
            // by the fixture test.
            json windows = json::array();
            for (const auto& bucket : card["buckets"]) windows.push_back(bucket["window"]);
            EXPECT_EQ(windows, c.expected) << c.name;
        }
    }
}

// Nine logs exist but only the oldest holds a rate limit event, so a card appears exactly when
// that file is among those read. Its upper-case extension also shows that ".JSONL" is accepted.
TEST(codex_rate_limit_card, reads_only_the_eight_newest_session_files) {
    TempDir sessions;
    const std::string rate_line = test_support::read_file(kFixtures / "rollout-1.jsonl");
    test_support::write_file(sessions / "old/rollout-9.JSONL", rate_line);
    set_mtime(sessions / "old/rollout-9.JSONL", 100);
    for (int i = 1; i <= 8; ++i) {
        const auto f = sessions / ("new/rollout-" + std::to_string(i) + ".jsonl");
        // A valid log line without rate limits: these files use up places among the eight without
        // giving a card.
        test_support::write_file(f, "{\"type\":\"session_meta\"}\n");
        set_mtime(f, 1000 + i);
    }
    EXPECT_EQ(codex_card(sessions.path(), 2000), nullptr) << "the event is only in the ninth newest";
    // At 1005 the file ties with rollout-5, and just three files are newer, so it is within the
    // eight however the tie is broken. The card also shows that newer files without an event do
    // not end the search.
    set_mtime(sessions / "old/rollout-9.JSONL", 1005);
    EXPECT_NE(codex_card(sessions.path(), 2000), nullptr);

    // Links, files without the extension, and files named only ".jsonl" are not session files.
    fs::remove_all(sessions / "old");
    // With the "old" folder gone, the entries made from here on are the only ones holding an
    // event. Accepting any one of them would produce a card and fail the check.
    test_support::write_file(sessions / "elsewhere.txt", rate_line);
    fs::create_symlink(sessions / "elsewhere.txt", sessions / "link.jsonl");
    test_support::write_file(sessions / ".jsonl", rate_line);
    test_support::write_file(sessions / "rollout.jsonl.bak", rate_line);
    EXPECT_EQ(codex_card(sessions.path(), 2000), nullptr);
    // A sessions folder that does not exist means no card, not an error.
    EXPECT_EQ(codex_card(sessions / "missing", 2000), nullptr);
}

// The fake machine of the report: an agy that prints the fixture report,
// the Claude desktop cache and a Codex session log under the home folder.
struct QuotaMachine {
    FakeMachine machine;
    TempDir data;
    // Must stay below "data": members are built in order and destroyed in reverse, so the folder
    // exists before the state is created in it and outlives the state.
    state::AppStatePtr app = state::AppState::create(data / "data", std::nullopt);
    cli_providers::ProviderSettings settings;

    QuotaMachine() {
        const fs::path report = machine / "agy-report.json";
        fs::copy_file(kFixtures / "agy_usage.json", report);
        // Each start adds one "x" to "runs" before the arguments are checked, so a start with
        // wrong arguments is counted too and then exits with 2. The report is printed with shell
        // built-ins alone, so no PATH is needed. "read" fails on a last line without a line break
        // and would drop it, so the fixture must end with one.
        put_file(machine / "tools/agy",
                 "#!/bin/sh\nprintf x >> \"${0%/*}/runs\"\n[ \"$1 $2\" = 'usage --json' ] || exit 2\n"
                 "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < '" + report.string() + "'\n");
        settings.agy_path = (machine / "tools/agy").string();
        settings.provider = "claude_cli";
        settings.agy_model = "gemini-4-neon-high";
    }
    json quota(const json& args = json::object()) { return cli_providers::get_ai_quota(*app, args, settings); }
    // The file's length in bytes is the number of starts, because each start appends a single
    // character.
    std::size_t agy_runs() { return test_support::read_file(machine / "tools/runs").size(); }
};

std::vector<std::string> vendors(const json& answer) {
    std::vector<std::string> v;
    for (const auto& card : answer["structuredContent"]["groups"]) v.push_back(card["vendorKey"]);
    return v;
}

TEST(get_ai_quota, reports_the_cards_of_every_source_found) {
    QuotaMachine q;
    const auto now_ms = static_cast<std::int64_t>(state::now_secs() * 1000);
    // Two folders below ".claude" is still searched, and the file name matches in any case. The
    // file one folder deeper is newer and has 90 used, so reading it by mistake would show 10 left
    // instead of the expected 90.
    test_support::write_file(q.machine / ".claude/a/b/PLAN-usage-history.json",
                             json{{"samples", {{{"t", now_ms - 1000}, {"u", {{"fh", 10}}}}}}}.dump());
    test_support::write_file(q.machine / ".claude/a/b/c/plan-usage-history.json",
                             json{{"samples", {{{"t", now_ms}, {"u", {{"fh", 90}}}}}}}.dump());  // too deep
    fs::create_directories(q.machine / ".codex/sessions/2026");
    fs::copy_file(kFixtures / "rollout-1.jsonl", q.machine / ".codex/sessions/2026/rollout-1.jsonl");

    const json answer = q.quota();
    ASSERT_EQ(answer.size(), 1u);
    const json& report = answer["structuredContent"];
    // The order of the cards is part of the answer: the agy pools first, then Claude, then Codex.
    // The index 2 used next depends on it.
    EXPECT_EQ(vendors(answer), (std::vector<std::string>{"google", "anthropic", "claude", "codex"}));
    EXPECT_EQ(report["groups"][2]["buckets"][0]["remainingPct"], 90);
    EXPECT_EQ(report["provider"], "claude_cli");
    EXPECT_EQ(report["agyModel"], "gemini-4-neon-high");
    EXPECT_TRUE(report["fetchedAt"].is_number_float());
}

TEST(get_ai_quota, falls_back_to_a_claude_card_only_when_the_cli_is_found) {
    QuotaMachine q;
    // Removed before the first request, so no report from agy can be in the cache.
    fs::remove(q.machine / "tools/agy");
    EXPECT_EQ(q.quota()["structuredContent"]["groups"], json::array());
    put_file(q.machine / ".local/bin/claude");
    put_file(q.machine / ".local/bin/codex");  // found, but no session folder: no Codex card
    // The refresh is needed because the empty report from the call above is only moments old and
    // could otherwise be returned again, hiding the tools just added.
    const json groups = q.quota({{"refresh", true}})["structuredContent"]["groups"];
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], json({{"provider", "claude_cli"},
                               {"vendorKey", "claude"},
                               {"title", "独立 Anthropic Claude 订阅"},
                               {"usageUrl", kClaudeUrl},
                               {"note", "本机未找到桌面端用量缓存，点击右侧前往官网查看实时周额度"},
                               {"buckets", json::array()},
                               {"minRemainingPct", nullptr}}));
}

TEST(get_ai_quota, keeps_a_report_for_45_seconds_and_expires_one_from_the_future) {
    QuotaMachine q;
    const json first = q.quota();
    // Only the boolean true forces a new report. The number 1 is ignored, so the answer equals the
    // first one, "fetchedAt" included, and agy is not started again.
    EXPECT_EQ(q.quota({{"refresh", 1}}), first);
    EXPECT_EQ(q.agy_runs(), 1u);
    const json refreshed = q.quota({{"refresh", true}});
    EXPECT_EQ(q.agy_runs(), 2u);
    // A forced report also replaces the stored one; otherwise this call would return the first
    // report.
    EXPECT_EQ(q.quota(), refreshed);

    // Changes the stored time instead of sleeping. The age is counted from now and not added to an
    // earlier move, and a report must already be stored, since the optional is dereferenced
    // unchecked.
    const auto move_report_by = [&](double seconds) {
        q.app->quota_cache.with([&](std::optional<state::TimedJson>& c) { c->at = state::now_secs() - seconds; });
    };
    // An age of 44 leaves one second for the call itself before the report would expire; at 45 it
    // has already expired.
    move_report_by(44);
    (void)q.quota();
    EXPECT_EQ(q.agy_runs(), 2u);
    move_report_by(45);
    (void)q.quota();
    EXPECT_EQ(q.agy_runs(), 3u);
    // Without a rule for negative ages, a report stamped 600 seconds ahead would count as fresh
    // for 645 seconds.
    move_report_by(-600);
    (void)q.quota();
    EXPECT_EQ(q.agy_runs(), 4u) << "a report stamped after now (clock set back) is expired";
}

}  // namespace
