/*
 * Feeds small handwritten samples to the quota and model parsers and compares the cards with
 * figures worked out by hand. The agy report is passed as text; the other samples are written
 * below the harness's root and read back from there. Times are passed in as arguments, so the
 * results do not depend on the clock.
 */
#include <fstream>

#include "cli_providers/cli_providers.h"
#include "self_test/checks.h"

namespace self_test {

namespace {

// The first group has two different fractions, to show which one sets the minimum; the second is
// full and has no reset times.
const char* const kAgyUsageReport = R"({
  "status": "SUCCESS",
  "command": {
    "name": "usage",
    "data": {
      "groups": [
        {"name": "Gemini Models", "buckets": [
          {"window": "weekly", "remaining_fraction": 0.584, "reset_time": "2026-12-19T21:59:40Z"},
          {"window": "5h", "remaining_fraction": 0.766, "reset_time": "2026-12-14T05:09:58Z"}]},
        {"name": "Claude and GPT models", "buckets": [
          {"window": "weekly", "remaining_fraction": 1.0},
          {"window": "5h", "remaining_fraction": 1.0}]}
      ]
    }
  }
})";

void write_sample(const fs::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // parser opens it.
    std::ofstream(path, std::ios::binary) << bytes;  // a failed write fails the conditions below
}

// A missing bucket gives a reference to a static null, which fails the comparison without indexing
// past the end of the array.
const json& bucket_pct(const json& card, std::size_t index) {
    const json& buckets = member(card, "buckets");
    static const json none = nullptr;
    if (!buckets.is_array() || index >= buckets.size()) return none;
    return member(buckets[index], "remainingPct");
}

}  // namespace

// The quota cards of agy, the Claude desktop cache and the Codex session
// logs, and the Codex model list, each from a sample written here.
void check_quota_parsers(Context& ctx) {
    const json agy = cli_providers::parse_agy_usage(kAgyUsageReport);
    // Comes before the indexing below, since reading a const array past its end is undefined.
    require_eq(json(agy.size()), json(2));
    require_eq(member(agy[0], "vendorKey"), "google");
    SELF_TEST_ASSERT(require_text(member(agy[0], "title"), "title").find("反重力套餐") != std::string::npos);
    // The smaller share decides: 0.584 against 0.766 gives 58.
    require_eq(member(agy[0], "minRemainingPct"), 58);
    require_eq(member(agy[1], "vendorKey"), "anthropic");
    SELF_TEST_ASSERT(require_text(member(agy[1], "title"), "title").find("附赠 Claude") != std::string::npos);
    require_eq(member(agy[1], "minRemainingPct"), 100);

    const fs::path cache = ctx.root / "plan-usage-history.json";
    write_sample(cache, R"({"version":2,"samples":[{"t":100000,"org":"o1","u":{"fh":25,"sd":100}}]})");
    // The sample holds used percentages and the card shows what remains: 25 used leaves 75, 100
    // used leaves 0, and the minimum is therefore 0.
    const auto claude_card = cli_providers::claude_desktop_quota_card(cache, 120000);
    require(claude_card.has_value(), "claude desktop quota card");
    const json claude = *claude_card;
    require_eq(member(claude, "vendorKey"), "claude");
    require_eq(bucket_pct(claude, 0), 75);
    require_eq(bucket_pct(claude, 1), 0);
    require_eq(member(claude, "minRemainingPct"), 0);

    const fs::path sessions = ctx.root / "codex_sess";
    std::error_code ec;
    fs::create_directories(sessions, ec);
    write_sample(sessions / "rollout-1.jsonl",
                 R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"plan_type":"plus",)"
                 R"("primary":{"used_percent":43.0,"window_minutes":300,"resets_at":1000},)"
                 R"("secondary":{"used_percent":22.0,"window_minutes":10080,"resets_at":9999999999}}}})");
    const auto codex_card = cli_providers::codex_rate_limit_card(sessions, 2000);
    require(codex_card.has_value(), "codex rate limit card");
    const json codex = *codex_card;
    require_eq(member(codex, "vendorKey"), "codex");
    // The first window reset at 1000, before the 2000 passed in, so its 43 percent used no longer
    // counts and it is full again. The second resets far later and keeps 100 - 22 = 78, which is
    // also the minimum.
    require_eq(bucket_pct(codex, 0), 100);
    require_eq(bucket_pct(codex, 1), 78);
    require_eq(member(codex, "minRemainingPct"), 78);

    const fs::path codex_home = ctx.root / "codex_m";
    fs::create_directories(codex_home, ec);
    write_sample(codex_home / "models_cache.codex_work_desktop.json",
                 R"({"models":[{"slug":"gpt-6.2-sol","display_name":"GPT-6.2-Sol"},{"slug":"hidden-m","visibility":"hide"}]})");
    const json models = cli_providers::list_codex_models(codex_home);
    // The entry marked "hide" is left out; the one without a visibility field stays.
    require_eq(json(models.size()), json(1));
    require_eq(member(models[0], "id"), "gpt-6.2-sol");
    require_eq(member(models[0], "label"), "GPT-6.2-Sol");
}

}  // namespace self_test
