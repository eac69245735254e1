/*
 * Lists the files of a LaTeX project that can be synced, each with its size, time and digest. From
 * the given path it finds the project folder and main file, walks the folder tree and keeps
 * regular files of known extensions up to a size limit. Paths are given relative to the resolved
 * root, and the entry matching the main file is marked. The to_json functions turn the finished
 * manifest into the answer.
 */
#include <limits>

#include "collab/collab.h"
#include "files/files.h"
#include "latex/latex.h"
#include "state/state.h"

namespace collab {

using json = nlohmann::json;

namespace {

// Bounds the memory of one digest step; larger files are not synced.
constexpr std::uint64_t kMaxSyncBytes = 8ull * 1024 * 1024;

// Compares exactly, so `ext` must be in lower case and include its dot. A null result means the
// file is left out of the manifest.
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

// The root "/" has no file name and gives an empty text, as does a name that is not UTF-8, which
// JSON could not carry.
std::string root_name(const fs::path& root) {
    const auto name = root.filename().native();
    return state::is_valid_utf8(name) ? name : std::string();
}

}  // namespace

void to_json(json& j, const SyncManifestItem& item) {
    j = json{{"relPath", item.rel_path}, {"kind", item.kind},      {"ext", item.ext},         {"size", item.size},
             {"mtime", item.mtime},      {"sha256", item.digest}, {"isMain", item.is_main}};
}

// The JSON library finds these overloads by the argument's namespace; `items` is converted through
// the one for a single item.
void to_json(json& j, const SyncManifest& m) {
    j = json{{"projectRoot", m.project_root},
             {"projectRootName", m.project_root_name},
             {"mainTex", m.main_tex ? json(*m.main_tex) : json(nullptr)},
             {"items", m.items}};
}

common::Result<SyncManifest> project_sync_manifest(const fs::path& path) {
    const auto project = latex::find_project_main_tex(path);
    // Resolved, as the main file and the entries are before they are compared with it; otherwise a
    // link in one of the paths could hide that they belong together.
    const auto root = state::canonical_or_absolute(project.project_dir);
    SyncManifest manifest;
    // A main file with no path within the root leaves main_tex unset: mainTex is then null and no
    // item is marked as main.
    if (project.main_tex)
        if (auto rel = state::rel_path_within_root(root, state::canonical_or_absolute(*project.main_tex)))
            manifest.main_tex = *rel;

    files::WalkOptions options;
    options.max_depth = std::numeric_limits<int>::max();
    options.skip_hidden_and_build = true;
    // The callback can only answer with a step, so an error is carried out of the walk through
    // this variable.
    std::optional<common::Error> failure;
    files::walk_tree(root, options, [&](const files::WalkEntry& entry) {
        if (entry.type != fs::file_type::regular) return files::WalkStep::Continue;
        const auto ext = state::lowercase_extension(entry.path);
        const char* kind = kind_of(ext);
        if (!kind) return files::WalkStep::Continue;
        const auto meta = files::read_file_meta(entry.path);
        // Checked before the file is read, so a large one is never loaded. A file of exactly 8 MiB
        // (8388608 bytes) is still included.
        if (!meta || meta->size > kMaxSyncBytes) return files::WalkStep::Continue;
        auto rel = state::rel_path_within_root(root, state::canonical_or_absolute(entry.path));
        if (!rel) return files::WalkStep::Continue;
        // Read beneath the project folder, as every project file is.
        const auto bytes = state::read_file_beneath(root, entry.path.lexically_relative(root).native());
        auto digest = state::content_digest_hex(bytes ? state::lossy_utf8(*bytes) : std::string());
        if (!digest.ok()) {
            // One failed digest ends the walk and fails the whole call, so a caller never gets a
            // list cut short.
            failure = digest.release_error();
            return files::WalkStep::Stop;
        }
        manifest.items.push_back({*rel, kind, ext, meta->size, meta->mtime, digest.release_value(),
                                  manifest.main_tex.has_value() && *manifest.main_tex == *rel});
        return files::WalkStep::Continue;
    });
    if (failure) return std::move(*failure);
    manifest.project_root = state::path_to_string(root);
    manifest.project_root_name = root_name(root);
    return manifest;
}

common::Result<json> list_project_sync_manifest(const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    std::error_code ec;
    // With `ec` a failed lookup does not throw but counts as not existing. The link itself is
    // examined, not its target.
    if (!path || !fs::exists(fs::symlink_status(*path, ec))) return common::Error{"Invalid PDF path."};
    const auto manifest = TRY(project_sync_manifest(*path));
    return state::tool_result("Manifest has " + std::to_string(manifest.items.size()) + " file(s).", manifest);
}

}  // namespace collab
