// The way back from a project copy "styles/{id}.md" of a guide: saving the
// copy in the project updates the guide in the library.

#include <cmath>
#include <mutex>

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

void write_back_project_copy(state::AppState& app, std::string_view rel_path, std::string_view text) {
    constexpr std::string_view kPrefix = "styles/", kSuffix = ".md";
    if (rel_path.size() <= kPrefix.size() + kSuffix.size() || !rel_path.starts_with(kPrefix) ||
        !rel_path.ends_with(kSuffix))
        return;
    const auto id = sanitize_style_id(rel_path.substr(kPrefix.size(), rel_path.size() - kPrefix.size() - kSuffix.size()));
    if (id.empty()) return;
    // A project file of that name does not create a guide.
    const auto guide = style_markdown_path(app.data_dir, id);
    if (!state::is_file(guide)) return;

    std::lock_guard lock(app.files_lock);
    (void)state::write_file_atomic(guide, text);
    auto index = load_styles_index(app.data_dir);
    const double now = state::now_secs();
    for (auto& profile : index["profiles"]) {
        if (!profile.is_object()) continue;
        const auto pid = profile.find("id");
        if (pid != profile.end() && pid->is_string() && pid->get<std::string>() == id)
            profile["updatedAt"] = std::isfinite(now) ? json(now) : json(nullptr);
    }
    save_styles_index_and_sync(app.data_dir, std::move(index));
}

}  // namespace styles
