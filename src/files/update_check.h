#pragma once
// The update check: asks the maker's update manifest whether a newer
// version exists. It only reports; nothing is downloaded.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace files {

/// (major, minor, patch) of a version text: leading "v"s then "V"s
/// dropped, split at "." and "-", pieces that are not unsigned 64-bit
/// numbers skipped; a missing number is 0. Never fails.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> parse_version(std::string_view text);

/// The built-in manifest address ("VLX_UPDATE_MANIFEST_URL" overrides it).
std::string update_manifest_url();

/// The built-in download page ("VLX_UPDATE_PAGE_URL" overrides it).
std::string update_download_page_url();

/// What the update manifest says: {"checked": true, "hasUpdate",
/// "currentVersion", "latestVersion", "downloadUrl", "notes"}, or {"checked":
/// false, "hasUpdate": false, "currentVersion", "error"} when it could not be read.
struct UpdateCheck {
    std::optional<std::string> error;
    bool has_update = false;
    std::string latest_version;
    std::string download_url;
    std::string notes;
};
void to_json(nlohmann::json& j, const UpdateCheck& c);

/// Asks the manifest at `url` (http or https only).
UpdateCheck check_for_update(const std::string& url);

/// The tool: {"structuredContent": `UpdateCheck`}. The optional "url"
/// argument replaces the manifest address.
nlohmann::json check_app_update(const nlohmann::json& args);

}  // namespace files
