// The styles state document: the library as the style tools answer it, with
// the guide texts found elsewhere on the machine that the user may import.

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

// Skill folders that are not guides of the user's: the program's own mirror
// and two profiles of the agent host.
bool is_reserved_skill(std::string_view name) {
    return name == "vorlith-styles" || name == "personal-profile" || name == "academic-profile";
}

std::string read_text_or_empty(const fs::path& path) {
    auto bytes = state::read_file(path);
    if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return {};
    return bytes.release_value();
}

double updated_at(const json& profile) {
    const auto it = profile.find("updatedAt");
    return it != profile.end() && it->is_number() ? it->get<double>() : 0.0;
}

struct GuideFile {
    std::string path;
    std::uint64_t size = 0;  // 0 when its metadata cannot be read
};

// The path text and size of a guide file with one lookup for a plain file:
// the folder is resolved once for all, and only a link (or a missing file)
// is resolved on its own.
GuideFile guide_file(const fs::path& canonical_dir, const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return {state::lossy_utf8((canonical_dir / file.filename()).native()), static_cast<std::uint64_t>(st.st_size)};
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return {state::path_to_string(file), ec ? 0 : static_cast<std::uint64_t>(size)};
}

json listed_profiles(const fs::path& data_dir, const json& index, const std::set<std::string>& active) {
    const auto dir = styles_dir(data_dir);
    const auto canonical_dir = state::canonical_or_absolute(dir);
    json listed = json::array();
    const auto& profiles = index.at("profiles");
    if (!profiles.is_array()) return listed;
    for (const auto& profile : profiles) {
        if (!profile.is_object()) continue;
        const auto it = profile.find("id");
        const auto id = it != profile.end() && it->is_string() ? sanitize_style_id(it->get<std::string>()) : "";
        if (id.empty()) continue;
        const auto file = guide_file(canonical_dir, dir / (id + ".md"));
        json entry = profile;
        entry["id"] = id;
        entry["fileName"] = id + ".md";
        entry["absPath"] = file.path;
        entry["active"] = active.count(id) > 0;
        entry["charCount"] = file.size;
        listed.push_back(std::move(entry));
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const json& a, const json& b) { return updated_at(a) > updated_at(b); });
    return listed;
}

void add_skill_folders(const fs::path& home, json& skills) {
    std::error_code ec;
    for (fs::directory_iterator it(home / ".gemini" / "config" / "skills", ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& folder = it->path();
        const auto skill_file = folder / "SKILL.md";
        if (!state::is_dir(folder) || !state::is_file(skill_file)) continue;
        const auto raw = folder.filename().native();
        const std::string name = state::is_valid_utf8(raw) ? raw : "skill";
        if (is_reserved_skill(name)) continue;
        const auto text = read_text_or_empty(skill_file);
        skills.push_back({{"id", name},
                          {"name", style_name_from_markdown(text, name)},
                          {"path", state::path_to_string(skill_file)},
                          {"charCount", text.size()}});
    }
}

// The user's own standing instructions in a provider's file, without the
// block that the program mirrors there.
void add_instruction_file(const fs::path& file, const std::string& label, json& skills) {
    if (!state::is_file(file)) return;
    const auto rest = replace_marked_block(read_text_or_empty(file), std::nullopt);
    if (state::is_blank(rest)) return;
    skills.push_back({{"id", style_id_from_name(label)},
                      {"name", label},
                      {"path", state::path_to_string(file)},
                      {"charCount", rest.size()}});
}

json local_skills() {
    json skills = json::array();
    // The same home the mirror writes to: never the working folder.
    const auto home = state::user_home_dir();
    if (!home) return skills;
    add_skill_folders(*home, skills);
    add_instruction_file(*home / ".claude" / "CLAUDE.md", "CLAUDE.md", skills);
    add_instruction_file(*home / ".codex" / "AGENTS.md", "Codex AGENTS.md", skills);
    return skills;
}

}  // namespace

json styles_state(const fs::path& data_dir) { return styles_state(data_dir, load_styles_index(data_dir)); }

json styles_state(const fs::path& data_dir, const json& index) {
    std::set<std::string> active;
    for (const auto& id : index.at("activeIds"))
        if (id.is_string()) active.insert(id.get<std::string>());

    const auto& sync_flag = index.at("syncExternalAi");
    const bool sync = sync_flag.is_boolean() ? sync_flag.get<bool>() : true;
    json status = index.contains("externalSyncStatus") ? index.at("externalSyncStatus")
                                                        : json{{"enabled", sync}, {"targets", json::array()}};
    return {{"activeIds", json(active)},
            {"externalSyncStatus", std::move(status)},
            {"localSkills", local_skills()},
            {"profiles", listed_profiles(data_dir, index, active)},
            {"stylesDir", state::path_to_string(styles_dir(data_dir))},
            {"syncExternalAi", sync}};
}

}  // namespace styles
