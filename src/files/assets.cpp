#include <cerrno>

#include "files/projects.h"
#include "latex/latex.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

const std::vector<std::string> PROJECT_ASSET_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".pdf", ".eps", ".svg", ".webp", ".gif", ".bmp",
    ".tex", ".bib", ".sty", ".cls", ".tikz", ".def", ".cfg", ".txt", ".md",
};

namespace {

// Steps shared by the three tools: an existing "path", its project folder,
// and the checked relPath.
common::Result<latex::ResolvedPath> resolve_asset(const json& args, bool allow_missing) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path || !state::path_exists(*path)) return common::Error{"Invalid PDF path."};
    const auto project = latex::find_project_main_tex(*path);
    return latex::resolve_rel_path(project.project_dir, state::arg_string_or_empty(args, "relPath"),
                                   PROJECT_ASSET_EXTENSIONS, allow_missing);
}

}  // namespace

namespace {

/// A project file's bytes, as read_project_asset answers them: {relPath, size, dataB64}.
struct ProjectAsset {
    std::string rel_path;
    std::string bytes;
};

void to_json(json& j, const ProjectAsset& a) {
    j = json{{"relPath", a.rel_path}, {"size", a.bytes.size()}, {"dataB64", state::base64_encode(a.bytes)}};
}

// Read beneath the project folder: a folder on the way swapped for a link
// since the check must not lead the read out of the project.
common::Result<ProjectAsset> read_asset(const latex::ResolvedPath& resolved) {
    const auto meta = state::stat_beneath(resolved.root, resolved.rel_path);
    if (!meta) return common::Error{meta.message() == state::kPathEscapes ? meta.message() : "Failed reading asset."};
    if (meta->size > kMaxAssetBytes) return common::Error{"Asset too large (>16 MB)."};
    auto bytes = state::read_file_beneath(resolved.root, resolved.rel_path, kMaxAssetBytes);
    if (!bytes) return common::Error{bytes.message() == state::kPathEscapes ? bytes.message() : "Failed reading asset."};
    // The file may have grown since it was measured.
    if (bytes->size() > kMaxAssetBytes) return common::Error{"Asset too large (>16 MB)."};
    return ProjectAsset{resolved.rel_path, bytes.release_value()};
}

common::Status write_asset(const latex::ResolvedPath& resolved, std::string_view bytes) {
    // A folder in the way would make the rename fail after the temporary
    // sibling was written; refuse it first so nothing is left behind.
    if (auto meta = state::stat_beneath(resolved.root, resolved.rel_path); meta && meta->directory)
        return common::Error{state::os_error_text(EISDIR)};
    // A temporary sibling and a rename, beneath the project folder: a failed
    // write never leaves a truncated figure or source behind, and never
    // lands outside.
    return state::write_file_atomic_beneath(resolved.root, resolved.rel_path, bytes);
}

}  // namespace

common::Result<json> read_project_asset(const json& args) {
    const auto resolved = TRY(resolve_asset(args, false));
    const auto asset = TRY(read_asset(resolved));
    return state::tool_result("Read asset " + asset.rel_path + " (" + std::to_string(asset.bytes.size()) + " bytes).",
                              asset);
}

common::Result<json> write_project_asset(const json& args) {
    const auto resolved = TRY(resolve_asset(args, true));
    const auto data =
        state::base64_decode(state::arg_string_or_empty(args, "dataB64"), state::Base64Form::Canonical);
    if (!data) return common::Error{"Invalid base64 payload."};
    TRY_STATUS(write_asset(resolved, *data));
    const auto& rel = resolved.rel_path;
    return state::tool_result("Wrote asset " + rel + " (" + std::to_string(data->size()) + " bytes).",
                              {{"saved", true}, {"relPath", rel}, {"size", data->size()}});
}

common::Result<json> delete_project_file(const json& args) {
    const auto resolved = TRY(resolve_asset(args, false));
    TRY_STATUS(state::remove_file_beneath(resolved.root, resolved.rel_path));
    const auto& rel = resolved.rel_path;
    return state::tool_result("Deleted " + rel + ".", {{"deleted", true}, {"relPath", rel}});
}

}  // namespace files
