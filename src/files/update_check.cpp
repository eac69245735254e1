/*
 * Fetches a JSON manifest over HTTP and compares the version it names with the running one. A
 * request passes through address check, transfer, status check and parsing, and the first stage
 * that fails ends it with an error text. After that the version, link and notes are read with
 * separate fallbacks, so a sparse manifest still gives a full answer. Environment variables can
 * replace both built-in addresses, and the tool's own argument takes precedence over the manifest
 * address.
 */
#include "files/update_check.h"

#include <cstdlib>

#include "common/version.h"
#include "platform/http/http.h"
#include "state/state.h"

namespace files {
namespace {

using json = nlohmann::json;

// The key of this build's entry under "downloads" in the manifest.
constexpr const char* kPlatformKey = "linux";
constexpr const char* kManifestUrl = "https://kestrova.app/update/manifest.json";
constexpr const char* kDownloadPageUrl = "https://kestrova.app/download";

std::string setting(const char* env_name, const char* fallback) {
    // A variable that is unset, blank or not UTF-8 counts as absent. The value can end up in JSON,
    // whose serializer throws on invalid UTF-8 by default.
    if (const char* v = std::getenv(env_name); v && state::is_valid_utf8(v) && !state::is_blank(v))
        return state::trim(v);
    return fallback;
}

bool parse_u64(std::string_view piece, std::uint64_t& out) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return false;
    std::uint64_t v = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 lowers the
        // bound to 1844674407370955160 and the piece is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

UpdateCheck failure(std::string error) {
    UpdateCheck check;
    check.error = std::move(error);
    return check;
}

std::string latest_version(const json& manifest) {
    const json::json_pointer platform_version("/downloads/" + std::string(kPlatformKey) + "/version");
    // The platform's entry wins whenever it exists: if it is not a string, the running version is
    // used and the top-level "version" is not consulted.
    if (manifest.is_object() && manifest.contains(platform_version)) {
        const auto& v = manifest.at(platform_version);
        return state::trim(v.is_string() ? v.get<std::string>() : common::kAppVersion);
    }
    if (manifest.is_object()) {
        if (auto it = manifest.find("version"); it != manifest.end() && it->is_string())
            return state::trim(it->get<std::string>());
    }
    // The running version compares equal to itself, so a manifest without a usable version reports
    // no update.
    return common::kAppVersion;
}

std::string download_url(const json& manifest) {
    if (manifest.is_object()) {
        if (auto d = manifest.find("downloads"); d != manifest.end() && d->is_object()) {
            if (auto p = d->find(kPlatformKey); p != d->end() && p->is_object()) {
                // Unlike the version, a platform link that is not a string falls through to
                // "pageUrl" and then to the download page.
                if (auto u = p->find("url"); u != p->end() && u->is_string()) return state::trim(u->get<std::string>());
            }
        }
        if (auto u = manifest.find("pageUrl"); u != manifest.end() && u->is_string())
            return state::trim(u->get<std::string>());
    }
    return state::trim(update_download_page_url());
}

std::string notes(const json& manifest) {
    if (manifest.is_object())
        if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string()) return state::trim(n->get<std::string>());
    return "";
}

}  // namespace

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> parse_version(std::string_view text) {
    std::string t = state::trim(text);
    std::size_t i = 0;
    while (i < t.size() && t[i] == 'v') ++i;
    while (i < t.size() && t[i] == 'V') ++i;
    // A view into t, which must stay alive and unchanged until the loop ends.
    std::string_view rest = std::string_view(t).substr(i);
    std::uint64_t parts[3] = {0, 0, 0};
    int kept = 0;
    std::size_t start = 0;
    while (kept < 3 && start <= rest.size()) {
        auto end = rest.find_first_of(".-", start);
        if (end == std::string_view::npos) end = rest.size();
        std::uint64_t v;
        if (parse_u64(rest.substr(start, end - start), v)) parts[kept++] = v;
        start = end + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::string update_manifest_url() { return setting("VLX_UPDATE_MANIFEST_URL", kManifestUrl); }
std::string update_download_page_url() { return setting("VLX_UPDATE_PAGE_URL", kDownloadPageUrl); }

void to_json(json& j, const UpdateCheck& c) {
    if (c.error) {
        j = json{{"checked", false}, {"hasUpdate", false}, {"currentVersion", common::kAppVersion}, {"error", *c.error}};
        return;
    }
    j = json{{"checked", true},
             {"hasUpdate", c.has_update},
             {"currentVersion", common::kAppVersion},
             {"latestVersion", c.latest_version},
             {"downloadUrl", c.download_url},
             {"notes", c.notes}};
}

UpdateCheck check_for_update(const std::string& url) {
    // A caller-chosen address must not reach local files or other schemes.
    if (!platform::http::is_http_url(url)) return failure("Only http:// and https:// update addresses are allowed.");

    platform::http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(5);
    request.headers = {{"User-Agent", std::string("Kestrova/") + common::kAppVersion}, {"Accept", "application/json"}};
    request.max_body_bytes = 4 * 1024 * 1024;
    auto response = platform::http::send(request);
    if (!response.ok()) return failure(response.message());
    if (response->status < 200 || response->status > 299) return failure("HTTP " + std::to_string(response->status));
    const auto manifest = state::parse_json(response->body);
    if (!manifest) return failure("Invalid update manifest format");

    UpdateCheck check;
    check.latest_version = latest_version(*manifest);
    // Tuples compare number by number from the left, so 1.10.0 is newer than 1.9.9 although it
    // sorts lower as text.
    check.has_update = parse_version(check.latest_version) > parse_version(common::kAppVersion);
    check.download_url = download_url(*manifest);
    check.notes = notes(*manifest);
    return check;
}

json check_app_update(const json& args) {
    std::string url = update_manifest_url();
    if (auto given = state::arg_string(args, "url")) {
        auto trimmed = state::trim(*given);
        // A blank argument keeps the configured address.
        if (!trimmed.empty()) url = std::move(trimmed);
    }
    return state::structured(check_for_update(url));
}

}  // namespace files
