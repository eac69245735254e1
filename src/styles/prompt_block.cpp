// The active guides and the guideline block that every AI prompt carries.

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

// Turns the active ids of the styles index into guide texts within a shared size budget, then
// frames them as one block for a prompt. Selection follows the order of the ids, so earlier guides
// take the budget first and a late one may be cut short or left out. The mirror selects its guides
// the same way.
constexpr std::string_view kPromptOpening =
    "=== ACTIVE AUTHOR WRITING STYLE GUIDELINES (FOLLOW WHEN WRITING OR REVISING PROSE/LATEX) ===";
constexpr std::string_view kPromptClosing = "=== END OF WRITING STYLE GUIDELINES ===";

// The id passed in is already sanitized and is compared with the stored one as it stands; without
// a match or a string name, the id itself is shown.
std::string display_name(const json& profiles, const std::string& id) {
    if (!profiles.is_array()) return id;
    for (const auto& profile : profiles) {
        if (!profile.is_object()) continue;
        const auto pid = profile.find("id");
        if (pid == profile.end() || !pid->is_string() || pid->get<std::string>() != id) continue;
        const auto name = profile.find("name");
        return name != profile.end() && name->is_string() ? name->get<std::string>() : id;
    }
    return id;
}

}  // namespace

std::vector<ActiveGuide> select_active_guides(const fs::path& data_dir) {
    return select_active_guides(data_dir, load_styles_index(data_dir));
}

// The index must hold both "profiles" and "activeIds", since at() throws on a missing key.
std::vector<ActiveGuide> select_active_guides(const fs::path& data_dir, const json& index) {
    const auto& profiles = index.at("profiles");
    std::vector<ActiveGuide> guides;
    std::size_t used = 0;
    for (const auto& entry : index.at("activeIds")) {
        if (!entry.is_string()) continue;
        const auto id = sanitize_style_id(entry.get<std::string>());
        if (id.empty()) continue;
        // Checked before the read: once the budget is spent no later guide
        // can be added, readable or not.
        const auto left = used > kActiveGuidesBudget ? 0 : kActiveGuidesBudget - used;
        if (left < kActiveGuidesStop) break;
        auto bytes = state::read_file(style_markdown_path(data_dir, id));
        // A guide skipped here or for being blank uses none of the budget.
        if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) continue;
        const auto text = state::trim(bytes.value());
        if (text.empty()) continue;
        // With 100 left, 100 two-byte characters add 200 to used, which can so pass the budget;
        // the unsigned subtraction above would wrap without its check.
        auto cut = state::utf8_prefix(text, left);
        used += cut.size();  // charged in bytes, cut in characters
        guides.push_back({id, display_name(profiles, id), std::move(cut)});
    }
    return guides;
}

std::string build_active_styles_prompt_block(const fs::path& data_dir) {
    const auto guides = select_active_guides(data_dir);
    // No guides means no block at all, not an empty frame.
    if (guides.empty()) return {};
    std::string block(kPromptOpening);
    block += '\n';
    for (std::size_t i = 0; i < guides.size(); ++i) {
        if (i) block += "\n\n";
        // These heading lines come on top of the budget, which counts guide text only.
        block += "--- Writing Style Profile: " + guides[i].name + " (" + guides[i].id + ".md) ---\n" + guides[i].text;
    }
    block += '\n';
    block += kPromptClosing;
    return block;
}

}  // namespace styles
