/*
 * Keeps running totals of AI calls in one JSON document and turns them into a view with rows,
 * totals and a list of recent calls. Recording a call loads the whole document, changes it and
 * writes it back inside one hold of the two locks, so no update made under them can fall between
 * the read and the write. The view holds the locks just for its load and computes from its own
 * copy, and a reset writes the empty document and then answers through that same view. Reading
 * usage out of a tool's event touches neither the document nor the locks; its result has the type
 * that recording takes.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "ai/jobs/job.h"
#include "ai/settings/usage.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::size_t kRecentKept = 100;
constexpr std::size_t kRecentShown = 20;
// The order matters: usage_stats_view sums into an array with the same indexes and reads 2
// (callsWithUsage), 3 (inputTokens) and 4 (cacheReadTokens) by number. Inserting or moving a name
// here means changing those indexes too.
constexpr const char* kCounters[] = {"calls", "callsOk", "callsWithUsage", "inputTokens",
                                     "cacheReadTokens", "cacheWriteTokens", "outputTokens"};

// Scales, rounds to a whole number and scales back: 33.333 with one decimal becomes 333.33, then
// 333, then 33.3.
double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;  // halves away from zero
}

fs::path stats_file(const fs::path& data_dir) { return data_dir / "ai_usage_stats.json"; }

// A count is taken only from a JSON integer of zero or more. A missing key, -1, 3.0 or "3" gives
// no value, which leaves the fallback to the caller; bucket_row uses a different one for callsOk
// than for the rest.
std::optional<std::uint64_t> counter(const json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    const auto& v = object[key];
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

double number_or_zero(const json& object, const char* key) {
    return object.contains(key) && object[key].is_number() ? object[key].get<double>() : 0.0;
}

std::string string_or(const json& object, const char* key, std::string_view fallback) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string(fallback);
}

// Compares against max - b, which cannot wrap, instead of testing a + b after it has wrapped. With
// a at max - 1 and b = 5 the test is true and the sum stays at max.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Builds a complete row whatever the stored bucket lacks, so the view can read each counter from
// it without checks. The key comes from the bucket's place in "byBucket", not from the "key" field
// inside it.
json bucket_row(const std::string& key, const json& bucket) {
    json row = {{"key", key},
                {"provider", string_or(bucket, "provider", "")},
                {"providerLabel", string_or(bucket, "providerLabel", "")},
                {"model", string_or(bucket, "model", "default")}};
    const auto calls = counter(bucket, "calls").value_or(0);
    row["calls"] = calls;
    // Without a usable callsOk, every call counts as successful: calls = 7 gives callsOk = 7, not
    // 0.
    row["callsOk"] = counter(bucket, "callsOk").value_or(calls);
    for (const char* k : {"callsWithUsage", "inputTokens", "cacheReadTokens", "cacheWriteTokens", "outputTokens"})
        row[k] = counter(bucket, k).value_or(0);
    const auto input = row["inputTokens"].get<std::uint64_t>();
    // Null tells "no call reported usage" apart from a real rate of 0.0.
    row["cacheHitPct"] = row["callsWithUsage"].get<std::uint64_t>() > 0 ? cache_hit_pct(row["cacheReadTokens"].get<std::uint64_t>(), input)
                                                                       : json(nullptr);
    row["costUsd"] = round_to(number_or_zero(bucket, "costUsd"), 4);
    row["lastUsedAt"] = number_or_zero(bucket, "lastUsedAt");
    return row;
}

// The usage statistics are a data-folder document that the window and an
// agent's MCP server both write: the files lock guards it across processes.
template <class Fn>
auto with_stats_locks(state::AppState& app, Fn&& fn) {
    // Both locks are taken in this order, and code that holds the two together must keep to it or
    // risk a deadlock. The result of fn is built before the guards release, and it is returned by
    // value, so nothing refers to guarded data afterwards.
    std::lock_guard store(app.ai_store_lock);
    std::lock_guard files(app.files_lock);
    return fn();
}

}  // namespace

// Reading 300 of 400 input tokens from the cache gives 75.0, and 1 of 3 gives 33.3. Counts of 500
// and 400 would give 125 and are capped at 100.0. Zero input is answered first, since the division
// has no meaning there.
json cache_hit_pct(std::uint64_t cache_read, std::uint64_t input) {
    if (input == 0) return nullptr;
    const double pct = std::min(100.0, static_cast<double>(cache_read) / static_cast<double>(input) * 100.0);
    return round_to(pct, 1);
}

json empty_usage_stats() {
    return json{{"version", 1}, {"updatedAt", 0.0}, {"byBucket", json::object()}, {"recent", json::array()}};
}

// Repairs happen in the returned copy alone. Callers index "byBucket" and "recent" without
// checking them, so both must leave here with the right type; "updatedAt" is not repaired and is
// checked where it is read.
json load_usage_stats(const fs::path& data_dir) {
    auto doc = state::read_json_file(stats_file(data_dir));
    if (!doc || !doc->is_object()) return empty_usage_stats();
    if (!(*doc).contains("byBucket") || !(*doc)["byBucket"].is_object()) (*doc)["byBucket"] = json::object();
    if (!(*doc).contains("recent") || !(*doc)["recent"].is_array()) (*doc)["recent"] = json::array();
    return *doc;
}

void record_ai_call(state::AppState& app, std::string_view provider, std::string_view provider_label,
                    std::string_view model_hint, const std::optional<cli_providers::UsageRecord>& usage) {
    with_stats_locks(app, [&] {
        auto doc = load_usage_stats(app.data_dir);
        const double now = std::max(0.0, state::now_secs());
        // The model named in the usage wins over the caller's hint, and "default" stands in when
        // both are blank. It is settled before the key is built, so provider "p" with no model at
        // all lands in "p::default".
        std::string model = usage ? state::trim(usage->model) : std::string();
        if (model.empty()) model = state::trim(model_hint);
        if (model.empty()) model = "default";

        std::uint64_t in = 0, read = 0, write = 0, out = 0;
        double cost = 0;
        if (usage) {
            in = usage->input_tokens;
            read = usage->cache_read_tokens;
            write = usage->cache_write_tokens;
            out = usage->output_tokens;
            cost = usage->cost_usd.value_or(0);
        }
        // A usage record whose four counts are all zero is treated like no usage: the call is
        // counted, but callsWithUsage stays put and the recent entry gets a null hit rate. A cost
        // is still added in that case.
        const bool has_usage = in || read || write || out;
        const std::string key = std::string(provider) + "::" + model;

        auto& buckets = doc["byBucket"];
        // Only a missing bucket is created. The zeros give each counter a number to start from
        // before the additions below.
        if (!buckets.contains(key)) {
            json fresh = {{"key", key}, {"provider", provider}, {"providerLabel", provider_label}, {"model", model},
                          {"costUsd", 0.0}, {"lastUsedAt", now}};
            for (const char* c : kCounters) fresh[c] = 0;
            buckets[key] = std::move(fresh);
        }
        // A stored bucket that is not an object is left as it is, and usage_stats_view skips it as
        // well; the call still enters "recent". The labels are rewritten at each call, so the
        // bucket shows the latest ones.
        if (auto& bucket = buckets[key]; bucket.is_object()) {
            bucket["provider"] = provider;
            bucket["providerLabel"] = provider_label;
            bucket["model"] = model;
            add_usage_counter(bucket, "calls", 1);
            add_usage_counter(bucket, "callsOk", 1);
            if (has_usage) {
                add_usage_counter(bucket, "callsWithUsage", 1);
                add_usage_counter(bucket, "inputTokens", in);
                add_usage_counter(bucket, "cacheReadTokens", read);
                add_usage_counter(bucket, "cacheWriteTokens", write);
                add_usage_counter(bucket, "outputTokens", out);
            }
            // The stored sum stays unrounded, so many small costs do not
            // vanish; only the view rounds.
            if (cost > 0) bucket["costUsd"] = number_or_zero(bucket, "costUsd") + cost;
            bucket["lastUsedAt"] = now;
        }

        auto& recent = doc["recent"];
        recent.push_back({{"ts", now},
                          {"provider", provider},
                          {"providerLabel", provider_label},
                          {"model", model},
                          {"ok", true},
                          {"hasUsage", has_usage},
                          {"inputTokens", in},
                          {"cacheReadTokens", read},
                          {"cacheWriteTokens", write},
                          {"outputTokens", out},
                          {"cacheHitPct", has_usage ? cache_hit_pct(read, in) : json(nullptr)},
                          {"costUsd", cost > 0 ? json(cost) : json(nullptr)}});
        // New entries go to the end, so the oldest are at the front: with 101 entries the first
        // one is erased and 100 remain.
        if (recent.size() > kRecentKept) recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(kRecentKept));
        doc["updatedAt"] = now;
        if (auto saved = state::write_json_atomic(stats_file(app.data_dir), doc); !saved.ok())
            std::fprintf(stderr, "Could not save AI usage statistics: %s\n", saved.message().c_str());
    });
}

json usage_stats_view(state::AppState& app) {
    // The document is const, and indexing a const JSON object by a missing key is undefined. The
    // loops below rely on load_usage_stats having put "byBucket" and "recent" in place.
    const auto doc = with_stats_locks(app, [&] { return load_usage_stats(app.data_dir); });
    std::vector<json> rows;
    json totals = json::object();
    std::uint64_t sums[std::size(kCounters)] = {};
    double cost = 0;
    for (auto it = doc["byBucket"].begin(); it != doc["byBucket"].end(); ++it) {
        if (!it->is_object()) continue;
        auto row = bucket_row(it.key(), *it);
        for (std::size_t i = 0; i < std::size(kCounters); ++i) sums[i] = sat_add(sums[i], row[kCounters[i]].get<std::uint64_t>());
        // Sums the stored cost, not the rounded one in the row. Two buckets of 0.00004 each show
        // 0.0, yet their total of 0.00008 rounds to 0.0001.
        cost += number_or_zero(*it, "costUsd");
        rows.push_back(std::move(row));
    }
    // Most recently used first. Rows with equal times keep the order of their keys, because the
    // JSON object iterates in key order and the sort is stable.
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        return a["lastUsedAt"].get<double>() > b["lastUsedAt"].get<double>();
    });
    for (std::size_t i = 0; i < std::size(kCounters); ++i) totals[kCounters[i]] = sums[i];
    totals["cacheHitPct"] = sums[2] > 0 ? cache_hit_pct(sums[4], sums[3]) : json(nullptr);
    totals["costUsd"] = round_to(cost, 4);

    json recent = json::array();
    const auto& stored = doc["recent"];
    // Walks back from the end, so the newest comes first: with 3 entries the indexes are 2, 1, 0.
    // An empty list never enters the loop.
    for (std::size_t i = 0; i < stored.size() && i < kRecentShown; ++i) recent.push_back(stored[stored.size() - 1 - i]);
    const double updated = doc.contains("updatedAt") && doc["updatedAt"].is_number() ? doc["updatedAt"].get<double>() : 0.0;
    return state::structured(
        {{"totals", std::move(totals)}, {"buckets", json(std::move(rows))}, {"recent", std::move(recent)}, {"updatedAt", updated}});
}

common::Result<json> reset_usage_stats(state::AppState& app) {
    // The locks are released when this statement ends, which matters because usage_stats_view
    // takes them itself. A call recorded between the two steps can therefore already appear in the
    // answer.
    auto written = with_stats_locks(app, [&] { return state::write_json_atomic(stats_file(app.data_dir), empty_usage_stats()); });
    if (!written.ok()) return common::Error{"Could not reset AI usage statistics: " + written.message()};
    return usage_stats_view(app);
}

json get_ai_usage_stats(state::AppState& app) { return usage_stats_view(app); }
common::Result<json> reset_ai_usage_stats(state::AppState& app) { return reset_usage_stats(app); }

std::optional<cli_providers::UsageRecord> usage_from_cli_event(const json& event) {
    if (!event.is_object()) return std::nullopt;
    const json* usage = nullptr;
    // The first of these names found in the event decides. If its value is not an object the
    // result is empty, even when a later name is present too.
    for (const char* key : {"usage", "token_usage", "usageMetadata", "usage_metadata"}) {
        if (const auto it = event.find(key); it != event.end()) {
            usage = &*it;
            break;
        }
    }
    if (!usage || !usage->is_object()) return std::nullopt;
    std::string model;
    if (event.contains("model") && event["model"].is_string()) model = state::trim(event["model"].get<std::string>());
    // The field names inside the usage object choose the parser, not the provider's name. Either
    // Gemini count is enough, then either cache field of the Anthropic form, and anything else
    // goes to the OpenAI parser.
    if (usage->contains("promptTokenCount") || usage->contains("candidatesTokenCount"))
        return cli_providers::parse_gemini_usage(*usage, model);
    if (usage->contains("cache_read_input_tokens") || usage->contains("cache_creation_input_tokens")) {
        std::optional<double> cost;
        // The cost stands beside the usage object in the event, not inside it, so it is read here
        // and handed to the parser separately.
        if (event.contains("total_cost_usd") && event["total_cost_usd"].is_number()) cost = event["total_cost_usd"].get<double>();
        return cli_providers::parse_anthropic_usage(*usage, model, cost);
    }
    return cli_providers::parse_openai_usage(*usage, model);
}

}  // namespace ai
