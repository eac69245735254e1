#pragma once
// The one-click TinyTeX installation for machines without TeX.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace latex {

/// Where the installer comes from and how it is checked. Built-in values,
/// each replaceable by an environment variable (named beside each field).
struct TinyTexSettings {
    std::string script_url;          // VLX_TINYTEX_SCRIPT_URL; https only
    std::string script_sha256;       // VLX_TINYTEX_SCRIPT_SHA256; 64 hex digits, empty refuses to run
    std::string regional_repository; // VLX_TLNET_REPOSITORY; the CTAN mirror for mainland China
    std::string ca_file;             // VLX_TINYTEX_CA_FILE; a CA bundle to trust instead of the system's
    std::chrono::milliseconds script_timeout{std::chrono::minutes(30)};  // VLX_TINYTEX_TIMEOUT_SECS
};

/// The settings in force now.
TinyTexSettings tinytex_settings();

/// Points the tlmgr beside a pdflatex program at the regional mirror when
/// "LANG" names zh_CN or "TZ" Asia/Shanghai; otherwise, or without tlmgr,
/// does nothing. Never fails.
void set_regional_ctan_mirror(const std::filesystem::path& pdflatex, const TinyTexSettings& settings);

/// How an installation ended: {"ok": true, "alreadyInstalled": true,
/// "pdflatexPath"}, {"ok": true, "installedPath"} or {"ok": false, "error"}.
struct TinyTexInstallResult {
    enum class Outcome { AlreadyInstalled, Installed, Failed };
    Outcome outcome = Outcome::Failed;
    std::string pdflatex_path;  // the pdflatex found, unless Failed
    std::string error;          // Failed: why, in Chinese

    static TinyTexInstallResult failed(std::string error);
};
void to_json(nlohmann::json& j, const TinyTexInstallResult& r);

/// Installs TinyTeX unless a pdflatex is found: downloads the installer,
/// runs it only when its SHA-256 matches the setting, and points tlmgr at
/// the regional mirror where that applies. Never fails but in the result.
TinyTexInstallResult install_tinytex_when_missing();

/// Tool install_tinytex: {"structuredContent": `TinyTexInstallResult`}.
nlohmann::json install_tinytex();

}  // namespace latex
