// Tool "get_ai_quota": the quota cards of every provider whose tool or
// files are on this machine, kept for 45 s.

#include <climits>

#include "cli_providers/cli_providers.h"
#include "cli_providers/file_walk.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace cli_providers {

namespace {

using json = nlohmann::json;
namespace proc = platform::process;

// Builds the quota report from the output of agy, the usage cache of the Claude desktop
// application and the session logs of Codex, with the cards in that order. A call without
// "refresh" is answered from app.quota_cache while the stored report is young enough. Otherwise
// the sources are asked anew and the result replaces the stored report. A source that yields
// nothing leaves its card out and does not fail the report.
constexpr double kReportSeconds = 45;
// `agy usage` reads local data; one that hangs only costs its cards.
constexpr std::chrono::seconds kAgyUsageTimeout{20};
constexpr std::string_view kClaudeCacheName = "plan-usage-history.json";
constexpr int kClaudeCacheDepth = 3;

// A negative clock reading becomes 0, so the times worked out from it are never negative.
double clock_secs() { return std::max(0.0, state::now_secs()); }

// The report is copied out inside the callback. One stored at 100 s is served at 144.9 s and is
// expired at 145 s.
std::optional<json> fresh_report(state::AppState& app, double now) {
    return app.quota_cache.with([&](const std::optional<state::TimedJson>& cached) -> std::optional<json> {
        if (!cached) return std::nullopt;
        const double age = now - cached->at;
        // A clock set back gives a negative age: the report is expired,
        // not fresh until the clock catches up.
        if (age < 0 || age >= kReportSeconds) return std::nullopt;
        return cached->value;
    });
}

std::vector<QuotaCard> agy_cards(const std::string& agy) {
    proc::Command cmd = shell_env::command_with_path(agy);
    cmd.args = {"usage", "--json"};
    // With no input to read from, the command cannot sit waiting for an answer.
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    options.timeout = kAgyUsageTimeout;
    auto ran = proc::run(cmd, options);
    if (!ran.ok() || ran.value().timed_out) return {};
    return parse_agy_usage(state::lossy_utf8(ran.value().out));
}

// The newest usage cache of the Claude desktop application that gives a card.
std::optional<QuotaCard> claude_desktop_card(const fs::path& home, std::int64_t now_ms) {
    const fs::path root = home / ".claude";
    if (!detail::is_folder(root)) return std::nullopt;
    std::vector<TimedPath> candidates;
    detail::walk_below(root, kClaudeCacheDepth, [&](const fs::path& path, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) return;
        const std::string name = state::lossy_utf8(path.filename().native());
        if (name.size() == kClaudeCacheName.size() && state::ascii_lower(name) == kClaudeCacheName)
            candidates.push_back({detail::file_time(st), path});
    });
    sort_by_mtime_desc(candidates);
    // A newer file that is unreadable or has no usable sample gives no card, so the next older one
    // gets its turn.
    for (const auto& c : candidates)
        if (auto card = claude_desktop_quota_card(c.path, now_ms)) return card;
    return std::nullopt;
}

// Has no buckets and sets no percentage: it only points the user to the web page.
QuotaCard claude_fallback_card() {
    QuotaCard card;
    card.provider = "claude_cli";
    card.vendor_key = "claude";
    card.title = "独立 Anthropic Claude 订阅";
    card.usage_url = "https://claude.ai/settings/usage";
    card.note = "本机未找到桌面端用量缓存，点击右侧前往官网查看实时周额度";
    return card;
}

}  // namespace

json get_ai_quota(state::AppState& app, const json& args, const ProviderSettings& settings) {
    const bool refresh = state::arg_bool(args, "refresh").value_or(false);
    // The age of the report counts from here, so the seconds spent on the tools below use up part
    // of its lifetime.
    const double started = clock_secs();
    if (!refresh) {
        if (auto cached = fresh_report(app, started)) return state::structured(std::move(*cached));
    }

    const auto agy = find_agy_cli(settings.agy_path);
    const bool claude_found = find_claude_cli(settings.claude_cli_path).has_value();
    const bool codex_found = find_codex_cli(settings.codex_cli_path).has_value();
    const double fetched_at = clock_secs();
    // Both values come from one clock reading, so the Claude and Codex cards are judged at the
    // same moment: 12.5 gives 12500 ms and 12 s.
    const auto now_ms = static_cast<std::int64_t>(fetched_at * 1000);
    const auto now_secs = static_cast<std::int64_t>(fetched_at);

    std::vector<QuotaCard> groups;
    if (agy) {
        auto cards = agy_cards(*agy);
        groups.insert(groups.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
    }
    const auto home = state::home_dir();
    std::optional<QuotaCard> claude = home ? claude_desktop_card(*home, now_ms) : std::nullopt;
    // The fallback needs the CLI to be found; without it and without a cache there is no Claude
    // card.
    if (!claude && claude_found) claude = claude_fallback_card();
    if (claude) groups.push_back(std::move(*claude));
    if (home) {
        const fs::path sessions = *home / ".codex" / "sessions";
        // An existing session folder is enough, even if the codex tool itself is not found.
        if (codex_found || detail::is_folder(sessions))
            if (auto codex = codex_rate_limit_card(sessions, now_secs)) groups.push_back(std::move(*codex));
    }

    const json report = {{"groups", groups},
                         {"fetchedAt", fetched_at},
                         {"provider", settings.provider},
                         {"agyModel", settings.agy_model}};
    // A report without cards is stored as well, and is served until it expires.
    app.quota_cache.set(state::TimedJson{started, report});
    return state::structured(report);
}

}  // namespace cli_providers
