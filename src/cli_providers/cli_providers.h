#pragma once
// The provider command-line tools (agy, Claude Code, Codex, Gemini CLI and
// a custom command) as the rest of the program needs them: where they are,
// which models they offer, how their output is cleaned, how the custom
// command template expands, the subscription quota read from their own
// local files, and the token usage that providers report. Nothing here reads
// the AI settings: callers pass the values.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace cli_providers {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Settings passed in

/// The AI settings the provider tools read, taken from an `AiConfig` object.
struct ProviderSettings {
    std::string agy_path;         // "agyPath"
    std::string claude_cli_path;  // "claudeCliPath"
    std::string codex_cli_path;   // "codexCliPath"
    std::string gemini_cli_path;  // "geminiCliPath"
    nlohmann::json provider = "auto";  // "provider", copied whatever its type
    nlohmann::json agy_model = "";     // "agyModel", copied whatever its type
};

/// Reads them from an `AiConfig` object: a path that is missing or not text
/// is empty; "provider" and "agyModel" are copied when present.
ProviderSettings provider_settings_from_config(const nlohmann::json& config);

// ---------------------------------------------------------------------------
// Output cleaning and detached launch

/// The text without terminal control sequences (CSI, OSC) and carriage
/// returns; an unterminated sequence removes the rest of the text.
std::string strip_ansi(std::string_view text);

/// What `launch_cli_sign_in` did.
struct CliLaunchResult {
    bool launched = false;
    /// "Could not start {program}: {system error}" when it was not started.
    std::optional<std::string> error;
    std::string kind;
};

/// {"launched", "error" (null when started), "directBrowser": true,
/// "found": true, "kind"}.
void to_json(nlohmann::json& j, const CliLaunchResult& result);

/// Starts the sign-in of a found tool (fixed arguments, streams to nothing)
/// without waiting for it, unless the one started earlier for the kind still
/// runs: then that one goes on and counts as launched. A sign-in is ended
/// when this program ends.
CliLaunchResult launch_cli_sign_in(const std::string& kind, const std::string& program,
                                   const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// Install and sign-in windows

/// The addresses the install windows fetch: built-in values, each replaced
/// by the environment variable named when that is set.
struct SetupAddresses {
    std::string claude_install_script;  // VLX_CLAUDE_INSTALL_URL
    std::string codex_install_script;   // VLX_CODEX_INSTALL_URL
    std::string agy_install_script;     // VLX_AGY_INSTALL_URL
    std::string nodejs_page;            // VLX_NODEJS_URL
};

/// The addresses in force now.
SetupAddresses setup_addresses();

/// Terminal script lines that fetch a vendor install script over https
/// into a private folder, run it with `interpreter` only when it is not
/// empty, not an HTML page and starts with "#!", and then run `then_run`.
/// Any failure prints why, then "Install failed. ...", and runs nothing.
std::string install_then_run_script(std::string_view url, std::string_view interpreter, std::string_view then_run);

/// What a sign-in launch did ("launch_external_cli_login").
struct SignInLaunch {
    bool launched = false;
    /// The failure text; none on success.
    std::optional<std::string> error;
    /// Set (true) only for a detached start: the tool opens its sign-in
    /// page in the browser by itself.
    std::optional<bool> direct_browser;
    /// Whether the tool was found; none for a kind that is not known.
    std::optional<bool> found;
    std::string kind;
};

/// {"launched", "error"}, with "directBrowser", "found" and "kind" where set.
void to_json(nlohmann::json& j, const SignInLaunch& launch);

/// Starts the sign-in of "claude_cli" or "codex_cli" detached when found,
/// opens a Terminal window for "gemini_cli", and one that installs the
/// tool first when it is missing. Another kind gives "Unknown CLI kind".
SignInLaunch launch_external_cli_login(std::string_view kind, const ProviderSettings& settings);

/// What "launch_agy_login" did: a Terminal window that signs in to agy, or
/// installs it first.
struct AgySignIn {
    bool launched = false;
    std::optional<std::string> error;
    bool agy_found = false;
};

/// {"launched", "error", "agyFound"}.
void to_json(nlohmann::json& j, const AgySignIn& sign_in);

AgySignIn launch_agy_login(const ProviderSettings& settings);

/// The sign-in check of "ensure_cli_logged_in".
struct CliLoginStatus {
    bool found = false;
    bool logged_in = false;
    /// None for a kind that is not known.
    std::optional<std::string> kind;
    /// The sign-in this check started, when it tried one.
    std::optional<SignInLaunch> launch;
};

/// {"found", "loggedIn", "launchedLogin"}, "kind" when known, and "error"
/// and "directBrowser" when a sign-in was tried.
void to_json(nlohmann::json& j, const CliLoginStatus& status);

/// Checks whether the tool of the kind is signed in, from its credential
/// files (never read out), an API key in the environment (Codex, Gemini
/// CLI) or, for Claude Code, `claude auth status`; starts
/// the sign-in when the tool is found but not signed in.
CliLoginStatus ensure_cli_logged_in(std::string_view kind, const ProviderSettings& settings);

// ---------------------------------------------------------------------------
// Custom command template

/// The program and arguments of the custom command for one run.
struct CustomCliCommand {
    std::string program;
    std::vector<std::string> args;  // never holds an empty text
    /// A word of the template held "{prompt_file}" or "{prompt}"; otherwise
    /// the prompt goes to standard input.
    bool uses_prompt_placeholder = false;
};

/// Shell-like words: white space separates outside quotes, single and
/// double quotes group, and inside double quotes a backslash escapes a
/// double quote or a backslash. Never a shell: nothing is expanded.
std::vector<std::string> split_command_line(std::string_view line);

/// Splits the template and fills "{prompt_file}", "{prompt}", "{cwd}" and
/// "{model}" (trimmed) in each word in one pass, so a value that itself
/// holds a placeholder name is passed on as written. Words that become
/// empty are dropped.
common::Result<CustomCliCommand> expand_custom_cli_template(std::string_view command_template,
                                                            const fs::path& prompt_file, std::string_view prompt,
                                                            const fs::path& cwd, std::string_view model);

// ---------------------------------------------------------------------------
// Orderings

/// A modification time: whole seconds since the epoch (negative before
/// 1970) and nanoseconds; the epoch itself when it cannot be read.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

struct TimedPath {
    FileTime mtime;
    fs::path path;
};

/// Newest first; equal times keep their order.
void sort_by_mtime_desc(std::vector<TimedPath>& files);

/// One entry of a model list, {"id", "label"}.
struct ModelOption {
    std::string id;
    std::string label;
};

void to_json(nlohmann::json& j, const ModelOption& option);

/// A Codex model with its sort keys.
struct RankedModel {
    std::int64_t priority = 999;
    std::size_t position = 0;  // index in the cache file's "models" array
    ModelOption entry;
};

/// By priority ascending, then by position.
void sort_models_by_priority(std::vector<RankedModel>& models);

/// Usage buckets (JSON values) by "lastUsedAt" descending; a bucket
/// without a numeric "lastUsedAt" sorts as 0. Equal keys keep their order.
void sort_by_last_used_at_desc(std::vector<nlohmann::json>& buckets);

/// The Codex model-cache files of a folder in listing order: regular files
/// (links followed) named "models_cache*.json", names valid UTF-8.
std::vector<fs::path> models_cache_files(const fs::path& folder);

// ---------------------------------------------------------------------------
// Locating the tools. Every locator answers the canonical path text of an
// executable regular file, or none; nothing is cached.

/// A folder to search and how many levels below it (its entries are level 1).
struct ScanRoot {
    fs::path folder;
    int max_depth = 0;
};

/// The newest executable regular file (not a link) named like one of the
/// names, ignoring ASCII case, below the two roots.
std::optional<fs::path> scan_for_cli_binary(const ScanRoot& first, const ScanRoot& second,
                                            std::span<const std::string_view> names);

/// The configured path (trimmed), then each absolute folder of the tool
/// PATH with each name, then the extra candidates: the first executable
/// regular file.
std::optional<std::string> resolve_cli_path(std::string_view configured_path, std::span<const std::string_view> names,
                                            const std::vector<fs::path>& extra_candidates);

std::optional<std::string> find_codex_cli(std::string_view configured_path);
std::optional<std::string> find_claude_cli(std::string_view configured_path);
std::optional<std::string> find_gemini_cli(std::string_view configured_path);

/// The agy tool: the configured path, the tool PATH, then the installer's
/// own place (`agy_install::default_agy_path`).
std::optional<std::string> find_agy_cli(std::string_view configured_path);

// ---------------------------------------------------------------------------
// Model lists

/// The model-cache files of the Codex home folder with their times.
std::vector<TimedPath> models_cache_entries(const fs::path& codex_home);

/// The models of the newest model-cache file that lists any, hidden ones
/// left out, by priority.
std::vector<ModelOption> list_codex_models(const fs::path& codex_home);

/// The model a Codex run asks for: the configured one, else none when the
/// Codex configuration names a listed model itself, else the first listed.
std::optional<std::string> codex_configured_model(std::string_view configured_model, const fs::path& codex_home);

/// The Codex tool's own folder: $CODEX_HOME when it is set, else
/// "~/.codex"; none without either.
std::optional<fs::path> codex_home_folder();

/// True when the top level of the folder's config.toml chooses a model
/// provider or a profile: the user's own provider, which a run must not
/// ignore.
bool codex_config_chooses_provider(const fs::path& codex_home);

/// True when the id ends in an effort ("-none", "-low", "-medium", "-high",
/// "-xhigh", "-max"), any case.
bool model_has_effort_suffix(std::string_view model);

/// "id<TAB>label" lines of `agy models`.
std::vector<ModelOption> parse_agy_models(std::string_view output);

/// Tool "list_agy_models": {"structuredContent": {"models": [...]}}; the
/// list is kept for 300 s per agy path unless "refresh" is true.
nlohmann::json list_agy_models(state::AppState& app, const nlohmann::json& args, const ProviderSettings& settings);

// ---------------------------------------------------------------------------
// Subscription quota

/// One quota window of a card.
struct QuotaBucket {
    std::string window;  // "5h", "weekly", or agy's own name
    std::string label;
    std::int64_t remaining_pct = 0;
    std::optional<std::int64_t> sampled_at_ms;  // Claude
    std::optional<std::int64_t> resets_at_ts;   // Codex
    std::optional<std::string> reset_time;      // agy
    std::optional<std::string> hint;            // agy
};

/// One quota pool.
struct QuotaCard {
    std::string provider;  // "agy", "claude_cli", "codex_cli"
    std::string vendor_key;
    std::string title;
    std::optional<std::string> usage_url;
    std::optional<std::string> note;
    std::vector<QuotaBucket> buckets;
    /// The smallest remaining share; none on a Claude card without buckets.
    std::optional<std::int64_t> min_remaining_pct;
};

void to_json(nlohmann::json& j, const QuotaBucket& bucket);
void to_json(nlohmann::json& j, const QuotaCard& card);

/// The cards of `agy usage --json` (or its tab-separated text form).
std::vector<QuotaCard> parse_agy_usage(std::string_view report);

/// "反重力套餐 · ..." by the pool's vendor.
std::string agy_card_title(std::string_view pool_name, std::string_view vendor_key);

/// The card of one Claude desktop "plan-usage-history.json", read at the
/// given Unix time in milliseconds; none when it holds no usable sample.
std::optional<QuotaCard> claude_desktop_quota_card(const fs::path& file, std::int64_t now_ms);

/// The ".jsonl" session files below the folder with their times, in walk
/// order; files whose time cannot be read are left out.
std::vector<TimedPath> newest_jsonl_files(const fs::path& sessions);

/// The card of the latest rate-limit event in the 8 newest session files,
/// read at the given Unix time in seconds.
std::optional<QuotaCard> codex_rate_limit_card(const fs::path& sessions, std::int64_t now_secs);

/// Tool "get_ai_quota": {"structuredContent": {"groups", "fetchedAt",
/// "provider", "agyModel"}}; a report is kept for 45 s unless "refresh".
nlohmann::json get_ai_quota(state::AppState& app, const nlohmann::json& args, const ProviderSettings& settings);

// ---------------------------------------------------------------------------
// Usage records from provider replies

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
