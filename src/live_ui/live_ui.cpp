/*
 * Loads a replacement style sheet, markup and script from a folder and returns them as one JSON
 * object. read_live_ui_bundle picks the folder and load_live_ui_bundle reads it, all or nothing:
 * one missing or unreadable file gives {"live": false}. Nothing is cached, so each call sees the
 * files as they are then.
 */
#include <cstdlib>
#include <system_error>

#include "live_ui/live_ui.h"
#include "state/state.h"

namespace live_ui {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_followed(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

nlohmann::json load_live_ui_bundle(const fs::path& folder) {
    const nlohmann::json not_live = {{"live", false}};
    const fs::path files[] = {folder / "app.css", folder / "body.html", folder / "app.js"};
    // All three are checked before any is read, so an incomplete folder costs no reading.
    for (const auto& f : files)
        if (!is_regular_file_followed(f)) return not_live;
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        auto bytes = state::read_file(files[i]);
        if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return not_live;
        texts[i] = bytes.release_value();
    }
    std::error_code ec;
    // Resolves links so "dir" names the real folder; if that fails, the absolute form of the given
    // path stands in.
    auto dir = fs::canonical(folder, ec);
    if (ec) dir = state::absolutize_path(folder);
    return {{"live", true}, {"dir", state::lossy_utf8(dir.native())}, {"css", texts[0]}, {"body", texts[1]},
            {"js", texts[2]}};
}

nlohmann::json read_live_ui_bundle() {
    if (const char* env = std::getenv("VLX_LIVE_WEB_DIR"); env && state::is_valid_utf8(env)) {
        const fs::path folder(state::trim(env));
        // Once this folder exists its answer is final: if its bundle is incomplete, "web" is not
        // tried.
        if (!folder.empty() && is_folder(folder)) return load_live_ui_bundle(folder);
    }
    std::error_code ec;
    // Where /proc is absent this sets `ec`, and the answer is not live.
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const auto web = exe.parent_path() / "web";
        if (is_folder(web)) return load_live_ui_bundle(web);
    }
    return {{"live", false}};
}

}  // namespace live_ui
