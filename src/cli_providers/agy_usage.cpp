// The quota cards of `agy usage --json`: one card per pool, one bar per
// window. The report is JSON; a report that yields nothing is read again as
// tab-separated lines.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "cli_providers/cli_providers.h"
#include "state/args.h"
#include "state/state.h"

namespace cli_providers {

namespace {

using json = nlohmann::json;

const char* const kAnthropicPoolNote =
    "含 agy 内置附赠的 Claude Opus 5.5 / Sonnet 5.5（Google 暂未在 agy 内开放 Codex/GPT 模型，Codex 请切换至独立 Codex CLI）";

// The first match wins, ignoring ASCII case: a name holding both "gemini" and "claude" gives
// "google". The key also picks the card's title and whether it gets the note.
std::string vendor_key_of(std::string_view pool_name) {
    const std::string lower = state::ascii_lower(pool_name);
    if (lower.find("gemini") != std::string::npos) return "google";
    if (lower.find("claude") != std::string::npos) return "anthropic";
    return "other";
}

// Halves round away from zero, as std::round does.
std::int64_t percent_of(double value) {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // first. Infinities need no such test: they clamp to 0 or 100.
    if (std::isnan(value)) return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(value, 0.0, 100.0)));
}

// The card's minimum starts at 100, which no percent_of result exceeds, so buckets of 80 and 35
// give 35. It has to be taken before the buckets are moved into the card.
QuotaCard make_card(const std::string& pool_name, std::vector<QuotaBucket> buckets) {
    QuotaCard card;
    card.provider = "agy";
    card.vendor_key = vendor_key_of(pool_name);
    card.title = agy_card_title(pool_name, card.vendor_key);
    std::int64_t lowest = 100;
    for (const auto& b : buckets) lowest = std::min(lowest, b.remaining_pct);
    card.min_remaining_pct = lowest;
    card.buckets = std::move(buckets);
    if (card.vendor_key == "anthropic") card.note = kAnthropicPoolNote;
    return card;
}

// Reset time and hint are set even when the text is empty, so these optional fields hold an empty
// text here, not none.
QuotaBucket agy_bucket(std::string window, std::string label, std::int64_t pct, std::string reset, std::string hint) {
    QuotaBucket b;
    b.window = std::move(window);
    b.label = std::move(label);
    b.remaining_pct = pct;
    b.reset_time = std::move(reset);
    b.hint = std::move(hint);
    return b;
}

// An element that is not an object is read as an empty one and still gives a bucket, labelled
// "Quota" at 100 percent. The known windows "weekly" and "5h" take fixed labels, ahead of any
// "name" in the report.
QuotaBucket bucket_of_window(const json& element) {
    static const json kEmpty = json::object();
    const json& w = element.is_object() ? element : kEmpty;
    const std::string window = state::arg_string_or_empty(w, "window");
    // A missing or non-numeric fraction counts as a full quota.
    double fraction = 1.0;
    if (const auto it = w.find("remaining_fraction"); it != w.end() && it->is_number()) fraction = it->get<double>();
    std::string label;
    if (window == "weekly") label = "周额度";
    else if (window == "5h") label = "5h 额度";
    else if (const auto it = w.find("name"); it != w.end() && it->is_string()) label = it->get<std::string>();
    else label = "Quota";
    // The JSON form gives a share from 0 to 1, unlike the text form, which gives percent: 0.25
    // becomes 25, and 1.3 is held to 100.
    return agy_bucket(window, label, percent_of(std::clamp(fraction, 0.0, 1.0) * 100.0), state::arg_string_or_empty(w, "reset_time"),
                      state::arg_string_or_empty(w, "description"));
}

// Walks command, data, groups and then each pool's buckets. A wrong type on the way down to groups
// gives an empty list, which parse_agy_usage takes as the signal to try the text form.
std::vector<QuotaCard> cards_of_json(const json& report) {
    std::vector<QuotaCard> cards;
    if (!report.is_object()) return cards;
    const auto command = report.find("command");
    if (command == report.end() || !command->is_object()) return cards;
    const auto data = command->find("data");
    if (data == command->end() || !data->is_object()) return cards;
    const auto groups = data->find("groups");
    if (groups == data->end() || !groups->is_array()) return cards;
    for (const auto& pool : *groups) {
        if (!pool.is_object()) continue;
        // The name is taken as written, even when empty.
        std::string name = "Models";
        if (const auto it = pool.find("name"); it != pool.end() && it->is_string()) name = it->get<std::string>();
        const auto windows = pool.find("buckets");
        // A pool without windows gets no card, so make_card is not handed an empty list from here.
        if (windows == pool.end() || !windows->is_array() || windows->empty()) continue;
        std::vector<QuotaBucket> buckets;
        for (const auto& w : *windows) buckets.push_back(bucket_of_window(w));
        cards.push_back(make_card(name, std::move(buckets)));
    }
    return cards;
}

// A decimal number as the report writes it: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan; nothing else.
std::optional<double> parse_decimal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts a leading minus but not a
    // plus.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string lower = state::ascii_lower(body);
    if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
    if (lower == "nan") return NAN;
    // A second sign, as in "+-5", must be refused here, since from_chars would accept the minus.
    // The character set also keeps out spellings such as "nan(1)" that from_chars can read.
    if (body.empty() || body.front() == '+' || body.front() == '-' ||
        body.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The whole text has to be used up: "12.5.1" stops after 12.5 and gives none, as does a value
    // out of double's range.
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

// Empty fields are kept so that later ones hold their position: two tabs in a row give an empty
// field between them. The views point into the line and must not outlive it.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Fields are pool, window, percent and an optional reset time. A line "Gemini", "5 Hours", "62.5%"
// gives the pool "Gemini" a "5h" bucket at 63 with an empty reset time.
std::vector<QuotaCard> cards_of_text(std::string_view report) {
    // Pools come out in the byte order of their names.
    std::map<std::string, std::vector<QuotaBucket>> pools;
    for (auto line : state::split_lines(report)) {
        const auto fields = split_fields(line);
        if (fields.size() < 3) continue;
        std::string pct_text = state::trim(fields[2]);
        while (!pct_text.empty() && pct_text.back() == '%') pct_text.pop_back();
        // A line whose third field is not a number, such as a column heading, drops out here.
        const auto pct = parse_decimal(pct_text);
        if (!pct) continue;
        // A window text without "hour" in it counts as weekly, whatever else it says.
        const bool five_hours = state::ascii_lower(state::trim(fields[1])).find("hour") != std::string::npos;
        const std::string reset = fields.size() > 3 ? state::trim(fields[3]) : std::string();
        // The trimmed name is the key, so lines of one pool gather in one card, in line order,
        // even when other pools come between them.
        pools[state::trim(fields[0])].push_back(agy_bucket(five_hours ? "5h" : "weekly", five_hours ? "5h 额度" : "周额度",
                                                           percent_of(*pct), reset, ""));
    }
    std::vector<QuotaCard> cards;
    for (auto& [name, buckets] : pools) cards.push_back(make_card(name, std::move(buckets)));
    return cards;
}

}  // namespace

// The pool's own name shows only for vendors other than "anthropic" and "google".
std::string agy_card_title(std::string_view pool_name, std::string_view vendor_key) {
    if (vendor_key == "anthropic") return "反重力套餐 · 附赠 Claude / GPT 池";
    if (vendor_key == "google") return "反重力套餐 · Gemini 模型池";
    return "反重力套餐 · " + std::string(pool_name);
}

std::vector<QuotaCard> parse_agy_usage(std::string_view report) {
    const std::string trimmed = state::trim(report);
    if (trimmed.empty()) return {};
    // Text that does not parse and JSON that gives no card both fall through to the line reader.
    // Cards from JSON keep the report's pool order, while those from text are sorted by name.
    if (const auto document = state::parse_json(trimmed)) {
        auto cards = cards_of_json(*document);
        if (!cards.empty()) return cards;
    }
    return cards_of_text(trimmed);
}

}  // namespace cli_providers
