#pragma once
// The live UI override: a folder whose style sheet, markup and script
// replace the page's own at start. Apart from the desktop module so that the
// self test can check the loader without the web view.

#include <nlohmann/json.hpp>

#include <filesystem>

namespace live_ui {

/// {"live": true, "dir", "css", "body", "js"} when the folder holds
/// "app.css", "body.html" and "app.js" as regular files of UTF-8 text, else
/// {"live": false}.
nlohmann::json load_live_ui_bundle(const std::filesystem::path& folder);

/// "VLX_LIVE_WEB_DIR" (trimmed) when it names a folder, else the folder
/// "web" beside the executable, else {"live": false}.
nlohmann::json read_live_ui_bundle();

}  // namespace live_ui
