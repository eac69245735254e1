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

constexpr int kScanDepth = 5;
constexpr std::size_t kMaxPdfs = 250;
constexpr std::size_t kMaxTextFiles = 300;
constexpr std::uint64_t kMaxTextFileSize = 5'242'880;
constexpr const char* kTextExtensions[] = {".tex", ".bib", ".sty", ".cls", ".def", ".cfg", ".txt", ".md", ".tikz"};

bool is_text_extension(const std::string& ext) {
    return std::find(std::begin(kTextExtensions), std::end(kTextExtensions), ext) != std::end(kTextExtensions);
}

std::string utf8_name_or_empty(const fs::path& path) {
    const auto name = path.filename().native();
    if (name == "." || name == ".." || !state::is_valid_utf8(name)) return "";
    return name;
}

std::size_t slash_count(const json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return 0;
    const auto& s = it->get_ref<const std::string&>();
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/'));
}

double number_or_zero(const json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool is_main_pdf(const json& entry) {
    const auto it = entry.find("name");
    return it != entry.end() && it->is_string() && state::ascii_lower(it->get<std::string>()) == "main.pdf";
}

/// A folder's default PDF: main.pdf anywhere beats other names, then the
/// shallower one, then the newer one; ties keep the earlier entry.
const json& default_pdf_choice(const json& pdfs) {
    const json* choice = &pdfs[0];
    for (std::size_t i = 1; i < pdfs.size(); ++i) {
        const json& e = pdfs[i];
        const bool em = is_main_pdf(e), cm = is_main_pdf(*choice);
        if (em != cm) {
            if (em) choice = &e;
            continue;
        }
        const auto ed = slash_count(e, "label"), cd = slash_count(*choice, "label");
        if (ed != cd) {
            if (ed < cd) choice = &e;
            continue;
        }
        if (number_or_zero(e, "mtime") > number_or_zero(*choice, "mtime")) choice = &e;
    }
    return *choice;
}

std::optional<std::string> trimmed_text(const json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    auto t = state::trim(it->get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

WorkspaceScan scan_workspace(const fs::path& folder) {
    WorkspaceScan scan;
    const auto root = state::canonical_or_absolute(folder);
    walk_tree(root, {.max_depth = kScanDepth}, [&](const WalkEntry& e) {
        if (e.type != fs::file_type::regular) return WalkStep::Continue;
        const auto ext = state::lowercase_extension(e.path);
        const bool pdf = ext == ".pdf";
        if (!pdf && !is_text_extension(ext)) return WalkStep::Continue;
        if (pdf ? scan.pdfs.size() >= kMaxPdfs : scan.tex_files.size() >= kMaxTextFiles) return WalkStep::Continue;
        const auto abs = state::canonical_or_absolute(e.path);
        auto rel = state::rel_path_within_root(root, abs);
        if (!rel.ok()) return WalkStep::Continue;
        const auto meta = read_file_meta(abs);
        if (!meta) return WalkStep::Continue;
        const auto name = utf8_name_or_empty(abs);
        if (pdf) {
            scan.pdfs.push_back(json{{"path", state::path_text(abs)},
                                     {"name", name},
                                     {"label", rel.value()},
                                     {"size", meta->size},
                                     {"mtime", meta->mtime}});
        } else if (meta->size <= kMaxTextFileSize) {
            scan.tex_files.push_back(json{{"relPath", rel.value()},
                                          {"absPath", state::path_text(abs)},
                                          {"name", name},
                                          {"ext", ext},
                                          {"size", meta->size},
                                          {"mtime", meta->mtime},
                                          {"isMain", state::ascii_lower(name) == "main.tex"}});
        }
        return WalkStep::Continue;
    });

    std::stable_sort(scan.pdfs.begin(), scan.pdfs.end(), [](const json& a, const json& b) {
        return number_or_zero(a, "mtime") > number_or_zero(b, "mtime");
    });
    std::stable_sort(scan.tex_files.begin(), scan.tex_files.end(), [](const json& a, const json& b) {
        const auto da = slash_count(a, "relPath"), db = slash_count(b, "relPath");
        if (da != db) return da < db;
        const bool ma = a["isMain"].get<bool>(), mb = b["isMain"].get<bool>();
        if (ma != mb) return ma;
        const bool ta = a["ext"] == ".tex", tb = b["ext"] == ".tex";
        if (ta != tb) return ta;
        return state::ascii_lower(a["relPath"].get<std::string>()) < state::ascii_lower(b["relPath"].get<std::string>());
    });
    return scan;
}

json open_folder_payload(state::AppState& app, const fs::path& folder, const std::optional<fs::path>& preferred_pdf) {
    const auto canon = state::canonical_or_absolute(folder);
    if (!state::is_dir(canon))
        return json{{"cancelled", false}, {"error", "Folder not found: " + state::path_text(canon)}};
    const auto folder_text = state::path_to_string(canon);
    {
        std::lock_guard lock(app.files_lock);
        auto s = state::load_state(app.data_dir);
        state::push_recent(s, "search_roots", folder_text, 10);
        s["last_workspace_folder"] = folder_text;
        (void)state::write_json_atomic(state::state_file(app.data_dir), s);
    }
    auto scan = scan_workspace(canon);
    app.workspace_folder.set(canon);

    auto folder_name = canon.filename().native();
    if (folder_name.empty() || !state::is_valid_utf8(folder_name)) folder_name = folder_text;
    json payload = {{"cancelled", false},
                    {"folderPath", folder_text},
                    {"folderName", folder_name},
                    {"pdfs", scan.pdfs},
                    {"workspaceTexFiles", scan.tex_files},
                    {"workspaceFolder",
                     {{"path", folder_text}, {"name", folder_name}, {"pdfs", scan.pdfs}, {"texFiles", scan.tex_files}}},
                    {"path", nullptr},
                    {"annotations", json::array()},
                    {"editorPrefs", state::get_editor_prefs(app)}};

    const json* chosen = nullptr;
    if (preferred_pdf && state::is_file(*preferred_pdf)) {
        const auto key = state::ascii_lower(state::path_to_string(*preferred_pdf));
        for (const auto& e : scan.pdfs)
            if (e["path"].is_string() && state::ascii_lower(e["path"].get<std::string>()) == key) {
                chosen = &e;
                break;
            }
    }
    if (!chosen) {
        if (scan.pdfs.empty()) {
            app.current_pdf.set(std::nullopt);
            return payload;
        }
        chosen = &default_pdf_choice(scan.pdfs);
    }
    if (!(*chosen)["path"].is_string()) return payload;
    const auto opened = open_pdf(app, json{{"path", (*chosen)["path"]}});
    if (opened.contains("structuredContent") && opened["structuredContent"].is_object()) {
        const auto& sc = opened["structuredContent"];
        for (const char* key : {"path", "name", "size", "mtime", "annotations", "editorPrefs"})
            if (sc.contains(key)) payload[key] = sc[key];
    }
    return payload;
}

json initial_payload(state::AppState& app) {
    if (const auto target = app.initial_target.get()) {
        if (state::is_dir(*target)) return open_folder_payload(app, *target, std::nullopt);
        if (state::is_file(*target)) {
            const auto r = open_target_file(app, *target);
            if (r.is_object() && r.contains("structuredContent")) return r["structuredContent"];
        }
    }
    std::optional<std::string> folder, preferred;
    {
        std::lock_guard lock(app.files_lock);
        const auto s = state::load_state(app.data_dir);
        folder = trimmed_text(s, "last_workspace_folder");
        preferred = trimmed_text(s, "last_pdf");
    }
    if (folder && state::is_dir(fs::path(*folder))) {
        std::optional<fs::path> pdf;
        if (preferred) pdf = fs::path(*preferred);
        return open_folder_payload(app, fs::path(*folder), pdf);
    }
    const auto r = open_pdf(app, json::object());
    if (r.is_object() && r.contains("structuredContent")) return r["structuredContent"];
    return json{{"path", nullptr}, {"pdfs", json::array()}, {"annotations", json::array()}};
}

json refresh_workspace_folder(state::AppState& app, const json& args) {
    std::string folder;
    if (auto given = state::arg_string(args, "path")) folder = state::trim(*given);
    if (folder.empty()) {
        if (const auto open = app.workspace_folder.get()) folder = open->native();
    }
    // A NUL byte would cut the path short at the system call and scan some other folder.
    if (folder.empty() || folder.find('\0') != std::string::npos || !state::is_dir(fs::path(folder)))
        return state::structured(json{{"error", "No workspace folder opened."}});
    const auto canon = state::canonical_or_absolute(fs::path(folder));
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
        auto s = state::load_state(app.data_dir);
        s.erase("last_workspace_folder");
        s.erase("last_pdf");
        (void)state::write_json_atomic(state::state_file(app.data_dir), s);
    }
    return state::structured(json{{"closed", true}});
}

}  // namespace files
