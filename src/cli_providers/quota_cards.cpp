// Quota cards from the local files of the Claude desktop application (its
// usage cache) and of the Codex CLI (the rate-limit events of its session
// logs). The program asks no server for them.

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "cli_providers/cli_providers.h"
#include "cli_providers/file_walk.h"
#include "common/text.h"
#include "state/state.h"

namespace cli_providers {

namespace {

using json = nlohmann::json;

// Turns local usage records into quota cards that show what is left, not what is used. For Claude,
// the last usable sample of one cache file makes the card. For Codex, the session logs are read
// newest file first and each from its last line back, until a line gives a card. Missing or
// malformed data gives no card instead of an error. The caller passes in the current time, in
// milliseconds for Claude and in seconds for Codex.
const char* const kClaudeUsageUrl = "https://claude.ai/settings/usage";
const char* const kClaudeTitle = "独立 Anthropic Claude 订阅";
constexpr std::int64_t kFiveHoursMs = 5LL * 3600 * 1000;
constexpr std::int64_t kSevenDaysMs = 7LL * 24 * 3600 * 1000;
// Bounds the work when no log holds a usable event: older files beyond this count are not read.
constexpr std::size_t kCodexFilesExamined = 8;
constexpr std::int64_t kFiveHourWindowMaxMinutes = 600;

// The remaining share of a used percentage, held in 0..100, halves away
// from zero (74.5 gives 75).
std::int64_t remaining_share(double used) {
    const double left = 100.0 - used;
    // std::clamp lets NaN through, and turning NaN into an integer is undefined, so it is caught
    // first.
    if (std::isnan(left)) return 0;
    // Used 130 leaves -30, which is held at 0; used -5 leaves 105, which is held at 100.
    return static_cast<std::int64_t>(std::round(std::clamp(left, 0.0, 100.0)));
}

// Takes whole numbers and fractions alike; a number written as a string, or a null, counts as
// missing.
std::optional<double> number_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A JSON integer of the signed 64-bit range; a fraction or a larger
// number does not count.
std::optional<std::int64_t> int64_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // is_number_integer() is true for unsigned values too, and one above INT64_MAX would come out
    // of the signed read as a negative number.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

// True for a JSON integer (of any size) greater than the limit; a
// fraction such as 10080.0 does not count.
bool integer_above(const json& object, const char* key, std::int64_t limit) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    // Compared as unsigned, since a huge value read as signed would look negative and fall below
    // the limit. This needs a limit that is not negative.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > static_cast<std::uint64_t>(limit);
    return it->get<std::int64_t>() > limit;
}

// An empty list would give 100, so both callers make sure that there is at least one bucket before
// they use the result.
std::int64_t lowest_remaining(const std::vector<QuotaBucket>& buckets) {
    std::int64_t lowest = 100;
    for (const auto& b : buckets) lowest = std::min(lowest, b.remaining_pct);
    return lowest;
}

QuotaCard claude_card(std::string title, std::string note) {
    QuotaCard card;
    card.provider = "claude_cli";
    card.vendor_key = "claude";
    card.title = std::move(title);
    card.usage_url = kClaudeUsageUrl;
    card.note = std::move(note);
    return card;
}

// The characters whose upper case is more than one character (Unicode's
// unconditional SpecialCasing), but for the Greek ones with a iota
// subscript or accents, which keep their one-character upper case.
struct Expansion {
    char32_t from;
    // Places that are not needed hold 0, which upper_case_first skips when it writes the
    // characters out.
    char32_t to[3];
};
constexpr Expansion kUpperExpansions[] = {
    {0x00DF, {0x53, 0x53}},     {0x0149, {0x2BC, 0x4E}},    {0x01F0, {0x4A, 0x30C}},  {0x0587, {0x535, 0x552}},
    {0x1E96, {0x48, 0x331}},    {0x1E97, {0x54, 0x308}},    {0x1E98, {0x57, 0x30A}},  {0x1E99, {0x59, 0x30A}},
    {0x1E9A, {0x41, 0x2BE}},    {0xFB00, {0x46, 0x46}},     {0xFB01, {0x46, 0x49}},   {0xFB02, {0x46, 0x4C}},
    {0xFB03, {0x46, 0x46, 0x49}}, {0xFB04, {0x46, 0x46, 0x4C}}, {0xFB05, {0x53, 0x54}}, {0xFB06, {0x53, 0x54}},
    {0xFB13, {0x544, 0x546}},   {0xFB14, {0x544, 0x535}},   {0xFB15, {0x544, 0x53B}}, {0xFB16, {0x54E, 0x546}},
    {0xFB17, {0x544, 0x53D}},
};

// The C.UTF-8 locale's case table, which knows every script, whatever
// locale the process runs in.
locale_t unicode_ctype() {
    // Created on the first call and kept for the life of the process. It is null where the system
    // lacks this locale, and upper_case_first then has its own rule.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// "plus" gives "Plus": the first character in upper case by the full
// mapping ("ß" gives "SS"), the rest as it is.
std::string upper_case_first(const std::string& text) {
    std::size_t length = 0;
    // The text must not be empty, which plan_name checks. The length comes back as the size of the
    // first character in bytes, and the rest of the text is cut from there.
    const char32_t first = state::utf8_decode_at(text, 0, length);
    std::string out;
    bool expanded = false;
    for (const auto& e : kUpperExpansions) {
        if (e.from != first) continue;
        for (char32_t c : e.to)
            if (c) common::append_utf8(out, c);
        expanded = true;
    }
    if (!expanded) {
        char32_t upper = first;
        // Without the locale only a to z are raised; another first character stays as it is.
        if (const locale_t locale = unicode_ctype()) upper = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(first), locale));
        else if (first >= 'a' && first <= 'z') upper = first - ('a' - 'A');
        common::append_utf8(out, upper);
    }
    return out + text.substr(length);
}

// A missing or non-text plan gives "Subscription", an empty one "Sub", and "pro" gives "Pro".
std::string plan_name(const json& rate_limits) {
    const auto it = rate_limits.find("plan_type");
    if (it == rate_limits.end() || !it->is_string()) return "Subscription";
    const std::string& plan = it->get_ref<const std::string&>();
    if (plan.empty()) return "Sub";
    return upper_case_first(plan);
}

std::optional<QuotaBucket> codex_bucket(const json& window, std::int64_t now_secs) {
    if (!window.is_object()) return std::nullopt;
    const auto used = number_member(window, "used_percent");
    if (!used) return std::nullopt;
    // 0 stands for an unknown reset time; the used percentage is then taken as it is.
    const std::int64_t resets_at = int64_member(window, "resets_at").value_or(0);
    // 300 minutes gives "5h" and 10080 gives "weekly"; 600 itself, or a missing length, still
    // gives "5h".
    const bool weekly = integer_above(window, "window_minutes", kFiveHourWindowMaxMinutes);
    QuotaBucket b;
    b.window = weekly ? "weekly" : "5h";
    b.label = weekly ? "周额度" : "5h 额度";
    // A window whose reset has passed since the event is whole again.
    b.remaining_pct = resets_at > 0 && now_secs >= resets_at ? 100 : remaining_share(*used);
    // With a reset at 1000, a call at 999 keeps the used share and reports 1000; a call at 1000
    // gives 100 percent and reports 0. That 0 is a set value, so to_json still writes the field.
    b.resets_at_ts = resets_at > now_secs ? resets_at : 0;
    return b;
}

std::optional<QuotaCard> card_of_rate_limit_line(std::string_view line, std::int64_t now_secs) {
    const auto event = state::parse_json(line);
    if (!event || !event->is_object()) return std::nullopt;
    const json* limits = nullptr;
    // A payload that has the key wins even if its value is null; the line then gives no card and
    // the top level is not tried. The contains() test has to come first, because reading a missing
    // key of a const object with [] is undefined.
    if (const auto payload = event->find("payload"); payload != event->end() && payload->is_object() &&
                                                      payload->contains("rate_limits"))
        limits = &(*payload)["rate_limits"];
    else if (const auto top = event->find("rate_limits"); top != event->end())
        limits = &*top;
    if (!limits || !limits->is_object()) return std::nullopt;
    std::vector<QuotaBucket> buckets;
    // Either window may be missing. Which of them is the weekly one is decided by its length, not
    // by its key.
    for (const char* key : {"primary", "secondary"})
        if (const auto it = limits->find(key); it != limits->end())
            if (auto b = codex_bucket(*it, now_secs)) buckets.push_back(std::move(*b));
    if (buckets.empty()) return std::nullopt;
    QuotaCard card;
    card.provider = "codex_cli";
    card.vendor_key = "codex";
    card.title = "独立 OpenAI Codex 订阅 (" + plan_name(*limits) + ")";
    // Has to come before the buckets are moved into the card, which leaves the local list without
    // them.
    card.min_remaining_pct = lowest_remaining(buckets);
    card.buckets = std::move(buckets);
    return card;
}

}  // namespace

// Optional fields are left out when unset, so a reader can tell "unknown" from a time of 0.
void to_json(json& j, const QuotaBucket& b) {
    j = {{"window", b.window}, {"label", b.label}, {"remainingPct", b.remaining_pct}};
    if (b.sampled_at_ms) j["sampledAtMs"] = *b.sampled_at_ms;
    if (b.resets_at_ts) j["resetsAtTs"] = *b.resets_at_ts;
    if (b.reset_time) j["resetTime"] = *b.reset_time;
    if (b.hint) j["hint"] = *b.hint;
}

// Unlike the link and the note, the lowest percentage is written in any case, as null when the
// card has none.
void to_json(json& j, const QuotaCard& c) {
    j = {{"provider", c.provider},
         {"vendorKey", c.vendor_key},
         {"title", c.title},
         {"buckets", c.buckets},
         {"minRemainingPct", c.min_remaining_pct ? json(*c.min_remaining_pct) : json(nullptr)}};
    if (c.usage_url) j["usageUrl"] = *c.usage_url;
    if (c.note) j["note"] = *c.note;
}

std::optional<QuotaCard> claude_desktop_quota_card(const fs::path& file, std::int64_t now_ms) {
    const auto document = state::read_json_file(file);
    if (!document || !document->is_object()) return std::nullopt;
    const auto samples = document->find("samples");
    if (samples == document->end() || !samples->is_array()) return std::nullopt;

    // Points into the document, so it must not be used after the document is gone.
    const json* sample = nullptr;
    std::optional<double> five_hours, seven_days;
    // Goes from the last sample back and stops at the first with a number for "fh" or "sd". Both
    // values come from that same sample: if it has only one of them, the other is not filled in
    // from an older sample.
    for (auto it = samples->rbegin(); it != samples->rend() && !sample; ++it) {
        if (!it->is_object()) continue;
        const auto usage = it->find("u");
        if (usage == it->end() || !usage->is_object()) continue;
        five_hours = number_member(*usage, "fh");
        seven_days = number_member(*usage, "sd");
        if (five_hours || seven_days) sample = &*it;
    }
    if (!sample) return std::nullopt;

    const std::int64_t t = int64_member(*sample, "t").value_or(0);
    // A missing, negative or future sample time gives age 0, so the sample is treated as just
    // taken.
    const std::int64_t age = t > 0 && t < now_ms ? now_ms - t : 0;
    // At this age both windows have rolled over and the percentages say nothing any more. The card
    // has only a link and a note, but it is still a card, so the caller does not go on to older
    // files.
    if (t > 0 && age >= kSevenDaysMs) {
        return claude_card(kClaudeTitle,
                           "本机 Claude 桌面端缓存已超过 7 天未同步（CLI 无本地额度接口），请点击 ↗ 官网核对实时周额度");
    }
    QuotaCard card = claude_card(std::string(kClaudeTitle) + " (桌面端缓存)",
                                 "注：读取自本机 Claude 桌面端最近一次缓存；若仅在网页或 CLI 消耗额度，请点 ↗ 官网核对");
    // With 30 used, a sample four hours old gives 70 left, and one five hours old gives 100.
    if (five_hours) {
        QuotaBucket b;
        b.window = "5h";
        b.label = "5h 额度";
        b.sampled_at_ms = t;
        // The five-hour window has rolled over since an older sample.
        b.remaining_pct = age >= kFiveHoursMs ? 100 : remaining_share(*five_hours);
        card.buckets.push_back(b);
    }
    if (seven_days) {
        QuotaBucket b;
        b.window = "weekly";
        b.label = "周额度";
        b.sampled_at_ms = t;
        // Needs no rollover check, since samples of seven days or more have already returned
        // above.
        b.remaining_pct = remaining_share(*seven_days);
        card.buckets.push_back(b);
    }
    card.min_remaining_pct = lowest_remaining(card.buckets);
    return card;
}

// Returns the files in the order of the walk; the caller has to sort them before it cuts the list.
std::vector<TimedPath> newest_jsonl_files(const fs::path& sessions) {
    std::vector<TimedPath> files;
    detail::walk_below(sessions, INT_MAX, [&](const fs::path& path, const struct stat& st) {
        if (S_ISREG(st.st_mode) && state::lowercase_extension(path) == ".jsonl")
            files.push_back({detail::file_time(st), path});
    });
    return files;
}

std::optional<QuotaCard> codex_rate_limit_card(const fs::path& sessions, std::int64_t now_secs) {
    if (!detail::is_folder(sessions)) return std::nullopt;
    auto files = newest_jsonl_files(sessions);
    sort_by_mtime_desc(files);
    // Cut only after the sort, or the files kept would not be the newest ones.
    if (files.size() > kCodexFilesExamined) files.resize(kCodexFilesExamined);
    for (const auto& file : files) {
        const auto bytes = state::read_file(file.path);
        // One invalid byte sequence drops the whole file, and the search goes on with the next
        // older one.
        if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) continue;
        const auto lines = state::split_lines(bytes.value());
        // The latest events stand at the end; only lines that name the key
        // are parsed.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->find("\"rate_limits\"") == std::string_view::npos) continue;
            // A line can name the key and still give no card, for instance when its limits are
            // null; the search then goes on to the line before it.
            if (auto card = card_of_rate_limit_line(*line, now_secs)) return card;
        }
    }
    return std::nullopt;
}

}  // namespace cli_providers
