// Adding a guide or replacing one: the one write of a guide's text into the
// library together with its profile.

#include <algorithm>
#include <set>

#include "common/backend_texts.h"
#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxNameChars = 64;

// Gives "" for an entry that is no object or has no valid text id, so broken profiles never match
// a real guide.
std::string id_of(const json& profile) {
    if (!profile.is_object()) return {};
    const auto it = profile.find("id");
    return it != profile.end() && it->is_string() ? sanitize_style_id(it->get<std::string>()) : std::string();
}

// Tries the plain slug first, then counts up from 2: with "noir" and "noir-2" taken, the result is
// "noir-3". The loop ends because `existing` is finite.
std::string new_style_id(const std::string& name, const std::set<std::string>& existing) {
    const auto base = style_id_from_name(name);
    if (!existing.count(base)) return base;
    for (int n = 2;; ++n) {
        auto candidate = base + "-" + std::to_string(n);
        if (!existing.count(candidate)) return candidate;
    }
}

// Removes every profile of `id` and gives the description of the last one
// removed ("" when none had a text there).
std::string take_profile_source_desc(json& profiles, const std::string& id) {
    std::string desc;
    json kept = json::array();
    for (auto& profile : profiles) {
        if (id_of(profile) != id) {
            kept.push_back(std::move(profile));
            continue;
        }
        // `find` is reached only for objects: any other entry has the id "", differs from the
        // non-empty `id` and was kept above.
        const auto it = profile.find("sourceDesc");
        desc = it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    profiles = std::move(kept);
    return desc;
}

// Rebuilds the active list in sanitised form, dropping entries that are not text or not valid ids,
// then adds or removes `id`. Any value but `Deactivate` adds, so callers must handle `Unchanged`
// themselves.
json activated(const json& active_ids, const std::string& id, Activation activation) {
    json list = json::array();
    if (active_ids.is_array())
        for (const auto& entry : active_ids) {
            if (!entry.is_string()) continue;
            auto sid = sanitize_style_id(entry.get<std::string>());
            if (!sid.empty()) list.push_back(std::move(sid));
        }
    if (activation == Activation::Deactivate) {
        json kept = json::array();
        for (auto& entry : list)
            if (entry != id) kept.push_back(std::move(entry));
        return kept;
    }
    // A guide that is already active keeps its place. The order matters, because active guides
    // share one text budget in list order; a newly activated guide comes last.
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    return list;
}

}  // namespace

common::Result<SavedStyle> upsert_style_profile(const fs::path& data_dir, const std::optional<std::string>& id_arg,
                                                std::string_view name_arg, std::string_view markdown,
                                                Activation activation, std::string_view source_desc) {
    const auto text = state::trim(markdown);
    if (text.empty()) return common::coded_error(common::texts::kStyleEmptyMarkdown);

    auto index = load_styles_index(data_dir);
    auto name = state::trim(name_arg);
    name = name.empty() ? style_name_from_markdown(text, "Writing Style") : state::utf8_prefix(name, kMaxNameChars);

    std::set<std::string> existing;
    for (const auto& profile : index["profiles"])
        if (auto pid = id_of(profile); !pid.empty()) existing.insert(std::move(pid));
    // A valid id is used even when no profile has it yet, which creates the guide under that id.
    // Only an absent or invalid one leads to a generated id.
    auto id = id_arg ? sanitize_style_id(*id_arg) : std::string();
    if (id.empty()) id = new_style_id(name, existing);

    const auto stored = text + "\n";
    // The text is written before the index. A failure here returns with the index untouched, and
    // if the program stops between the two writes, the next load adopts the new file.
    TRY_STATUS(state::write_file_atomic(style_markdown_path(data_dir, id), stored));

    json profiles = index["profiles"].is_array() ? index["profiles"] : json::array();
    const auto old_desc = take_profile_source_desc(profiles, id);
    auto desc = state::trim(source_desc);
    // The first non-blank text wins: the given description, then the replaced guide's, then the
    // fixed default.
    if (desc.empty()) desc = old_desc.empty() ? "Custom Markdown Style" : old_desc;
    profiles.push_back({{"id", id},
                        {"name", name},
                        {"fileName", id + ".md"},
                        {"sourceDesc", desc},
                        {"updatedAt", state::now_secs()}});
    index["profiles"] = std::move(profiles);
    if (activation != Activation::Unchanged) index["activeIds"] = activated(index["activeIds"], id, activation);
    save_styles_index(data_dir, index);

    // Read back from disk so that the returned profile carries the listing's computed fields, such
    // as "active" and "charCount". The short form below serves when the listing lacks the id.
    const auto listed = styles_state(data_dir);
    for (const auto& profile : listed["profiles"])
        if (profile.value("id", "") == id) return SavedStyle{profile, stored};
    return SavedStyle{json{{"id", id}, {"name", name}}, stored};
}

}  // namespace styles
