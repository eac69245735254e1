// Saving the AI settings: the arguments merged by their rules into the
// stored settings, the keys kept in the system keyring, "ai_config.json"
// rewritten whole without them.

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "ai/settings/config.h"
#include "ai/settings/settings.h"
#include "platform/credentials/credentials.h"
#include "state/state.h"

namespace ai {

using json = nlohmann::json;

namespace {

namespace cred = platform::credentials;

// The settings the document holds; the three keys never go there.
constexpr std::array<const char*, 20> kDocumentKeys = {
    "provider",      "applyMode",      "smartContext",  "contextRadiusLines", "agyPath",
    "agyEffort",     "agyModel",       "agyAgentMode",  "claudeCliPath",      "claudeCliModel",
    "codexCliPath",  "codexCliModel",  "geminiCliPath", "geminiCliModel",     "customCliCmd",
    "customCliModel", "geminiModel",   "openaiBaseUrl", "openaiModel",        "anthropicModel",
};

// Texts stored trimmed, also when that leaves them empty.
constexpr std::array<const char*, 10> kClearableTexts = {
    "agyPath",       "agyModel",      "claudeCliPath", "claudeCliModel", "codexCliPath",
    "codexCliModel", "geminiCliPath", "geminiCliModel", "customCliCmd",  "customCliModel",
};

// Texts an empty value must not clear: an engine needs its model.
constexpr std::array<const char*, 3> kRequiredTexts = {"geminiModel", "openaiModel", "anthropicModel"};

struct KeyArgs {
    const char* name;   // the setting, the argument and the keyring item
    const char* clear;  // its clear flag
};
constexpr std::array<KeyArgs, 3> kKeys = {{
    {"geminiApiKey", "clearGeminiApiKey"},
    {"openaiApiKey", "clearOpenaiApiKey"},
    {"anthropicApiKey", "clearAnthropicApiKey"},
}};

bool one_of(const std::string& value, std::initializer_list<std::string_view> accepted) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

void merge_choice(json& config, const json& args, const char* key, std::initializer_list<std::string_view> accepted) {
    const auto value = state::arg_string(args, key);
    if (!value) return;
    const std::string normal = state::ascii_lower(state::trim(*value));
    if (one_of(normal, accepted)) config[key] = normal;
}

// A JSON integer within the signed 64-bit range, held to the bounds.
void merge_radius(json& config, const json& args) {
    const json* v = state::arg(args, "contextRadiusLines");
    if (!v || !v->is_number_integer()) return;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return;
    config["contextRadiusLines"] = std::clamp(v->get<std::int64_t>(), kMinContextRadius, kMaxContextRadius);
}

void merge_settings(json& config, const json& args) {
    if (const auto p = state::arg_string(args, "provider");
        p && one_of(*p, {"auto", "agy", "claude_cli", "codex_cli", "gemini_cli", "custom_cli", "gemini", "openai",
                         "anthropic"}))
        config["provider"] = *p;
    if (const auto m = state::arg_string(args, "applyMode"); m && one_of(*m, {"direct", "propose"}))
        config["applyMode"] = *m;
    if (const auto s = state::arg_bool(args, "smartContext")) config["smartContext"] = *s;
    merge_radius(config, args);
    merge_choice(config, args, "agyEffort", {"low", "medium", "high", "xhigh"});
    merge_choice(config, args, "agyAgentMode", {"auto", "accept-edits"});
    for (const char* key : kClearableTexts)
        if (const auto v = state::arg_string(args, key)) config[key] = state::trim(*v);
    for (const char* key : kRequiredTexts)
        if (const auto v = state::arg_string(args, key); v && !state::is_blank(*v)) config[key] = state::trim(*v);
    // The stored OpenAI key goes to whatever this names.
    if (const auto v = state::arg_string(args, "openaiBaseUrl")) {
        const std::string url = state::trim(*v);
        if (is_allowed_openai_base_url(url)) config["openaiBaseUrl"] = url;
    }
}

// What a save does to one keyring item.
struct KeyChange {
    const char* name;
    enum class Kind { Write, Remove } kind;
    std::string secret;
};

// A key argument the dialog sent back masked, or left empty, is no new key.
std::optional<std::string> new_key_argument(const json& args, const char* name) {
    const auto v = state::arg_string(args, name);
    if (!v) return std::nullopt;
    std::string key = state::trim(*v);
    if (key.empty() || key.starts_with(kKeyMask)) return std::nullopt;
    return key;
}

// A key an older document still holds, to be moved into the keyring.
std::optional<std::string> document_key(const std::optional<json>& doc, const char* name) {
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto it = doc->find(name);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    std::string key = state::trim(it->get<std::string>());
    if (key.empty()) return std::nullopt;
    return key;
}

// Only the keys this save was sent are touched, so a keyring that failed
// to answer a read can never make a save erase a stored key. A key of an
// older document is moved unless the keyring already holds one, which is
// the key every reader has been using.
common::Result<std::vector<KeyChange>> plan_key_changes(const json& args, const std::optional<json>& doc) {
    std::vector<KeyChange> changes;
    for (const auto& k : kKeys) {
        if (state::arg_bool(args, k.clear).value_or(false)) {
            changes.push_back({k.name, KeyChange::Kind::Remove, {}});
        } else if (auto key = new_key_argument(args, k.name)) {
            changes.push_back({k.name, KeyChange::Kind::Write, std::move(*key)});
        } else if (auto old = document_key(doc, k.name)) {
            auto stored = cred::read(k.name);
            if (!stored.ok()) return stored.release_error();
            if (!stored.value() || stored.value()->empty())
                changes.push_back({k.name, KeyChange::Kind::Write, std::move(*old)});
        }
    }
    return changes;
}

common::Status apply_key_changes(const std::vector<KeyChange>& changes) {
    for (const auto& c : changes) {
        if (c.kind == KeyChange::Kind::Write) TRY_STATUS(cred::write(c.name, c.secret));
        else TRY_STATUS(cred::remove(c.name));
    }
    return {};
}

std::optional<std::string_view> authority_host(std::string_view rest) {
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted-quad form.
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_allowed_openai_base_url(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    const std::string lower = state::ascii_lower(url);
    if (lower.starts_with("https://")) return authority_host(std::string_view(lower).substr(8)).has_value();
    if (lower.starts_with("http://")) {
        const auto host = authority_host(std::string_view(lower).substr(7));
        return host && is_loopback_host(*host);
    }
    return false;
}

common::Status save_settings(state::AppState& app, const json& args) {
    const fs::path path = app.data_dir / "ai_config.json";
    // The keyring goes first: when it fails, the document (and any key it
    // still holds) stays as it is.
    const auto changes = TRY(plan_key_changes(args, state::read_json_file(path)));
    TRY_STATUS(apply_key_changes(changes));

    std::lock_guard lock(app.files_lock);
    AiConfig config = load_ai_config(app.data_dir);
    if (args.is_object()) merge_settings(config, args);
    json doc = json::object();
    for (const char* key : kDocumentKeys) doc[key] = config.at(key);
    // A failed write keeps the earlier document, which the answer then shows.
    (void)state::write_json_atomic(path, doc);
    return {};
}

common::Result<json> save_ai_settings(state::AppState& app, const json& args) {
    TRY_STATUS(save_settings(app, args));
    return state::structured(ai_settings_view(app.data_dir));
}

}  // namespace ai
