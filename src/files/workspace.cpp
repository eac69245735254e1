/*
 * Lists the PDFs and text sources of a folder, makes that folder the open workspace, and builds
 * the JSON the page shows for it. Opening and refreshing share one scan, but only opening records
 * the folder, sets the shared state in AppState and tries to open a PDF. The start payload goes
 * through the same opening path when it has a folder to show. Reads and rewrites of the state
 * record happen under files_lock, which is released before the folder is scanned or a PDF opened.
 */
#include "files/workspace.h"

#include <algorithm>
#include <mutex>

#include "files/open_tex.h"
#include "files/pdfs.h"
#include "files/walk.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

namespace {

// The root's own entries have depth 1, so a/b/c/d/x.tex (depth 5) is still listed, while a file
// one folder further down is not.
constexpr int kScanDepth = 5;
constexpr std::size_t kMaxPdfs = 250;
constexpr std::size_t kMaxTextFiles = 300;
constexpr std::uint64_t kMaxTextFileSize = 5'242'880;
constexpr const char* kTextExtensions[] = {".tex", ".bib", ".sty", ".cls", ".def", ".cfg", ".txt", ".md", ".tikz"};

// The comparison is exact, so the caller must pass the extension in lower case and with its dot.
bool is_text_extension(const std::string& ext) {
    return std::find(std::begin(kTextExtensions), std::end(kTextExtensions), ext) != std::end(kTextExtensions);
}

// The name goes into JSON, and nlohmann::json throws when it dumps invalid UTF-8, so such a name
// becomes empty. The root folder "/" has no filename and gives an empty name too.
std::string utf8_name_or_empty(const fs::path& path) {
    const auto name = path.filename().native();
    if (name == "." || name == ".." || !state::is_valid_utf8(name)) return "";
    return name;
}

std::size_t slash_count(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')); }

bool is_main_pdf(const PdfListEntry& entry) { return state::ascii_lower(entry.name) == "main.pdf"; }

/// A folder's default PDF: main.pdf anywhere beats other names, then the
/// shallower one, then the newer one; ties keep the earlier entry.
const PdfListEntry& default_pdf_choice(const std::vector<PdfListEntry>& pdfs) {
    // The list must not be empty. The result refers into the caller's vector and is valid only
    // while that vector is unchanged.
    const PdfListEntry* choice = &pdfs[0];
    for (std::size_t i = 1; i < pdfs.size(); ++i) {
        const PdfListEntry& e = pdfs[i];
        const bool em = is_main_pdf(e), cm = is_main_pdf(*choice);
        // The name decides before depth and time: sub/main.pdf beats a newer paper.pdf at the top.
        if (em != cm) {
            if (em) choice = &e;
            continue;
        }
        // For scanned entries the label is the path relative to the folder, so its slashes give
        // the depth: paper.pdf has 0, out/paper.pdf has 1.
        const auto ed = slash_count(e.label), cd = slash_count(choice->label);
        if (ed != cd) {
            if (ed < cd) choice = &e;
            continue;
        }
        if (e.mtime > choice->mtime) choice = &e;
    }
    return *choice;
}

// A missing key, a value that is not a string and blank text all give nullopt, so callers treat
// them alike as not recorded.
std::optional<std::string> trimmed_text(const json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    auto t = state::trim(it->get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
}

/// The payload of a start that could not open its target.
json failure_payload(const common::Error& error) { return state::failure_data(error.message, error.data); }

}  // namespace

void to_json(json& j, const WorkspaceTexFile& f) {
    j = json{{"relPath", f.rel_path}, {"absPath", f.abs_path}, {"name", f.name},      {"ext", f.ext},
             {"size", f.size},        {"mtime", f.mtime},      {"isMain", f.is_main}};
}

WorkspaceScan scan_workspace(const fs::path& folder) {
    WorkspaceScan scan;
    const auto root = state::canonical_or_absolute(folder);
    walk_tree(root, {.max_depth = kScanDepth}, [&](const WalkEntry& e) {
        // For a folder, Continue lets the walk enter it. A symbolic link has its own type and is
        // left out here, even when it points to a PDF.
        if (e.type != fs::file_type::regular) return WalkStep::Continue;
        const auto ext = state::lowercase_extension(e.path);
        const bool pdf = ext == ".pdf";
        if (!pdf && !is_text_extension(ext)) return WalkStep::Continue;
        // A full list skips the entry instead of stopping the walk, because the other list may
        // still have room. The limits apply in walk order, before the sorting below.
        if (pdf ? scan.pdfs.size() >= kMaxPdfs : scan.tex_files.size() >= kMaxTextFiles) return WalkStep::Continue;
        const auto abs = state::canonical_or_absolute(e.path);
        auto rel = state::rel_path_within_root(root, abs);
        if (!rel.ok()) return WalkStep::Continue;
        const auto meta = read_file_meta(abs);
        if (!meta) return WalkStep::Continue;
        const auto name = utf8_name_or_empty(abs);
        // The size limit holds for text files only. One that is too large is dropped without using
        // up a place in its list.
        if (pdf) {
            scan.pdfs.push_back({state::path_text(abs), name, meta->size, meta->mtime, rel.value()});
        } else if (meta->size <= kMaxTextFileSize) {
            scan.tex_files.push_back({rel.value(), state::path_text(abs), name, ext, meta->size, meta->mtime,
                                      state::ascii_lower(name) == "main.tex"});
        }
        return WalkStep::Continue;
    });

    std::stable_sort(scan.pdfs.begin(), scan.pdfs.end(),
                     [](const PdfListEntry& a, const PdfListEntry& b) { return a.mtime > b.mtime; });
    // Depth is compared before the main file: intro.tex, main.tex, refs.bib and sub/main.tex come
    // out as main.tex, intro.tex, refs.bib, sub/main.tex.
    std::stable_sort(scan.tex_files.begin(), scan.tex_files.end(), [](const WorkspaceTexFile& a, const WorkspaceTexFile& b) {
        const auto da = slash_count(a.rel_path), db = slash_count(b.rel_path);
        if (da != db) return da < db;
        if (a.is_main != b.is_main) return a.is_main;
        const bool ta = a.ext == ".tex", tb = b.ext == ".tex";
        if (ta != tb) return ta;
        return state::ascii_lower(a.rel_path) < state::ascii_lower(b.rel_path);
    });
    return scan;
}

void to_json(json& j, const WorkspacePayload& w) {
    // Both lists appear twice, at the top level and inside workspaceFolder. The null path and
    // empty annotations stand when no PDF was opened.
    j = json{{"cancelled", false},
             {"folderPath", w.folder_path},
             {"folderName", w.folder_name},
             {"pdfs", w.scan.pdfs},
             {"workspaceTexFiles", w.scan.tex_files},
             {"workspaceFolder",
              {{"path", w.folder_path}, {"name", w.folder_name}, {"pdfs", w.scan.pdfs}, {"texFiles", w.scan.tex_files}}},
             {"path", nullptr},
             {"annotations", json::array()},
             {"editorPrefs", w.editor_prefs}};
    if (w.opened) {
        // Indexing a const json needs the key to exist, so the JSON of the opened PDF must hold
        // all six keys. Its editorPrefs replace the ones set above.
        const json opened = *w.opened;
        for (const char* key : {"path", "name", "size", "mtime", "annotations", "editorPrefs"}) j[key] = opened[key];
    }
}

json folder_failure(const common::Error& error) { return json{{"cancelled", false}, {"error", error.message}}; }

common::Result<WorkspacePayload> open_folder_payload(state::AppState& app, const fs::path& folder,
                                                     const std::optional<fs::path>& preferred_pdf) {
    const auto canon = state::canonical_or_absolute(folder);
    // This check precedes every change, so a missing folder leaves the record, the open workspace
    // and the current PDF as they were.
    if (!state::is_dir(canon)) return common::Error{"Folder not found: " + state::path_text(canon)};
    const auto folder_text = state::path_to_string(canon);
    {
        // The lock covers both load and write, so a change made by another holder of it in between
        // cannot be lost.
        std::lock_guard lock(app.files_lock);
        auto s = state::load_state(app.data_dir, state::DocumentRead::ForRewrite);
        state::push_recent(s, "search_roots", folder_text, 10);
        s["last_workspace_folder"] = folder_text;
        state::write_state_record(app.data_dir, s, "the opened folder");
    }
    WorkspacePayload payload;
    payload.scan = scan_workspace(canon);
    app.workspace_folder.set(canon);

    auto folder_name = canon.filename().native();
    // The folder "/" has an empty filename, so its whole path serves as the name.
    if (folder_name.empty() || !state::is_valid_utf8(folder_name)) folder_name = folder_text;
    payload.folder_path = folder_text;
    payload.folder_name = folder_name;
    payload.editor_prefs = state::get_editor_prefs(app);

    // Points into payload.scan.pdfs, which must not change before the PDF is opened.
    const PdfListEntry* chosen = nullptr;
    if (preferred_pdf && state::is_file(*preferred_pdf)) {
        // Only scanned entries can match, ignoring ASCII case. A preferred PDF outside the folder,
        // too deep or beyond the list limit falls through to the default choice.
        const auto key = state::ascii_lower(state::path_to_string(*preferred_pdf));
        for (const auto& e : payload.scan.pdfs)
            if (state::ascii_lower(e.path) == key) {
                chosen = &e;
                break;
            }
    }
    if (!chosen) {
        if (payload.scan.pdfs.empty()) {
            // Without this, the PDF of the previously open folder would stay current.
            app.current_pdf.set(std::nullopt);
            return payload;
        }
        chosen = &default_pdf_choice(payload.scan.pdfs);
    }
    // A PDF that cannot be opened leaves the folder open without one.
    if (auto opened = open_pdf_named(app, chosen->path); opened.ok()) payload.opened = opened.release_value();
    return payload;
}

common::Result<WorkspacePayload> open_named_folder(state::AppState& app, std::string_view folder_text) {
    const auto folder = state::resolve_path_arg(json(std::string(folder_text)));
    if (!folder || !state::is_dir(*folder))
        return common::Error{"Folder not found: " + state::lossy_utf8(state::trim(folder_text))};
    return open_folder_payload(app, *folder, std::nullopt);
}

json initial_payload(state::AppState& app) {
    // A target that is neither a folder nor a file falls through to the recorded folder, whereas
    // one that exists but fails to open returns its error.
    if (const auto target = app.initial_target.get()) {
        if (state::is_dir(*target)) {
            auto opened = open_folder_payload(app, *target, std::nullopt);
            return opened.ok() ? json(opened.value()) : folder_failure(opened.error());
        }
        if (state::is_file(*target)) {
            auto opened = open_target_file(app, *target);
            return opened.ok() ? json(opened.value()) : failure_payload(opened.error());
        }
    }
    std::optional<std::string> folder, preferred;
    {
        // Both values are copied out in this block because open_folder_payload takes files_lock
        // itself and must be called after its release.
        std::lock_guard lock(app.files_lock);
        const auto s = state::load_state(app.data_dir);
        folder = trimmed_text(s, "last_workspace_folder");
        preferred = trimmed_text(s, "last_pdf");
    }
    // A recorded folder that has since been removed is passed over in favour of the default PDF.
    if (folder && state::is_dir(fs::path(*folder))) {
        std::optional<fs::path> pdf;
        if (preferred) pdf = fs::path(*preferred);
        auto opened = open_folder_payload(app, fs::path(*folder), pdf);
        return opened.ok() ? json(opened.value()) : folder_failure(opened.error());
    }
    auto opened = open_default_pdf(app, std::nullopt);
    return opened.ok() ? json(opened.value()) : failure_payload(opened.error());
}

json refresh_workspace_folder(state::AppState& app, const json& args) {
    std::string folder;
    if (auto given = state::arg_string(args, "path")) folder = state::trim(*given);
    // A missing or blank path means the open workspace folder.
    if (folder.empty()) {
        if (const auto open = app.workspace_folder.get()) folder = open->native();
    }
    // A NUL byte would cut the path short at the system call and scan some other folder.
    if (folder.empty() || folder.find('\0') != std::string::npos || !state::is_dir(fs::path(folder)))
        return state::structured(json{{"error", "No workspace folder opened."}});
    const auto canon = state::canonical_or_absolute(fs::path(folder));
    // Only rescans: even with another path given, the open workspace, the current PDF and the
    // state record stay unchanged.
    auto scan = scan_workspace(canon);
    return state::structured(json{{"folderPath", state::path_to_string(canon)},
                                  {"folderName", utf8_name_or_empty(canon)},
                                  {"pdfs", std::move(scan.pdfs)},
                                  {"workspaceTexFiles", std::move(scan.tex_files)}});
}

json close_local_folder(state::AppState& app) {
    app.workspace_folder.set(std::nullopt);
    app.current_pdf.set(std::nullopt);
    {
        std::lock_guard lock(app.files_lock);
        auto s = state::load_state(app.data_dir, state::DocumentRead::ForRewrite);
        // With both keys gone, the next start without a usable target goes to open_default_pdf
        // instead of reopening this folder.
        s.erase("last_workspace_folder");
        s.erase("last_pdf");
        state::write_state_record(app.data_dir, s, "the closed folder");
    }
    return state::structured(json{{"closed", true}});
}

}  // namespace files
