#pragma once
// Usage statistics of every AI call ("ai_usage_stats.json" in the data
// folder) and the usage found in a provider tool's JSON event.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

#include "cli_providers/cli_providers.h"
#include "common/result.h"
#include "state/app_state.h"

namespace ai {

namespace fs = std::filesystem;

/// Adds one call to its bucket ("{provider}::{model}") and to "recent".
/// A failed save is reported on standard error only.
void record_ai_call(state::AppState& app, std::string_view provider, std::string_view provider_label,
                    std::string_view model_hint, const std::optional<cli_providers::UsageRecord>& usage);

/// The document, or the empty one; "byBucket" and "recent" repaired. Never writes.
nlohmann::json load_usage_stats(const fs::path& data_dir);
nlohmann::json empty_usage_stats();

/// {"structuredContent": {totals, buckets, recent, updatedAt}}.
nlohmann::json usage_stats_view(state::AppState& app);

/// Replaces the document with the empty one and answers the view.
common::Result<nlohmann::json> reset_usage_stats(state::AppState& app);

/// cache-read ÷ input × 100, at most 100, one decimal; null for no input.
nlohmann::json cache_hit_pct(std::uint64_t cache_read, std::uint64_t input);

/// The usage object of a JSON event of a provider tool ("usage",
/// "token_usage", "usageMetadata" or "usage_metadata"), read in its vocabulary.
std::optional<cli_providers::UsageRecord> usage_from_cli_event(const nlohmann::json& event);

// Tools.
nlohmann::json get_ai_usage_stats(state::AppState& app);
common::Result<nlohmann::json> reset_ai_usage_stats(state::AppState& app);

}  // namespace ai
