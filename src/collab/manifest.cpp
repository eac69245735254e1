#include <limits>

#include "collab/collab.h"
#include "files/pdfs.h"
#include "files/walk.h"
#include "latex/latex.h"
#include "state/state.h"

namespace collab {

using json = nlohmann::json;

namespace {

// Bounds the memory of one digest step; larger files are not synced.
constexpr std::uint64_t kMaxSyncBytes = 8ull * 1024 * 1024;

const char* kind_of(std::string_view ext) {
    static constexpr std::string_view text[] = {".tex", ".bib", ".sty", ".cls", ".def", ".cfg", ".txt", ".md", ".tikz"};
    static constexpr std::string_view binary[] = {".png", ".jpg", ".jpeg", ".pdf", ".eps",
                                                  ".svg", ".gif", ".bmp",  ".webp"};
    for (const auto e : text)
        if (ext == e) return "text";
    for (const auto e : binary)
        if (ext == e) return "binary";
    return nullptr;
}

std::string root_name(const fs::path& root) {
    const auto name = root.filename().native();
    return state::is_valid_utf8(name) ? name : std::string();
}

}  // namespace

json list_project_sync_manifest(const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    std::error_code ec;
    if (!path || !fs::exists(fs::symlink_status(*path, ec))) return state::tool_error("Invalid PDF path.");

    const auto project = latex::find_project_main_tex(*path);
    const auto root = state::canonical_or_absolute(project.project_dir);
    json main_tex = nullptr;
    if (project.main_tex)
        if (auto rel = state::rel_path_within_root(root, state::canonical_or_absolute(*project.main_tex)))
            main_tex = *rel;

    json items = json::array();
    files::WalkOptions options;
    options.max_depth = std::numeric_limits<int>::max();
    options.skip_hidden_and_build = true;
    files::walk_tree(root, options, [&](const files::WalkEntry& entry) {
        if (entry.type != fs::file_type::regular) return files::WalkStep::Continue;
        const auto ext = state::lowercase_extension(entry.path);
        const char* kind = kind_of(ext);
        if (!kind) return files::WalkStep::Continue;
        const auto meta = files::read_file_meta(entry.path);
        if (!meta || meta->size > kMaxSyncBytes) return files::WalkStep::Continue;
        auto rel = state::rel_path_within_root(root, state::canonical_or_absolute(entry.path));
        if (!rel) return files::WalkStep::Continue;
        const auto bytes = state::read_file(entry.path);
        const auto digest = state::content_digest_hex(bytes ? state::lossy_utf8(*bytes) : std::string());
        items.push_back({{"relPath", *rel},
                         {"kind", kind},
                         {"ext", ext},
                         {"size", meta->size},
                         {"mtime", meta->mtime},
                         {"sha256", digest},
                         {"isMain", main_tex.is_string() && main_tex.get<std::string>() == *rel}});
        return files::WalkStep::Continue;
    });

    const auto count = items.size();
    return state::tool_result("Manifest has " + std::to_string(count) + " file(s).",
                              {{"projectRoot", state::path_to_string(root)},
                               {"projectRootName", root_name(root)},
                               {"mainTex", main_tex},
                               {"items", std::move(items)}});
}

}  // namespace collab
