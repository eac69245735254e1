#include <fcntl.h>
#include <unistd.h>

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

// At most `limit` + 1 bytes, so an oversized file is noticed without
// reading it whole.
common::Result<std::string> read_at_most(const fs::path& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Error{state::os_error_text(errno)};
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return common::Error{state::os_error_text(e)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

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

json read_project_asset(const json& args) {
    auto resolved = resolve_asset(args, false);
    if (!resolved) return state::tool_error(resolved.message());
    const auto& target = resolved->target;

    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    if (ec) return state::tool_error("Failed reading asset.");
    if (size > kMaxAssetBytes) return state::tool_error("Asset too large (>16 MB).");
    auto bytes = read_at_most(target, kMaxAssetBytes);
    if (!bytes) return state::tool_error("Failed reading asset.");
    // The file may have grown since it was measured.
    if (bytes->size() > kMaxAssetBytes) return state::tool_error("Asset too large (>16 MB).");

    const auto& rel = resolved->rel_path;
    return state::tool_result("Read asset " + rel + " (" + std::to_string(bytes->size()) + " bytes).",
                              {{"relPath", rel}, {"size", bytes->size()}, {"dataB64", state::base64_encode(*bytes)}});
}

json write_project_asset(const json& args) {
    auto resolved = resolve_asset(args, true);
    if (!resolved) return state::tool_error(resolved.message());
    const auto data = state::base64_decode(state::arg_string_or_empty(args, "dataB64"), state::Base64Form::Canonical);
    if (!data) return state::tool_error("Invalid base64 payload.");

    // A folder in the way would make the rename fail after the temporary
    // sibling was written; refuse it first so nothing is left behind.
    if (state::is_dir(resolved->target)) return state::tool_error(state::os_error_text(EISDIR));
    // A temporary sibling and a rename: a failed write never leaves a
    // truncated figure or source behind.
    auto written = state::write_file_atomic(resolved->target, *data);
    if (!written) return state::tool_error(written.message());

    const auto& rel = resolved->rel_path;
    return state::tool_result("Wrote asset " + rel + " (" + std::to_string(data->size()) + " bytes).",
                              {{"saved", true}, {"relPath", rel}, {"size", data->size()}});
}

json delete_project_file(const json& args) {
    auto resolved = resolve_asset(args, false);
    if (!resolved) return state::tool_error(resolved.message());
    if (::unlink(resolved->target.c_str()) != 0) return state::tool_error(state::os_error_text(errno));
    const auto& rel = resolved->rel_path;
    return state::tool_result("Deleted " + rel + ".", {{"deleted", true}, {"relPath", rel}});
}

}  // namespace files
