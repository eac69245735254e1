// What the installer is told where to look, and what it accepts of the
// release manifest.

#include <algorithm>
#include <cstdlib>

#include "agy_install/agy_install.h"
#include "state/state.h"

namespace agy_install {

namespace {

// The release-manifest endpoint of the agy tool; its path ends "/manifests".
constexpr std::string_view kDefaultManifestBase = "https://dl.google.com/antigravity/cli/manifests";

// Unset, empty and not valid UTF-8 are treated alike: each gives the fallback.
std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v && *v && state::is_valid_utf8(v) ? std::string(v) : std::string(fallback);
}

// A document that is not an object, a missing key and a value that is not a string all give an
// empty string. Reading a manifest therefore has no error path of its own;
// is_usable_release_manifest turns the empty fields down.
std::string trimmed_member(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return {};
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return {};
    return state::trim(it->get_ref<const std::string&>());
}

}  // namespace

InstallSettings install_settings() {
    InstallSettings s;
    s.manifest_base = env_or("VLX_AGY_MANIFEST_BASE", kDefaultManifestBase);
    s.ca_file = env_or("VLX_AGY_CA_FILE", "");
    return s;
}

// Empty means that there is no build for this processor. install tests for that before it uses the
// key in the manifest address and in the part file's name.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux_amd64";
#elif defined(__aarch64__)
    return "linux_arm64";
#else
    return "";
#endif
}

std::optional<fs::path> default_agy_path() {
    const auto home = state::home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "bin" / "agy";
}

AgyReleaseManifest read_release_manifest(const nlohmann::json& document) {
    AgyReleaseManifest m;
    m.version = trimmed_member(document, "version");
    m.url = trimmed_member(document, "url");
    // Lower case is needed twice: the digit test below takes only a to f, and install compares the
    // digests as plain strings.
    m.sha512 = state::ascii_lower(trimmed_member(document, "sha512"));
    return m;
}

bool is_usable_release_manifest(const AgyReleaseManifest& m) {
    // No slash is allowed, so the part file cannot end up outside the work folder: "1.2.3-beta_1"
    // passes and "1/2" does not.
    const auto version_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    const auto hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // The version goes into the part file's name.
    const bool version_ok = !m.version.empty() && std::all_of(m.version.begin(), m.version.end(), version_char);
    // SHA-512 gives 512 bits, and at 4 bits to a hex digit that makes 128 digits.
    const bool digest_ok = m.sha512.size() == 128 && std::all_of(m.sha512.begin(), m.sha512.end(), hex_digit);
    const bool url_ok = m.url.size() >= 8 && m.url.rfind("https://", 0) == 0;
    return version_ok && digest_ok && url_ok;
}

}  // namespace agy_install
