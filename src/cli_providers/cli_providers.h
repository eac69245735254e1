#pragma once
// Public interface of the provider setup module: what the AI runs take from
// it. So far the readers that turn a provider's token report into one
// UsageRecord.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace cli_providers {

/// Token usage of one provider call. inputTokens includes cache reads and
/// writes; every count saturates at 2^64 - 1.
struct UsageRecord {
    std::string model;  // trimmed
    std::uint64_t input_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_write_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<double> cost_usd;  // only when the provider reported one
};

/// A JSON value read as a token count: a non-negative integer as it is, any
/// other positive number rounded (halves away from zero) and capped; none
/// for anything else (0 or less, text, null, ...).
std::optional<std::uint64_t> token_count(const nlohmann::json& value);

/// The count of the first key present in the object that holds a count;
/// 0 when none does. A present count of 0 ends the search.
std::uint64_t first_token_count(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

/// Gemini's "usageMetadata" vocabulary (thoughts count as output).
std::optional<UsageRecord> parse_gemini_usage(const nlohmann::json& usage, std::string_view model);

/// OpenAI's and the Codex CLI's vocabulary (cache reads beside the counts
/// or inside "prompt_tokens_details" / "input_tokens_details").
std::optional<UsageRecord> parse_openai_usage(const nlohmann::json& usage, std::string_view model);

/// Anthropic's and the Claude Code CLI's vocabulary; input includes both
/// cache counts.
std::optional<UsageRecord> parse_anthropic_usage(const nlohmann::json& usage, std::string_view model,
                                                 std::optional<double> cost_usd);

}  // namespace cli_providers
