// The project folder and main .tex file of a path, the project walk, the
// project's text files and the project-relative path check.

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

const std::vector<std::string> PROJECT_TEXT_EXTENSIONS = {".tex", ".bib", ".sty", ".cls", ".tikz",
                                                          ".def", ".cfg", ".txt", ".md"};

namespace {

constexpr std::size_t kDocumentclassWindow = 4000;    // characters searched for \documentclass
constexpr std::uintmax_t kMaxListedSize = 5 * 1024 * 1024;

void walk_folder(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        // The entry's type as the folder listing gave it, so no file is
        // stat'ed; links are neither followed nor reported.
        std::error_code sec;
        if (it->is_symlink(sec) || sec) continue;
        const bool folder = it->is_directory(sec);
        if (sec) continue;
        if (folder) {
            if (!is_skipped_dir_name(state::lossy_utf8(entry.filename().native()))) walk_folder(entry, out);
        } else if (it->is_regular_file(sec) && !sec && !state::is_write_temporary(entry.filename().native())) {
            out.push_back(entry);
        }
    }
}

// The stem of a file or folder name: ".." is its own, a name without a dot
// or whose only dot leads (.latexmkrc) is its own, else the part before the
// last dot. Empty when it is not valid UTF-8.
std::string name_stem(const fs::path& p) {
    const std::string name = p.filename().native();
    std::string stem = name;
    if (name != "..") {
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
    }
    return state::is_valid_utf8(stem) ? stem : std::string();
}

bool stem_matches(const fs::path& file, const std::string& wanted_lower) {
    const auto stem = name_stem(file);
    return !stem.empty() && state::ascii_lower(stem) == wanted_lower;
}

bool declares_documentclass(const fs::path& file) {
    auto bytes = state::read_file(file);
    if (!bytes.ok() || !state::is_valid_utf8(*bytes)) return false;
    return state::utf8_prefix(*bytes, kDocumentclassWindow).find("\\documentclass") != std::string::npos;
}

fs::path pick_main(const std::vector<fs::path>& pool, const std::string& input_stem) {
    if (!input_stem.empty()) {
        const auto wanted = state::ascii_lower(input_stem);
        for (const auto& f : pool)
            if (stem_matches(f, wanted)) return f;
    }
    for (const auto& f : pool)
        if (stem_matches(f, "main")) return f;
    for (const auto& f : pool)
        if (declares_documentclass(f)) return f;
    return *std::min_element(pool.begin(), pool.end());
}

// Canonical form of the longest existing prefix, the rest joined lexically.
// Containment must be judged on this, not on the joined text: a symbolic
// link to a folder outside the project can sit anywhere above a file that
// does not exist yet.
fs::path anchored(const fs::path& p) {
    std::error_code ec;
    auto w = fs::weakly_canonical(p, ec);
    if (ec) return state::absolutize_path(p);
    return w;
}

}  // namespace

bool is_skipped_dir_name(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {"venv",        "dist",        "target",
                                                                 "dist-web",    "__pycache__", "node_modules"};
    if (!name.empty() && name.front() == '.') return true;
    return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::vector<fs::path> walk_project_files(const fs::path& root) {
    std::vector<fs::path> out;
    walk_folder(root, out);
    return out;
}

TexProjectRoot find_project_main_tex(const fs::path& path) {
    const fs::path p = state::canonical_or_absolute(path);
    TexProjectRoot result;
    if (state::is_dir(p)) result.project_dir = p;
    else if (p.has_parent_path() && p.parent_path() != p) result.project_dir = p.parent_path();
    else result.project_dir = ".";
    const auto& root = result.project_dir;

    // The candidates are canonical; so must be the folder they are compared
    // with, which for a path that does not exist yet (a PDF not built) may
    // still be named through a link. Below the root the walk never passes
    // through a link, so a file's canonical path is the canonical root
    // joined with its path below the root.
    const fs::path canonical_root = state::canonical_or_absolute(root);
    std::vector<fs::path> candidates;
    for (const auto& f : walk_project_files(root))
        if (state::lowercase_extension(f) == ".tex") candidates.push_back(canonical_root / f.lexically_relative(root));
    if (candidates.empty()) return result;
    std::vector<fs::path> pool;
    for (const auto& c : candidates)
        if (c.parent_path() == canonical_root) pool.push_back(c);
    if (pool.empty()) pool = candidates;

    result.main_tex = pick_main(pool, name_stem(p));
    return result;
}

void to_json(nlohmann::json& j, const ProjectFileEntry& e) {
    j = nlohmann::json{{"relPath", e.rel_path}, {"name", e.name},   {"ext", e.ext},
                       {"size", e.size},        {"mtime", e.mtime}, {"isMain", e.is_main}};
}

void to_json(nlohmann::json& j, const ProjectFileList& list) {
    j = nlohmann::json{{"projectRoot", list.project_root},
                       {"projectRootName", list.project_root_name},
                       {"mainTex", list.main_tex ? nlohmann::json(*list.main_tex) : nlohmann::json(nullptr)},
                       {"hasTex", list.has_tex},
                       {"files", list.files}};
}

bool project_file_order(const ProjectFileEntry& a, const ProjectFileEntry& b) {
    if (a.is_main != b.is_main) return a.is_main;
    const bool a_tex = a.ext == ".tex", b_tex = b.ext == ".tex";
    if (a_tex != b_tex) return a_tex;
    // Byte order with unsigned bytes, as std::string compares.
    return state::ascii_lower(a.rel_path) < state::ascii_lower(b.rel_path);
}

ProjectFileList list_project_text_files(const fs::path& path) {
    const auto project = find_project_main_tex(path);
    const fs::path root = state::canonical_or_absolute(project.project_dir);

    ProjectFileList list;
    if (project.main_tex) {
        auto rel = state::rel_path_within_root(root, *project.main_tex);
        if (rel.ok()) list.main_tex = *rel;
    }
    for (const auto& f : walk_project_files(root)) {
        const auto ext = state::lowercase_extension(f);
        if (std::find(PROJECT_TEXT_EXTENSIONS.begin(), PROJECT_TEXT_EXTENSIONS.end(), ext) ==
            PROJECT_TEXT_EXTENSIONS.end())
            continue;
        const auto meta = detail::lstat_meta(f);
        if (!meta || meta->size > kMaxListedSize) continue;
        // The walk starts at the canonical root and enters no link: the path is canonical already.
        auto rel = state::rel_path_within_root(root, f);
        if (!rel.ok()) continue;
        const bool is_main = list.main_tex.has_value() && *list.main_tex == *rel;
        list.files.push_back({*rel, state::lossy_utf8(f.filename().native()), ext, meta->size, meta->mtime, is_main});
    }
    if (list.files.size() > 1) {
        // The order of `project_file_order`, with each lower-cased key made once.
        struct Keyed {
            std::string key;
            ProjectFileEntry entry;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(list.files.size());
        for (auto& e : list.files) keyed.push_back({state::ascii_lower(e.rel_path), std::move(e)});
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.entry.is_main != b.entry.is_main) return a.entry.is_main;
            const bool a_tex = a.entry.ext == ".tex", b_tex = b.entry.ext == ".tex";
            if (a_tex != b_tex) return a_tex;
            return a.key < b.key;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) list.files[i] = std::move(keyed[i].entry);
    }

    list.has_tex = std::any_of(list.files.begin(), list.files.end(),
                               [](const ProjectFileEntry& e) { return e.ext == ".tex"; });
    const std::string root_name = root.filename().native();
    list.project_root = state::path_to_string(root);
    list.project_root_name = state::is_valid_utf8(root_name) ? root_name : std::string();
    return list;
}

common::Result<ResolvedPath> resolve_rel_path(const fs::path& root, std::string_view rel_path,
                                              const std::vector<std::string>& allowed_extensions,
                                              bool allow_missing) {
    std::string text(rel_path);
    std::replace(text.begin(), text.end(), '\\', '/');
    text = state::trim(text);
    text.erase(0, text.find_first_not_of('/'));
    if (text.empty() || text == ".") return common::Error{"Missing relPath."};

    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        const auto segment = std::string_view(text).substr(start, slash == std::string::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return common::Error{"Invalid relative path."};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (text.find('\0') != std::string::npos) return common::Error{"Invalid relative path."};

    const fs::path r = anchored(state::canonical_or_absolute(root));
    const fs::path full = anchored(r / text);
    auto rel = state::rel_path_within_root(r, full);
    if (!rel.ok()) return rel.error();

    const auto ext = state::lowercase_extension(full);
    if (std::find(allowed_extensions.begin(), allowed_extensions.end(), ext) == allowed_extensions.end())
        return common::Error{"Unsupported file type: " + ext};
    if (!allow_missing && !state::is_file(full)) return common::Error{"File not found: " + *rel};
    return ResolvedPath{r, full, *rel};
}

common::Result<ResolvedPath> resolve_project_file(const fs::path& path, std::string_view rel_path,
                                                  bool allow_missing) {
    return resolve_rel_path(find_project_main_tex(path).project_dir, rel_path, PROJECT_TEXT_EXTENSIONS,
                            allow_missing);
}

}  // namespace latex
