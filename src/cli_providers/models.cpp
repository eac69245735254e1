// The Codex model list from the tool's own model-cache files, the model a
// Codex run asks for, and the effort-suffix test of model ids.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "cli_providers/cli_providers.h"
#include "cli_providers/file_walk.h"
#include "state/state.h"

namespace cli_providers {

namespace {

// Given to a model without a usable priority, which then ranks level with one that states 999.
constexpr std::int64_t kNoPriority = 999;

// "priority" counts only as a JSON integer of the signed 64-bit range.
std::int64_t priority_of(const nlohmann::json& model) {
    const auto it = model.find("priority");
    if (it == model.end()) return kNoPriority;
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values. A number above the signed range gets kNoPriority instead of turning negative; so do
    // fractions and strings.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                          : kNoPriority;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return kNoPriority;
}

// Only these two words hide a model, in upper or lower case; a missing or non-string visibility
// leaves it listed.
bool is_hidden(const nlohmann::json& model) {
    const auto it = model.find("visibility");
    if (it == model.end() || !it->is_string()) return false;
    const auto v = state::ascii_lower(it->get_ref<const std::string&>());
    return v == "hidden" || v == "hide";
}

// The member of the first key the object has, present or not usable.
const nlohmann::json* first_present(const nlohmann::json& model, const char* preferred, const char* fallback) {
    if (auto it = model.find(preferred); it != model.end()) return &*it;
    if (auto it = model.find(fallback); it != model.end()) return &*it;
    return nullptr;
}

// Takes a bare array or an object with a "models" array. The pointer leads into the document,
// which must outlive it.
const nlohmann::json* model_array(const nlohmann::json& document) {
    if (document.is_array()) return &document;
    if (document.is_object()) {
        const auto it = document.find("models");
        if (it != document.end() && it->is_array()) return &*it;
    }
    return nullptr;
}

// Returns the usable models in file order, still unsorted. An unreadable file, one of another
// shape and one with no usable model all give an empty list, which sends list_codex_models on to
// the next file.
std::vector<RankedModel> models_of_file(const fs::path& file) {
    std::vector<RankedModel> ranked;
    const auto document = state::read_json_file(file);
    if (!document) return ranked;
    const nlohmann::json* models = model_array(*document);
    if (!models) return ranked;
    std::vector<std::string> taken;
    // The position counts skipped entries too: if the first model is hidden, the second still gets
    // position 1.
    for (std::size_t position = 0; position < models->size(); ++position) {
        const auto& model = (*models)[position];
        if (!model.is_object() || is_hidden(model)) continue;
        // A "slug" that is present but unusable is not replaced by "id".
        const nlohmann::json* id_value = first_present(model, "slug", "id");
        if (!id_value || !id_value->is_string()) continue;
        const std::string id = state::trim(id_value->get_ref<const std::string&>());
        // The first entry with an id wins, compared after trimming and with case. Hidden entries
        // were skipped before this point, so they do not block a later visible one with the same
        // id.
        if (id.empty() || std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
        taken.push_back(id);
        std::string label;
        // As with the id, a "display_name" that is present but not a string is not replaced by
        // "title"; the label then falls back to the id.
        if (const nlohmann::json* l = first_present(model, "display_name", "title"); l && l->is_string())
            label = state::trim(l->get_ref<const std::string&>());
        if (label.empty()) label = id;
        ranked.push_back({priority_of(model), position, {id, label}});
    }
    return ranked;
}

// The value of a top-level `{key} = ...` line of config.toml, if any.
std::optional<std::string> top_level_toml_value(std::string_view toml, std::string_view key) {
    for (auto raw : state::split_lines(toml)) {
        const std::string line = state::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') break;  // the top-level part is over
        const auto eq = line.find('=');
        // The whole text before the first equals sign must be the key, so a "model_provider" line
        // is not taken for "model".
        if (eq == std::string::npos || state::trim(line.substr(0, eq)) != key) continue;
        std::string value = line.substr(eq + 1);
        if (const auto hash = value.find('#'); hash != std::string::npos) value.resize(hash);
        value = state::trim(value);
        // Strips quotes of both kinds from the two ends, double ones first: "abc" becomes abc. A
        // value made only of quotes finds no other character and becomes empty.
        for (char quote : {'"', '\''}) {
            const auto first = value.find_first_not_of(quote);
            const auto last = value.find_last_not_of(quote);
            value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        }
        value = state::trim(value);
        // An empty value does not end the search; a later top-level line with the same key can
        // still supply one.
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::optional<std::string> configured_toml_model(std::string_view toml) { return top_level_toml_value(toml, "model"); }

}  // namespace

std::vector<TimedPath> models_cache_entries(const fs::path& codex_home) {
    std::vector<TimedPath> entries;
    for (auto& file : models_cache_files(codex_home)) {
        struct stat st {};
        // A file whose status cannot be read keeps its place in the list with a default time.
        // Links are followed here, so the time is that of the file they lead to. It must be read
        // before the path is moved away below.
        const FileTime time = ::stat(file.c_str(), &st) == 0 ? detail::file_time(st) : FileTime{};
        entries.push_back({time, std::move(file)});
    }
    return entries;
}

// The whole list comes from one file, the newest that yields a usable model; lists of several
// files are never merged. Without the folder or such a file the result is empty.
std::vector<ModelOption> list_codex_models(const fs::path& codex_home) {
    std::vector<ModelOption> options;
    if (!detail::is_folder(codex_home)) return options;
    auto files = models_cache_entries(codex_home);
    sort_by_mtime_desc(files);
    for (const auto& file : files) {
        auto ranked = models_of_file(file.path);
        if (ranked.empty()) continue;
        sort_models_by_priority(ranked);
        for (auto& r : ranked) options.push_back(std::move(r.entry));
        break;  // older files are not read
    }
    return options;
}

// A configured model wins before any file is read. Otherwise no value means that this function
// picks no model. With the list a, b: a config.toml naming "B" gives no value, while one naming
// "c", or none at all, gives a.
std::optional<std::string> codex_configured_model(std::string_view configured_model, const fs::path& codex_home) {
    if (auto configured = state::trim(configured_model); !configured.empty()) return configured;
    const auto models = list_codex_models(codex_home);
    // Without a list there is nothing to fall back on or compare with, so config.toml is not read.
    if (models.empty() || models.front().id.empty()) return std::nullopt;
    const auto toml = state::read_file(codex_home / "config.toml");
    if (!toml.ok() || !state::is_valid_utf8(toml.value())) return models.front().id;
    const auto own = configured_toml_model(toml.value());
    if (!own) return models.front().id;
    // The tool's own configuration names a model it knows: let it use that.
    const std::string wanted = state::ascii_lower(*own);
    for (const auto& m : models)
        if (state::ascii_lower(m.id) == wanted) return std::nullopt;
    return models.front().id;
}

std::optional<fs::path> codex_home_folder() {
    // A blank or badly encoded variable counts as unset and the default folder is used. Whether
    // the folder exists is not checked here.
    if (const char* own = std::getenv("CODEX_HOME"); own && state::is_valid_utf8(own) && !state::is_blank(own))
        return fs::path(state::trim(own));
    const auto home = state::home_dir();
    if (!home) return std::nullopt;
    return *home / ".codex";
}

// Only keys above the first table header count, so a "model_provider" inside a table does not. A
// file that cannot be read or is not valid UTF-8 counts as no choice.
bool codex_config_chooses_provider(const fs::path& codex_home) {
    const auto toml = state::read_file(codex_home / "config.toml");
    if (!toml.ok() || !state::is_valid_utf8(toml.value())) return false;
    return top_level_toml_value(toml.value(), "model_provider") || top_level_toml_value(toml.value(), "profile");
}

bool model_has_effort_suffix(std::string_view model) {
    const std::string id = state::ascii_lower(state::trim(model));
    // The leading hyphen is part of each suffix, so "-high" does not match an id ending in
    // "-xhigh", which needs its own entry.
    constexpr std::array<std::string_view, 6> kSuffixes = {"-none", "-low", "-medium", "-high", "-xhigh", "-max"};
    for (auto suffix : kSuffixes)
        if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
    return false;
}

}  // namespace cli_providers
