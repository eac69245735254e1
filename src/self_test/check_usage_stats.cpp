/*
 * Feeds one Anthropic-style and one OpenAI-style usage record through their parsers, files both
 * under separate providers in the shared state, then reads them back through the stats tool. The
 * totals are exact, so no earlier check may leave a recorded call in the same state.
 */
#include "ai/ai.h"
#include "cli_providers/cli_providers.h"
#include "self_test/checks.h"

namespace self_test {

// Two calls of two providers land in two buckets; the totals add their
// tokens and cache hits, and a reset empties them.
void check_usage_stats(Context& ctx) {
    // The three input counts are disjoint and get summed: 2000 + 7000 + 1000 = 10000.
    const auto u1 = cli_providers::parse_anthropic_usage(
        {{"input_tokens", 2000}, {"cache_read_input_tokens", 7000}, {"cache_creation_input_tokens", 1000}, {"output_tokens", 500}},
        "claude-sonnet-4-6", 0.015);
    require(u1.has_value(), "anthropic usage parse");
    require_eq(u1->input_tokens, 10000);
    require_eq(u1->cache_read_tokens, 7000);

    // Here the cached 16000 are already part of the 20000, so the input stays 20000.
    const auto u2 = cli_providers::parse_openai_usage(
        {{"input_tokens", 20000}, {"cached_input_tokens", 16000}, {"output_tokens", 400}}, "gpt-5.4");
    require(u2.has_value(), "codex usage parse");
    require_eq(u2->input_tokens, 20000);
    require_eq(u2->cache_read_tokens, 16000);

    ai::record_ai_call(*ctx.state, "claude_cli", "Claude CLI", "claude-sonnet-4-6", u1);
    ai::record_ai_call(*ctx.state, "codex_cli", "Codex CLI", "gpt-5.4", u2);

    const auto stats = call_tool(ctx, "get_ai_usage_stats", json::object());
    const auto& totals = member(sc(stats), "totals");
    require_eq(require_uint(member(totals, "calls"), "calls"), 2);
    require_eq(require_uint(member(totals, "inputTokens"), "inputTokens"), 30000);
    require_eq(require_uint(member(totals, "cacheReadTokens"), "cacheReadTokens"), 23000);
    require_eq(require_uint(member(totals, "outputTokens"), "outputTokens"), 900);
    const auto& pct = member(totals, "cacheHitPct");
    // 23000 / 30000 is 76.67 %, reported as 76.7. Converting to double satisfies the strict
    // comparison of number kinds, while a non-number passes through unchanged and shows up in the
    // failure text.
    require_eq(pct.is_number() ? json(pct.get<double>()) : pct, 76.7);
    const auto& buckets = member(sc(stats), "buckets");
    require_eq(buckets.is_array() ? json(buckets.size()) : json(nullptr), 2);

    const auto reset = call_tool(ctx, "reset_ai_usage_stats", json::object());
    require_eq(require_uint(member(member(sc(reset), "totals"), "calls"), "calls"), 0);
}

}  // namespace self_test
