#include <cmath>
#include <limits>

#include "cli_providers/cli_providers.h"
#include "state/text.h"

namespace cli_providers {

using json = nlohmann::json;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

std::optional<std::uint64_t> token_count(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d > 0)) return std::nullopt;  // also NaN
        const double r = std::round(d);     // halves away from zero
        if (r >= 18446744073709551615.0) return kMax;
        return static_cast<std::uint64_t>(r);
    }
    return std::nullopt;
}

std::uint64_t first_token_count(const json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object()) return 0;
    for (const auto key : keys) {
        const auto it = object.find(key);
        if (it == object.end()) continue;
        if (const auto n = token_count(*it)) return *n;
    }
    return 0;
}

std::optional<UsageRecord> parse_gemini_usage(const json& usage, std::string_view model) {
    const auto prompt = first_token_count(usage, {"promptTokenCount", "input_tokens", "inputTokens"});
    const auto cached = first_token_count(usage, {"cachedContentTokenCount", "cached_input_tokens", "cacheReadTokens"});
    const auto candidates = first_token_count(usage, {"candidatesTokenCount", "output_tokens", "outputTokens"});
    const auto thoughts = first_token_count(usage, {"thoughtsTokenCount", "reasoning_output_tokens"});
    UsageRecord r;
    r.model = state::trim(model);
    r.input_tokens = std::max(prompt, cached);
    r.cache_read_tokens = cached;
    r.output_tokens = add(candidates, thoughts);
    if (r.input_tokens == 0 && r.cache_read_tokens == 0 && r.output_tokens == 0) return std::nullopt;
    return r;
}

std::optional<UsageRecord> parse_openai_usage(const json& usage, std::string_view model) {
    const auto input = first_token_count(usage, {"input_tokens", "prompt_tokens", "inputTokens", "promptTokens"});
    const auto write = first_token_count(usage, {"cache_write_input_tokens", "cache_creation_input_tokens", "cacheWriteTokens"});
    const auto output = first_token_count(usage, {"output_tokens", "completion_tokens", "outputTokens", "completionTokens"});

    std::uint64_t read = 0;
    bool top_level_found = false;
    if (usage.is_object()) {
        for (const std::string_view key : {"cached_input_tokens", "cached_tokens", "cache_read_input_tokens", "cacheReadTokens"}) {
            const auto it = usage.find(key);
            if (it == usage.end()) continue;
            if (const auto n = token_count(*it)) {
                read = *n;
                top_level_found = true;
                break;
            }
        }
    }
    if (!top_level_found || read == 0) {
        read = 0;
        const json* details = nullptr;
        if (usage.is_object()) {
            if (const auto it = usage.find("prompt_tokens_details"); it != usage.end()) details = &*it;
            else if (const auto jt = usage.find("input_tokens_details"); jt != usage.end()) details = &*jt;
        }
        if (details && details->is_object() && !details->empty())
            read = first_token_count(*details, {"cached_tokens", "cached_input_tokens"});
    }

    UsageRecord r;
    r.model = state::trim(model);
    r.input_tokens = std::max(input, add(read, write));
    r.cache_read_tokens = read;
    r.cache_write_tokens = write;
    r.output_tokens = output;
    if (r.input_tokens == 0 && read == 0 && write == 0 && output == 0) return std::nullopt;
    return r;
}

std::optional<UsageRecord> parse_anthropic_usage(const json& usage, std::string_view model, std::optional<double> cost_usd) {
    const auto input = first_token_count(usage, {"input_tokens", "inputTokens"});
    const auto read = first_token_count(usage, {"cache_read_input_tokens", "cacheReadInputTokens", "cached_input_tokens"});
    const auto write = first_token_count(usage, {"cache_creation_input_tokens", "cacheCreationInputTokens", "cache_write_input_tokens"});
    const auto output = first_token_count(usage, {"output_tokens", "outputTokens"});
    if (input == 0 && read == 0 && write == 0 && output == 0) return std::nullopt;
    UsageRecord r;
    r.model = state::trim(model);
    r.input_tokens = add(add(input, read), write);
    r.cache_read_tokens = read;
    r.cache_write_tokens = write;
    r.output_tokens = output;
    r.cost_usd = cost_usd;
    return r;
}

}  // namespace cli_providers
