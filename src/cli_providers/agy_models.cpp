// Tool "list_agy_models": the models `agy models` prints, kept in memory
// for a short while per agy executable.

#include <chrono>

#include "cli_providers/cli_providers.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace cli_providers {

namespace {

using json = nlohmann::json;
namespace proc = platform::process;

constexpr double kCacheSeconds = 300;
// The tool answers from local data; one that hangs must not hold the page.
constexpr std::chrono::seconds kAgyModelsTimeout{20};

json answer(const json& models) { return state::structured(json{{"models", models}}); }

// The cache holds {"agyPath": text, "models": [...]} and the time it was made.
std::optional<json> fresh_cached_models(state::AppState& app, const std::string& agy_path, double now) {
    return app.agy_models_cache.with([&](const std::optional<state::TimedJson>& cached) -> std::optional<json> {
        if (!cached) return std::nullopt;
        const double age = now - cached->at;
        // A clock set back gives a negative age: that list is expired, not
        // fresh for ever.
        if (age < 0 || age >= kCacheSeconds) return std::nullopt;
        if (cached->value.value("agyPath", json()) != json(agy_path)) return std::nullopt;
        const json models = cached->value.value("models", json::array());
        if (!models.is_array() || models.empty()) return std::nullopt;
        return models;
    });
}

json any_cached_models(state::AppState& app) {
    return app.agy_models_cache.with([](const std::optional<state::TimedJson>& cached) {
        if (!cached) return json::array();
        const json models = cached->value.value("models", json::array());
        return models.is_array() ? models : json::array();
    });
}

std::optional<std::string> run_agy_models(const std::string& agy_path) {
    proc::Command cmd = shell_env::command_with_path(agy_path);
    cmd.args = {"models"};
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    options.timeout = kAgyModelsTimeout;
    auto ran = proc::run(cmd, options);
    if (!ran.ok() || ran.value().timed_out) return std::nullopt;
    return state::lossy_utf8(ran.value().out);
}

}  // namespace

std::vector<ModelOption> parse_agy_models(std::string_view output) {
    std::vector<ModelOption> models;
    for (auto line : state::split_lines(output)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string id = state::trim(line.substr(0, tab));
        if (id.empty()) continue;
        std::string label = state::trim(line.substr(tab + 1));
        if (label.empty()) label = id;
        models.push_back({std::move(id), std::move(label)});
    }
    return models;
}

json list_agy_models(state::AppState& app, const json& args, const ProviderSettings& settings) {
    const bool refresh = state::arg_bool(args, "refresh").value_or(false);
    const auto agy = find_agy_cli(settings.agy_path);
    if (!agy) return answer(json::array());
    const double now = std::max(0.0, state::now_secs());
    if (!refresh) {
        if (auto cached = fresh_cached_models(app, *agy, now)) return answer(*cached);
    }
    if (const auto output = run_agy_models(*agy)) {
        const auto models = parse_agy_models(*output);
        if (!models.empty()) {
            const json list = models;
            app.agy_models_cache.set(state::TimedJson{now, json{{"agyPath", *agy}, {"models", list}}});
            return answer(list);
        }
    }
    // The tool failed or printed nothing usable: the last list is better
    // than none, whichever agy made it and however old it is.
    return answer(any_cached_models(app));
}

}  // namespace cli_providers
