/*
 * Brings a set of text and binary files sent by a caller into a project folder and opens the
 * resulting PDF. The input is first sorted into files to write and entries to skip, each skip with
 * its reason; a dry run ends there and only names the conflicts. Otherwise the files about to
 * change are copied to a fresh backup folder, and only when all copies are made does the writing
 * start. Then the main file is compiled, with a placeholder PDF if none exists afterwards. A
 * report of these steps goes into the answer, also when opening the PDF fails.
 */
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "collab/collab.h"
#include "files/files.h"
#include "latex/latex.h"
#include "state/state.h"

namespace collab {

using json = nlohmann::json;

namespace {

constexpr const char* kBackupFolder = ".kestrova-backup";
// The number of folder names tried for one second before make_backup_dir gives up.
constexpr int kMaxBackupSuffix = 1000;

// Gives a text such as "20240305-070809", so that sorting the backup folders by name also sorts
// them by time.
std::string utc_stamp() {
    const std::time_t now = static_cast<std::time_t>(state::now_unix());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

json skipped_json(const std::vector<SkippedEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries) out.push_back({{"relPath", e.rel_path}, {"reason", e.reason}});
    return out;
}

// "main.tex" gives main.pdf, chapters/thesis.tex gives thesis.pdf: the
// engine writes the PDF into the folder itself.
std::string pdf_name_for(const std::string& main_tex) {
    auto name = fs::path(main_tex).filename();
    // "chapters/" has an empty file name and ".." has no usable one; both fall back to main.pdf.
    if (name.empty() || name == "." || name == "..") return "main.pdf";
    name.replace_extension("pdf");
    return name.native();
}

}  // namespace

// Writes nothing itself. A refused entry does not stop the others, so one bad path costs only that
// file.
IncomingSet incoming_files(const fs::path& folder, const json& args) {
    IncomingSet set;
    auto accept = [&](const std::string& rel, const std::vector<std::string>& exts, std::string content) {
        auto resolved = latex::resolve_rel_path(folder, rel, exts, true);
        if (!resolved) {
            set.skipped.push_back({rel, resolved.message()});
            return;
        }
        // Keeps both spellings of the path: the one sent, for messages and reports, and the
        // resolved one, for reading and writing beneath the root.
        set.files.push_back({rel, resolved->rel_path, resolved->target, std::move(content), resolved->root});
    };
    if (const auto* texts = state::arg_object(args, "textFiles")) {
        for (auto it = texts->begin(); it != texts->end(); ++it) {
            if (!it->is_string()) {
                set.skipped.push_back({it.key(), "Not a text."});
                continue;
            }
            accept(it.key(), latex::PROJECT_TEXT_EXTENSIONS, it->get<std::string>());
        }
    }
    if (const auto* assets = state::arg_array(args, "binaryAssets")) {
        for (const auto& asset : *assets) {
            const auto rel = state::arg_string(asset, "relPath");
            const auto data = state::arg_string(asset, "dataB64");
            // An asset that lacks its path or its data is passed over without an entry in the
            // skipped list.
            if (!rel || !data) continue;
            // The canonical form accepts one text per byte string: "TQ==" gives "M", but "TR==" is
            // refused because its spare bits are not zero.
            auto bytes = state::base64_decode(*data, state::Base64Form::Canonical);
            if (!bytes) {
                set.skipped.push_back({*rel, "Invalid base64 payload."});
                continue;
            }
            accept(*rel, files::PROJECT_ASSET_EXTENSIONS, std::move(*bytes));
        }
    }
    return set;
}

// Resumes at `cursor` and leaves it just past the file returned, so repeated calls walk the list
// once. Start with 0; a null pointer means the list is exhausted.
const IncomingFile* first_differing_file(const std::vector<IncomingFile>& files, std::size_t& cursor) {
    while (cursor < files.size()) {
        const auto& file = files[cursor++];
        const auto meta = state::stat_beneath(file.root, file.clean_rel);
        // Where no regular file exists there is nothing to back up, so this is no conflict.
        if (!meta || !meta->regular) continue;
        const auto existing = state::read_file_beneath(file.root, file.clean_rel);
        // A file that cannot be read counts as differing. import_files then tries to copy it, and
        // if it still cannot be read the import ends before anything is overwritten.
        if (!existing || *existing != file.content) return &file;
    }
    return nullptr;
}

common::Result<fs::path> make_backup_dir(const fs::path& folder) {
    const auto root = state::canonical_or_absolute(folder);
    // Only a plain folder: through a link the backups would land wherever
    // it points. Made beneath the folder, so a link swapped in meanwhile is
    // refused as well.
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link and report the folder behind
    // it. When nothing is there yet the call fails and the folder is made below.
    if (::lstat((root / kBackupFolder).c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)))
        return common::Error{std::string(kBackupFolder) + " is not a plain folder."};
    TRY_STATUS(state::make_folder_beneath(root, kBackupFolder));
    const auto stamp = utc_stamp();
    // Two imports in one second must not share a folder, or the second
    // would overwrite the first one's backups.
    for (int n = 1; n <= kMaxBackupSuffix; ++n) {
        // The first try has no suffix and the second ends in "-2"; there is no "-1".
        const auto name = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        auto made = state::make_folder_beneath(root, std::string(kBackupFolder) + "/" + name, true);
        if (made) return root / kBackupFolder / name;
        // EEXIST means the name is taken, so the next one is tried. Any other error would not be
        // cured by a new name and is returned at once.
        if (made.error().code != EEXIST) return made.release_error();
    }
    return common::Error{"No free backup folder name."};
}

namespace {

/// The files of an import that differ from what the folder holds.
std::vector<const IncomingFile*> conflicting_files(const std::vector<IncomingFile>& files) {
    // The pointers lead into `files`, which must stay alive and unchanged in size for as long as
    // they are used.
    std::vector<const IncomingFile*> conflicts;
    std::size_t cursor = 0;
    while (const auto* file = first_differing_file(files, cursor)) conflicts.push_back(file);
    return conflicts;
}

/// What an import did: {folderPath, mainTex, compiledNative, backupDir,
/// backedUpFiles, skippedFiles, failedFiles}, added to the opened PDF's payload.
struct ImportReport {
    std::string folder_path;
    std::string main_tex;
    bool compiled = false;
    std::string backup_dir;  // "" when nothing was backed up
    std::size_t backed_up = 0;
    std::vector<SkippedEntry> skipped;
    // Files that were accepted but could not be written, whereas `skipped` holds entries refused
    // before any writing.
    std::vector<SkippedEntry> failed;
};

// Assigns by key, so `payload` must be an object (or null), and members of the same name are
// replaced.
void add_report(json& payload, const ImportReport& r) {
    payload["folderPath"] = r.folder_path;
    payload["mainTex"] = r.main_tex;
    payload["compiledNative"] = r.compiled;
    payload["backupDir"] = r.backup_dir;
    payload["backedUpFiles"] = r.backed_up;
    payload["skippedFiles"] = skipped_json(r.skipped);
    payload["failedFiles"] = skipped_json(r.failed);
}

/// Backs up the files about to be replaced, writes every incoming file,
/// compiles the main file and, when no PDF came of it, writes the stand-by
/// PDF. The PDF to open is `pdf`.
common::Result<ImportReport> import_files(const fs::path& folder, const std::string& main_tex, IncomingSet incoming,
                                          const fs::path& pdf) {
    // Must come before the writes: afterwards the folder holds the new content and the old files
    // can no longer be told or saved.
    const auto conflicts = conflicting_files(incoming.files);
    ImportReport report;
    if (!conflicts.empty()) {
        auto backup = make_backup_dir(folder);
        if (!backup)
            return common::Error{"Could not back up " + conflicts.front()->rel_path + " before overwriting: " +
                                 backup.message()};
        // Relative, as the copies are written beneath each file's root. The subfolders are kept,
        // so chapters/a.tex lands in .kestrova-backup/20240305-070809/chapters/a.tex and cannot
        // collide with another a.tex.
        const auto backup_rel = std::string(kBackupFolder) + "/" + backup->filename().native();
        for (const auto* c : conflicts) {
            // Within this lambda a failed TRY leaves only the lambda, which lets the code below
            // name the file in the error.
            auto copied = [&]() -> common::Status {
                const auto bytes = TRY(state::read_file_beneath(c->root, c->clean_rel));
                return state::write_file_atomic_beneath(c->root, backup_rel + "/" + c->clean_rel, bytes);
            }();
            if (!copied)
                return common::Error{"Could not back up " + c->rel_path + " before overwriting: " + copied.message()};
        }
        report.backup_dir = state::path_text(*backup);
        report.backed_up = conflicts.size();
    }

    for (const auto& file : incoming.files) {
        // Files the import replaces go through a temporary sibling, so a
        // failed write leaves the old file whole.
        if (auto written = state::write_file_atomic_beneath(file.root, file.clean_rel, file.content); !written)
            report.failed.push_back({file.rel_path, written.message()});
    }

    // The main file need not be part of this import; one already in the folder is compiled as
    // well.
    if (state::is_file(folder / main_tex)) {
        const auto result = latex::compile_project(pdf, "auto", main_tex);
        report.compiled = result.ok && state::is_file(pdf);
    }
    // A PDF from an earlier run is kept when the compile fails. `compiled` is then false, yet that
    // older PDF is the one opened.
    if (!state::is_file(pdf)) {
        // Resolving first gives a folder passed as "." its real name. An empty name or one that is
        // not UTF-8 becomes "Project" in the title.
        const auto leaf = state::canonical_or_absolute(folder).filename().native();
        const auto title = "Cloned Project: " + (state::is_valid_utf8(leaf) && !leaf.empty() ? leaf : "Project");
        (void)files::write_placeholder_pdf(pdf, title);
    }
    report.folder_path = state::path_to_string(folder);
    report.main_tex = main_tex;
    report.skipped = std::move(incoming.skipped);
    return report;
}

}  // namespace

common::Result<json> init_collab_project_folder(state::AppState& app, const json& args) {
    const auto folder = state::resolve_path_arg(state::arg(args, "folderPath"));
    if (!folder) return common::Error{"Missing folderPath"};
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // Turns a path that exists but is no folder into an error, even if the call above reported
    // none.
    if (!ec && !state::is_dir(*folder)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return common::Error{state::os_error_text(ec)};

    auto main_tex = state::trim(state::arg_string_or_empty(args, "mainTex"));
    if (main_tex.empty()) main_tex = "main.tex";
    auto incoming = incoming_files(*folder, args);

    // Returns before any backup, write or compile, using the same conflict test as the real
    // import.
    if (state::arg_bool(args, "dryRun").value_or(false)) {
        json names = json::array();
        for (const auto* c : conflicting_files(incoming.files)) names.push_back(c->rel_path);
        return state::tool_result("Checked target folder.", {{"conflicts", names},
                                                             {"folderPath", state::path_to_string(*folder)},
                                                             {"skippedFiles", skipped_json(incoming.skipped)}});
    }

    const auto pdf = state::canonical_or_absolute(*folder) / pdf_name_for(main_tex);
    const auto report = TRY(import_files(*folder, main_tex, std::move(incoming), pdf));
    auto opened = files::open_pdf_named(app, state::path_text(pdf));
    // The files are already written at this point, so the error carries the report: the caller
    // still learns where the backups are and which files failed.
    if (!opened.ok()) {
        auto error = opened.release_error();
        json data = state::failure_data(error.message, std::move(error.data));
        // add_report needs an object to put its members in.
        if (!data.is_object()) data = json::object();
        add_report(data, report);
        return common::error_with_data(std::move(error.message), std::move(data));
    }
    // A copy, as the summary below is made from the opened PDF's answer without the report
    // members.
    json payload = opened.value();
    add_report(payload, report);
    return state::tool_result(files::open_pdf_summary(opened.value()), std::move(payload));
}

}  // namespace collab
