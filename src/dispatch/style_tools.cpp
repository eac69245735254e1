#include "dispatch/style_tools.h"

#include <mutex>

#include "common/backend_texts.h"
#include "latex/latex.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"
#include "styles/styles.h"

namespace style_tools {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The file to import: "skillPath" when it names a regular file, else the
// user's pick; none when the dialog is dismissed.
std::optional<fs::path> import_source(const json& args) {
    if (auto path = state::resolve_path_arg(state::arg(args, "skillPath")); path && state::is_file(*path)) return path;
    return platform::dialogs::open_file({.title = "Import Writing Style Markdown (.md) \u2014 Vorlith",
                                         .filters = {{"Markdown / Skill", {"md", "markdown", "txt"}}}});
}

// Any MCP client may name any path, so only what a guide can be is read:
// a regular Markdown or text file holding UTF-8 text. Anything else (a
// private key, a configuration file) is refused before it reaches the
// library, from where it could be read back.
common::Result<std::string> read_guide_file(const fs::path& file) {
    const auto ext = state::lowercase_extension(state::canonical_or_absolute(file));
    if (ext != ".md" && ext != ".markdown" && ext != ".txt")
        return common::Error{"Only Markdown (.md, .markdown) and text (.txt) files can be imported."};
    const auto shown = state::path_text(file);
    if (!state::is_file(file)) return common::Error{"Failed reading " + shown + ": not a regular file."};
    auto bytes = state::read_file(file);
    if (!bytes.ok()) return common::Error{"Failed reading " + shown + ": " + bytes.message()};
    if (!state::is_valid_utf8(bytes.value()))
        return common::Error{"Failed reading " + shown + ": the file is not valid UTF-8 text."};
    return bytes.release_value();
}

// The name a guide falls back to: a skill's folder, else the file's stem.
std::string name_hint(const fs::path& file) {
    const auto name = file.filename().native();
    if (state::is_valid_utf8(name) && state::ascii_lower(name) == "skill.md") {
        const auto folder = file.parent_path().filename().native();
        return !folder.empty() && state::is_valid_utf8(folder) ? folder : "skill";
    }
    const auto stem = file.stem().native();
    return !stem.empty() && state::is_valid_utf8(stem) ? stem : "imported-style";
}

std::optional<fs::path> existing(std::optional<fs::path> path) {
    return path && state::path_exists(*path) ? path : std::nullopt;
}

}  // namespace

common::Result<json> import_writing_style_dialog(state::AppState& app, const json& args) {
    const auto file = import_source(args);
    if (!file) return state::structured({{"cancelled", true}});
    const auto text = TRY(read_guide_file(*file));
    if (state::is_blank(text)) return common::Error{"Selected Markdown file is empty."};
    const auto hint = name_hint(*file);
    const auto name = styles::style_name_from_markdown(text, hint);
    const auto source = "Imported from " + state::path_to_string(*file);

    std::lock_guard lock(app.files_lock);
    // An import never overwrites a guide: a taken id makes a new one.
    std::optional<std::string> id = styles::sanitize_style_id(hint);
    if (id->empty() || state::path_exists(styles::style_markdown_path(app.data_dir, *id))) id.reset();
    // A provider's instruction file carries the program's own mirror; only
    // the user's text around it is theirs to import.
    auto stored = styles::replace_marked_block(text, std::nullopt);
    if (state::is_blank(stored)) stored = text;
    auto saved = TRY(styles::upsert_style_profile(app.data_dir, id, name, stored, styles::Activation::Activate, source));
    styles::auto_sync_external_ai(app.data_dir);
    auto listing = styles::styles_state(app.data_dir);
    listing["imported"] = true;
    listing["profile"] = std::move(saved.profile);
    listing["content"] = std::move(saved.content);
    return state::structured(std::move(listing));
}

common::Result<json> sync_style_to_project_editor(state::AppState& app, const json& args) {
    const auto id = styles::sanitize_style_id(state::arg_string_or_empty(args, "id"));
    if (id.empty()) return common::Error{"Select a style profile first."};
    const auto guide = styles::style_markdown_path(app.data_dir, id);
    if (!state::is_file(guide)) return common::Error{"Style Markdown file not found."};

    auto target = existing(state::resolve_path_arg(state::arg(args, "path")));
    if (!target) {
        const auto open_pdf = app.current_pdf.get();
        target = existing(open_pdf ? std::optional<fs::path>(*open_pdf) : std::nullopt);
    }
    if (!target) return common::coded_error(common::texts::kStyleNoProject);
    const auto project = state::canonical_or_absolute(
        state::is_dir(*target) ? *target : latex::find_project_main_tex(*target).project_dir);

    auto bytes = state::read_file(guide);
    const std::string text = bytes.ok() && state::is_valid_utf8(bytes.value()) ? bytes.release_value() : "";
    // Written beneath the project folder: a "styles" folder that is a link
    // must not carry the copy out of the project.
    const auto rel = "styles/" + id + ".md";
    TRY_STATUS(state::write_file_atomic_beneath(project, rel, text));
    return state::structured({{"synced", true}, {"relPath", rel}, {"absPath", state::path_to_string(project / rel)}});
}

}  // namespace style_tools
