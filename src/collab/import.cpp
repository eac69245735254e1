#include <ctime>

#include "collab/collab.h"
#include "files/pdfs.h"
#include "files/projects.h"
#include "latex/latex.h"
#include "state/state.h"

namespace collab {

using json = nlohmann::json;

namespace {

constexpr const char* kBackupFolder = ".kestrova-backup";
constexpr int kMaxBackupSuffix = 1000;

std::string utc_stamp() {
    const std::time_t now = static_cast<std::time_t>(state::now_unix());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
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
    if (name.empty() || name == "." || name == "..") return "main.pdf";
    name.replace_extension("pdf");
    return name.native();
}

}  // namespace

IncomingSet incoming_files(const fs::path& folder, const json& args) {
    IncomingSet set;
    auto accept = [&](const std::string& rel, const std::vector<std::string>& exts, std::string content) {
        auto resolved = latex::resolve_rel_path(folder, rel, exts, true);
        if (!resolved) {
            set.skipped.push_back({rel, resolved.message()});
            return;
        }
        set.files.push_back({rel, resolved->rel_path, resolved->target, std::move(content)});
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
            if (!rel || !data) continue;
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

const IncomingFile* first_differing_file(const std::vector<IncomingFile>& files, std::size_t& cursor) {
    while (cursor < files.size()) {
        const auto& file = files[cursor++];
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(file.target, ec))) continue;
        const auto existing = state::read_file(file.target);
        if (!existing || *existing != file.content) return &file;
    }
    return nullptr;
}

common::Result<fs::path> make_backup_dir(const fs::path& folder) {
    const auto base = folder / kBackupFolder;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return common::Error{state::os_error_text(ec)};
    const auto stamp = utc_stamp();
    // Two imports in one second must not share a folder, or the second
    // would overwrite the first one's backups.
    for (int n = 1; n <= kMaxBackupSuffix; ++n) {
        const auto dir = base / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) return common::Error{state::os_error_text(ec)};
    }
    return common::Error{"No free backup folder name."};
}

json init_collab_project_folder(state::AppState& app, const json& args) {
    const auto folder = state::resolve_path_arg(state::arg(args, "folderPath"));
    if (!folder) return state::tool_error("Missing folderPath");
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (!ec && !state::is_dir(*folder)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return state::tool_error(state::os_error_text(ec));

    auto main_tex = state::trim(state::arg_string_or_empty(args, "mainTex"));
    if (main_tex.empty()) main_tex = "main.tex";

    auto incoming = incoming_files(*folder, args);
    std::vector<const IncomingFile*> conflicts;
    std::size_t cursor = 0;
    while (const auto* file = first_differing_file(incoming.files, cursor)) conflicts.push_back(file);

    if (state::arg_bool(args, "dryRun").value_or(false)) {
        json names = json::array();
        for (const auto* c : conflicts) names.push_back(c->rel_path);
        return state::tool_result("Checked target folder.", {{"conflicts", names},
                                                             {"folderPath", state::path_to_string(*folder)},
                                                             {"skippedFiles", skipped_json(incoming.skipped)}});
    }

    std::string backup_text;
    if (!conflicts.empty()) {
        auto backup = make_backup_dir(*folder);
        if (!backup) return state::tool_error("Could not back up " + conflicts.front()->rel_path +
                                              " before overwriting: " + backup.message());
        for (const auto* c : conflicts) {
            const auto dest = *backup / c->clean_rel;
            fs::create_directories(dest.parent_path(), ec);
            fs::copy_file(c->target, dest, fs::copy_options::overwrite_existing, ec);
            if (ec) return state::tool_error("Could not back up " + c->rel_path + " before overwriting: " +
                                             state::os_error_text(ec));
        }
        backup_text = state::path_text(*backup);
    }

    std::vector<SkippedEntry> failed;
    for (const auto& file : incoming.files) {
        // Files the import replaces go through a temporary sibling, so a
        // failed write leaves the old file whole.
        if (auto written = state::write_file_atomic(file.target, file.content); !written)
            failed.push_back({file.rel_path, written.message()});
    }

    const auto canonical = state::canonical_or_absolute(*folder);
    const auto pdf = canonical / pdf_name_for(main_tex);
    bool compiled = false;
    if (state::is_file(*folder / main_tex)) {
        const auto result = latex::compile_project(pdf, "auto", main_tex);
        compiled = result.ok && state::is_file(pdf);
    }
    if (!state::is_file(pdf)) {
        const auto leaf = canonical.filename().native();
        const auto title = "Cloned Project: " + (state::is_valid_utf8(leaf) && !leaf.empty() ? leaf : "Project");
        (void)files::write_placeholder_pdf(pdf, title);
    }

    auto result = files::open_pdf(app, json{{"path", state::path_text(pdf)}});
    if (!result.is_object()) result = json::object();
    auto& sc = result["structuredContent"];
    if (!sc.is_object()) sc = json::object();
    sc["folderPath"] = state::path_to_string(*folder);
    sc["mainTex"] = main_tex;
    sc["compiledNative"] = compiled;
    sc["backupDir"] = backup_text;
    sc["backedUpFiles"] = backup_text.empty() ? 0 : conflicts.size();
    sc["skippedFiles"] = skipped_json(incoming.skipped);
    sc["failedFiles"] = skipped_json(failed);
    return result;
}

}  // namespace collab
