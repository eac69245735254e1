#pragma once
// The update check: asks the maker's update manifest whether a newer
// version exists. It only reports; nothing is downloaded.

#include <nlohmann/json.hpp>

#include <cstdint>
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

/// The tool: {"structuredContent": {"checked", "hasUpdate", "currentVersion",
/// ...}}. The optional "url" argument replaces the manifest address. Every
/// failure is an answer with "checked" false and "error".
nlohmann::json check_app_update(const nlohmann::json& args);

}  // namespace files
