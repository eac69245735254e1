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

// Read beneath the project folder, as every project file is.
std::optional<std::string> read_utf8(const fs::path& root, const fs::path& file) {
    auto bytes = state::read_file_beneath(root, file.lexically_relative(root).native());
    if (!bytes.ok() || !state::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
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
            if (auto text = read_utf8(root, f)) scan_labels(*text, labels);
        } else if (ext == ".bib" && meta->size <= kMaxScannedBib && bib_read < kMaxBibFilesScanned) {
            ++bib_read;
            if (auto text = read_utf8(root, f)) scan_bib_keys(*text, keys);
        }
    }
    return {first_sorted(labels), first_sorted(keys)};
}

namespace {

/// What read_tex_file answers: {relPath, content, mtime, size, hash} and,
/// when asked, the project's labels and bibliography keys.
struct TexFileText {
    std::string rel_path;
    std::string content;
    double mtime = 0;
    std::uintmax_t size = 0;
    std::optional<ProjectSymbols> symbols;
    std::string hash;  // `state::content_digest_hex` of the content
};

void to_json(json& j, const TexFileText& t) {
    j = json{{"relPath", t.rel_path},
             {"content", t.content},
             {"mtime", t.mtime},
             {"size", t.size},
             {"hash", t.hash}};
    if (t.symbols) {
        j["projectLabels"] = t.symbols->labels;
        j["bibKeys"] = t.symbols->bib_keys;
    }
}

/// Reads a project text file (the main file when `rel` is empty) as UTF-8.
common::Result<TexFileText> read_project_text(const fs::path& path, std::string rel, bool with_symbols) {
    if (rel.empty()) {
        const auto project = find_project_main_tex(path);
        if (!project.main_tex) return common::Error{"No .tex file found in project."};
        auto main_rel =
            state::rel_path_within_root(state::canonical_or_absolute(project.project_dir), *project.main_tex);
        if (!main_rel.ok()) return common::Error{"No .tex file found in project."};
        rel = *main_rel;
    }
    const auto file = TRY(resolve_project_file(path, rel, false));
    auto bytes = TRY(detail::read_bytes(file));
    if (!state::is_valid_utf8(bytes)) return common::Error{"File is not valid UTF-8 text: " + file.rel_path};
    const auto meta = TRY(detail::stat_meta(file));
    auto hash = TRY(state::content_digest_hex(bytes));
    TexFileText text{file.rel_path, std::move(bytes), meta.mtime, meta.size, std::nullopt, std::move(hash)};
    if (with_symbols) text.symbols = collect_project_symbols(file.root);
    return text;
}

/// A write of a project text file as asked.
struct TexFileWrite {
    std::string rel_path;
    std::string content;
    bool create_new = false;  // the file may be new
    bool force = false;       // write over a file changed since `base_hash`
    std::string base_hash;    // the hash of the text the writer started from; "" skips the check
    std::string author;       // "host", "guest", ...
};

/// What write_tex_file answers: {saved: true, relPath, mtime, size, hash}.
struct TexFileSaved {
    std::string rel_path;
    double mtime = 0;
    std::uintmax_t size = 0;
    std::string hash;
};

void to_json(json& j, const TexFileSaved& s) {
    j = json{{"saved", true}, {"relPath", s.rel_path}, {"mtime", s.mtime}, {"size", s.size}, {"hash", s.hash}};
}

/// Writes a project text file after a snapshot of the text it replaces.
common::Result<TexFileSaved> write_project_text(state::AppState& app, const fs::path& path, const TexFileWrite& w) {
    const bool guest = w.author == "guest";
    if (guest) {
        const auto mode = load_share_mode(app, path);
        if (mode != "edit") return common::Error{"Share mode " + mode + " does not allow collaborators to write files."};
    }

    const auto file = TRY(resolve_rel_path(find_project_main_tex(path).project_dir, w.rel_path,
                                           PROJECT_TEXT_EXTENSIONS, w.create_new));
    if (detail::exists(file)) {
        // The bytes as they are, so that a snapshot of a file that is not
        // valid UTF-8 can still be restored unchanged.
        auto read = detail::read_bytes(file);
        const std::string current = read.ok() ? std::move(*read) : std::string();
        const std::string current_hash = TRY(state::content_digest_hex(current));
        if (!w.base_hash.empty() && w.base_hash != current_hash && !w.force)
            return common::error_with_data(
                "File changed on disk since last read.",
                json{{"conflict", true}, {"currentHash", current_hash}, {"relPath", file.rel_path}});
        (void)record_tex_snapshot(app, path, file.rel_path, guest ? 0 : kHostSnapshotInterval, current,
                                  "before_edit", w.author);
    }

    TRY_STATUS(state::write_file_atomic_beneath(file.root, file.rel_path, w.content));
    app.project_saves.record(file.target, w.content);
    // A saved project copy of a style guide flows back into the library and
    // from there into the user's global instruction files for every provider
    // tool, so only the host's own edits may take that road: a collaborator's
    // write ("guest", or "collab" from a shared room) stays in the project.
    if (w.author == "host") styles::write_back_project_copy(app, file.rel_path, w.content);

    const auto meta = TRY(detail::stat_meta(file));
    auto hash = TRY(state::content_digest_hex(w.content));
    return TexFileSaved{file.rel_path, meta.mtime, meta.size, std::move(hash)};
}

}  // namespace

common::Result<json> list_tex_files(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const auto list = list_project_text_files(*path);
    json data = list;
    data["shareMode"] = load_share_mode(app, *path);
    data["pendingProposalsCount"] = detail::count_pending(load_project_proposals(app, *path));
    return state::tool_result("Found " + std::to_string(list.files.size()) + " LaTeX project file(s).",
                              std::move(data));
}

common::Result<json> read_tex_file(state::AppState& /*app*/, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const auto text = TRY(read_project_text(*path, state::arg_string_or_empty(args, "relPath"),
                                            state::arg_bool(args, "includeSymbols") != false));
    return state::tool_result("Read " + text.rel_path + " (" + std::to_string(text.size) + " bytes).", text);
}

common::Result<json> write_tex_file(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const auto content = state::arg_string(args, "content");
    if (!content) return common::Error{"Missing string content."};
    const TexFileWrite w{state::arg_string_or_empty(args, "relPath"), *content,
                         state::arg_bool(args, "createNew") == true, state::arg_bool(args, "force") == true,
                         state::arg_string_or_empty(args, "baseHash"), state::arg_string(args, "author").value_or("host")};
    const auto saved = TRY(write_project_text(app, *path, w));
    return state::tool_result("Saved " + saved.rel_path + " (" + std::to_string(saved.size) + " bytes).", saved);
}

}  // namespace latex
