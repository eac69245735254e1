// The tools that list, read and write a project's text files, and the
// label and bibliography-key scan that read_tex_file adds for completion.

#include <algorithm>
#include <set>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"
#include "styles/styles.h"

namespace latex {

namespace {

using nlohmann::json;

constexpr std::uintmax_t kMaxScannedTex = 1024 * 1024;
constexpr std::uintmax_t kMaxScannedBib = 2 * 1024 * 1024;
constexpr int kMaxTexFilesScanned = 60;
constexpr int kMaxBibFilesScanned = 30;
constexpr std::size_t kMaxSymbols = 600;
constexpr double kHostSnapshotInterval = 45;

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        len = std::min(len, text.size() - i);
        if (state::trim(text.substr(i, len)).empty()) return true;
        i += len;
    }
    return false;
}

// The trimmed text when it is a usable symbol name.
std::optional<std::string> symbol_name(std::string_view raw) {
    auto name = state::trim(raw);
    if (name.empty() || has_white_space(name)) return std::nullopt;
    return name;
}

void scan_labels(std::string_view text, std::set<std::string>& labels) {
    static constexpr std::string_view kLabel = "\\label{";
    for (auto at = text.find(kLabel); at != std::string_view::npos; at = text.find(kLabel, at + 1)) {
        const auto start = at + kLabel.size();
        const auto close = text.find('}', start);
        if (close == std::string_view::npos) break;
        if (auto name = symbol_name(text.substr(start, close - start))) labels.insert(std::move(*name));
    }
}

void scan_bib_keys(std::string_view text, std::set<std::string>& keys) {
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        auto line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        auto line = text.substr(line_start, line_end - line_start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto body = state::trim(line);
        if (!body.empty() && body.front() == '@') {
            const auto brace = body.find('{');
            const auto comma = brace == std::string::npos ? std::string::npos : body.find(',', brace + 1);
            if (comma != std::string::npos) {
                if (auto key = symbol_name(std::string_view(body).substr(brace + 1, comma - brace - 1)))
                    keys.insert(std::move(*key));
            }
        }
        line_start = line_end + 1;
    }
}

std::vector<std::string> first_sorted(const std::set<std::string>& names) {
    std::vector<std::string> out(names.begin(), names.end());
    if (out.size() > kMaxSymbols) out.resize(kMaxSymbols);
    return out;
}

std::optional<std::string> read_utf8(const fs::path& file) {
    auto bytes = state::read_file(file);
    if (!bytes.ok() || !state::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

json with_share_and_proposals(state::AppState& app, const fs::path& path, json data) {
    data["shareMode"] = load_share_mode(app, path);
    data["pendingProposalsCount"] = detail::count_pending(load_project_proposals(app, path));
    return data;
}

}  // namespace

ProjectSymbols collect_project_symbols(const fs::path& root) {
    std::set<std::string> labels, keys;
    int tex_read = 0, bib_read = 0;
    for (const auto& f : walk_project_files(root)) {
        const auto ext = state::lowercase_extension(f);
        if (ext != ".tex" && ext != ".bib") continue;
        const auto meta = detail::lstat_meta(f);
        if (!meta) continue;
        if (ext == ".tex" && meta->size <= kMaxScannedTex && tex_read < kMaxTexFilesScanned) {
            ++tex_read;
            if (auto text = read_utf8(f)) scan_labels(*text, labels);
        } else if (ext == ".bib" && meta->size <= kMaxScannedBib && bib_read < kMaxBibFilesScanned) {
            ++bib_read;
            if (auto text = read_utf8(f)) scan_bib_keys(*text, keys);
        }
    }
    return {first_sorted(labels), first_sorted(keys)};
}

json list_tex_files(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return state::tool_error(detail::kInvalidPath);
    json list = with_share_and_proposals(app, *path, list_project_text_files(*path));
    const auto count = list["files"].size();
    return state::tool_result("Found " + std::to_string(count) + " LaTeX project file(s).", std::move(list));
}

json read_tex_file(state::AppState& /*app*/, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return state::tool_error(detail::kInvalidPath);

    std::string rel = state::arg_string_or_empty(args, "relPath");
    if (rel.empty()) {
        const auto project = find_project_main_tex(*path);
        if (!project.main_tex) return state::tool_error("No .tex file found in project.");
        auto main_rel =
            state::rel_path_within_root(state::canonical_or_absolute(project.project_dir), *project.main_tex);
        if (!main_rel.ok()) return state::tool_error("No .tex file found in project.");
        rel = *main_rel;
    }
    auto file = resolve_project_file(*path, rel, false);
    if (!file.ok()) return state::tool_error(file.message());

    auto bytes = state::read_file(file->target);
    if (!bytes.ok()) return state::tool_error(bytes.message());
    if (!state::is_valid_utf8(*bytes)) return state::tool_error("File is not valid UTF-8 text: " + file->rel_path);
    auto meta = detail::stat_meta(file->target);
    if (!meta.ok()) return state::tool_error(meta.message());

    json data = {{"relPath", file->rel_path},
                 {"content", *bytes},
                 {"mtime", meta->mtime},
                 {"size", meta->size},
                 {"hash", state::content_digest_hex(*bytes)}};
    if (state::arg_bool(args, "includeSymbols") != false) {
        auto symbols = collect_project_symbols(file->root);
        data["projectLabels"] = std::move(symbols.labels);
        data["bibKeys"] = std::move(symbols.bib_keys);
    }
    return state::tool_result("Read " + file->rel_path + " (" + std::to_string(meta->size) + " bytes).",
                              std::move(data));
}

json write_tex_file(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return state::tool_error(detail::kInvalidPath);
    const auto content = state::arg_string(args, "content");
    if (!content) return state::tool_error("Missing string content.");
    const bool create_new = state::arg_bool(args, "createNew") == true;
    const bool force = state::arg_bool(args, "force") == true;
    const std::string base_hash = state::arg_string_or_empty(args, "baseHash");
    const std::string author = state::arg_string(args, "author").value_or("host");
    const bool guest = author == "guest";

    if (guest) {
        const auto mode = load_share_mode(app, *path);
        if (mode != "edit")
            return state::tool_error("Share mode " + mode + " does not allow collaborators to write files.");
    }

    auto file = resolve_rel_path(find_project_main_tex(*path).project_dir, state::arg_string_or_empty(args, "relPath"),
                                 PROJECT_TEXT_EXTENSIONS, create_new);
    if (!file.ok()) return state::tool_error(file.message());

    if (state::path_exists(file->target)) {
        // The bytes as they are, so that a snapshot of a file that is not
        // valid UTF-8 can still be restored unchanged.
        auto read = state::read_file(file->target);
        const std::string current = read.ok() ? std::move(*read) : std::string();
        const std::string current_hash = state::content_digest_hex(current);
        if (!base_hash.empty() && base_hash != current_hash && !force)
            return state::tool_error("File changed on disk since last read.",
                                     json{{"conflict", true}, {"currentHash", current_hash}, {"relPath", file->rel_path}});
        (void)record_tex_snapshot(app, *path, file->rel_path, guest ? 0 : kHostSnapshotInterval, current,
                                  "before_edit", author);
    }

    auto written = state::write_file_atomic(file->target, *content);
    if (!written.ok()) return state::tool_error(written.message());
    // A saved project copy of a style guide flows back into the library and
    // from there into the user's global instruction files for every provider
    // tool, so only the host's own edits may take that road: a collaborator's
    // write ("guest", or "collab" from a shared room) stays in the project.
    if (author == "host") styles::write_back_project_copy(app, file->rel_path, *content);

    auto meta = detail::stat_meta(file->target);
    if (!meta.ok()) return state::tool_error(meta.message());
    return state::tool_result("Saved " + file->rel_path + " (" + std::to_string(meta->size) + " bytes).",
                              {{"saved", true},
                               {"relPath", file->rel_path},
                               {"mtime", meta->mtime},
                               {"size", meta->size},
                               {"hash", state::content_digest_hex(*content)}});
}

}  // namespace latex
