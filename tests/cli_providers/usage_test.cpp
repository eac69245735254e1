/*
 * Checks how token usage reported in three JSON vocabularies becomes one record of input, cache
 * read, cache write and output counts. token_count covers a single JSON value; the parser tests
 * cover which keys are read and how counts combine. The input figure in a record covers cached
 * tokens too, so a vocabulary that reports them apart needs them added. When no count is above
 * zero, the parser gives no record. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cli_providers/cli_providers.h"

namespace {

using json = nlohmann::json;
using cli_providers::UsageRecord;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Expected counts in the order the tables list them; in is the total including read and write.
struct Counts {
    std::uint64_t in, read, write, out;
};

void expect_counts(const std::optional<UsageRecord>& r, Counts c, const std::string& label) {
    // ASSERT leaves only this helper, so it protects the dereferences below while the calling test
    // goes on to its next case.
    ASSERT_TRUE(r.has_value()) << label;
    EXPECT_EQ(r->input_tokens, c.in) << label;
    EXPECT_EQ(r->cache_read_tokens, c.read) << label;
    EXPECT_EQ(r->cache_write_tokens, c.write) << label;
    EXPECT_EQ(r->output_tokens, c.out) << label;
}

TEST(token_count, reads_integers_rounds_other_positive_numbers_and_ignores_the_rest) {
    EXPECT_EQ(cli_providers::token_count(json(7)), 7u);
    EXPECT_EQ(cli_providers::token_count(json(0)), 0u);
    // Halves round up here, not to the even neighbour, which would give 2.
    EXPECT_EQ(cli_providers::token_count(json(2.5)), 3u);
    // The sign is judged before rounding: 0.4 is positive and counts as 0, while 0.0 below is no
    // count at all.
    EXPECT_EQ(cli_providers::token_count(json(0.4)), 0u);
    // Converting a double this large to a 64-bit integer is undefined in C++, so the value has to
    // be capped first.
    EXPECT_EQ(cli_providers::token_count(json(1e30)), kMax);
    EXPECT_FALSE(cli_providers::token_count(json(-3)).has_value());
    EXPECT_FALSE(cli_providers::token_count(json(0.0)).has_value());
    EXPECT_FALSE(cli_providers::token_count(json("12")).has_value());
    EXPECT_FALSE(cli_providers::token_count(json(nullptr)).has_value());
}

// Several keys can name the same count, and the search passes over unusable values: output_tokens
// of -5 gives way to completion_tokens. In the last row input 10 is less than cache read 5 plus
// write 30, so it is raised to 35.
TEST(parse_openai_usage, reads_each_vocabulary) {
    const struct {
        json usage;
        Counts counts;
    } cases[] = {
        {{{"input_tokens", 20000}, {"cached_input_tokens", 16000}, {"output_tokens", 400}}, {20000, 16000, 0, 400}},
        {{{"prompt_tokens", 1200}, {"completion_tokens", 80}, {"prompt_tokens_details", {{"cached_tokens", 1024}}}},
         {1200, 1024, 0, 80}},
        // A top-level count of 0 lets the details decide.
        {{{"prompt_tokens", 100}, {"cached_tokens", 0}, {"prompt_tokens_details", {{"cached_tokens", 30}}}}, {100, 30, 0, 0}},
        // "prompt_tokens_details" present hides "input_tokens_details", whatever it holds.
        {{{"prompt_tokens", 100}, {"prompt_tokens_details", 5}, {"input_tokens_details", {{"cached_tokens", 30}}}}, {100, 0, 0, 0}},
        // A present 0 ends the search.
        {{{"input_tokens", 0}, {"prompt_tokens", 50}, {"output_tokens", 3}}, {0, 0, 0, 3}},
        {{{"output_tokens", -5}, {"completion_tokens", 7}}, {0, 0, 0, 7}},
        {{{"input_tokens", 10}, {"cache_creation_input_tokens", 30}, {"cached_tokens", 5}}, {35, 5, 30, 0}},
    };
    for (const auto& c : cases) expect_counts(cli_providers::parse_openai_usage(c.usage, " gpt-5.4 \n"), c.counts, c.usage.dump());
    EXPECT_EQ(cli_providers::parse_openai_usage(cases[0].usage, "  gpt-5.4 \n")->model, "gpt-5.4");
    // A number in a string is no count, which leaves nothing to record.
    EXPECT_FALSE(cli_providers::parse_openai_usage({{"output_tokens", "7"}}, "m").has_value());
    EXPECT_FALSE(cli_providers::parse_openai_usage(json::object(), "m").has_value());
}

TEST(parse_anthropic_usage, adds_both_cache_counts_to_the_input) {
    const auto r = cli_providers::parse_anthropic_usage(
        {{"input_tokens", 2000}, {"cache_read_input_tokens", 7000}, {"cache_creation_input_tokens", 1000}, {"output_tokens", 500}},
        "claude-sonnet-4-6", 0.015);
    expect_counts(r, {10000, 7000, 1000, 500}, "anthropic");
    EXPECT_EQ(r->cost_usd, 0.015);
    // Zero counts give no record, even with a cost.
    EXPECT_FALSE(cli_providers::parse_anthropic_usage({{"input_tokens", 0}}, "m", 0.5).has_value());
    // Sums saturate.
    expect_counts(cli_providers::parse_anthropic_usage({{"input_tokens", kMax - 1}, {"cache_read_input_tokens", 5}}, "m", {}),
                  {kMax, 5, 0, 0}, "saturating");
}

// Output is 40 + 25 = 65. The 600 cached tokens are already part of the 900, so they are not added
// again.
TEST(parse_gemini_usage, counts_thoughts_as_output) {
    expect_counts(cli_providers::parse_gemini_usage(
                      {{"promptTokenCount", 900}, {"cachedContentTokenCount", 600}, {"candidatesTokenCount", 40}, {"thoughtsTokenCount", 25}},
                      "gemini-2.5-pro"),
                  {900, 600, 0, 65}, "gemini");
    EXPECT_FALSE(cli_providers::parse_gemini_usage(json::object(), "m").has_value());
}

}  // namespace
