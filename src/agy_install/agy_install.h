#pragma once
// The agy installer: one background run per process that reads the release
// manifest, downloads the archive with resumable ranged requests into a
// private work folder, checks its SHA-512 digest, and places the executable
// as ~/.local/bin/agy. Nothing of the download is unpacked, copied or run
// before its digest matched.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace agy_install {

namespace fs = std::filesystem;

/// The installer's progress, shared by the three tools.
struct AgyInstallStatus {
    /// "" (nothing started in this process), "connecting", "downloading",
    /// "installing", "done", "cancelled" or "error".
    std::string phase;
    /// Bytes of the archive in the part file, counting an earlier attempt's.
    std::uint64_t received = 0;
    /// The archive's full size when the server announced it, else 0.
    std::uint64_t total = 0;
    /// The failure message when phase is "error", else empty.
    std::string error;
};

/// {"error", "phase", "received", "total"}, all four always present.
void to_json(nlohmann::json& j, const AgyInstallStatus& status);

/// Where the release manifest comes from and how its server is trusted.
/// Built-in values, each replaceable by the environment variable named.
struct InstallSettings {
    std::string manifest_base;  // VLX_AGY_MANIFEST_BASE; an https address ending "/manifests"
    std::string ca_file;        // VLX_AGY_CA_FILE; a CA bundle trusted instead of the system's
};

/// The settings in force now.
InstallSettings install_settings();

/// The release key of this machine: "linux_amd64" or "linux_arm64"; empty
/// on a processor agy is not built for.
std::string_view platform_key();

/// The home folder joined with ".local/bin/agy"; none without a home folder.
std::optional<fs::path> default_agy_path();

/// The three members of the release manifest the installer reads, trimmed;
/// the digest in lower case.
struct AgyReleaseManifest {
    std::string version;
    std::string url;
    std::string sha512;
};

/// Reads a manifest document; members that are missing or not text, and a
/// document that is not an object, give empty texts.
AgyReleaseManifest read_release_manifest(const nlohmann::json& document);

/// A version of letters, digits, ".", "_" and "-"; a digest of 128 hex
/// digits; an address that starts with "https://".
bool is_usable_release_manifest(const AgyReleaseManifest& manifest);

/// Tool "start_agy_install": starts a run unless one is under way (work
/// folder "downloads" in the data folder); answers the status.
nlohmann::json start_agy_install(state::AppState& app);

/// Tool "get_agy_install_status": the status, changing nothing.
nlohmann::json get_agy_install_status();

/// Asks the running install to stop; the next start clears the request.
/// The worker sees it before each download attempt and each body read.
void request_cancel();

/// A copy of the status (empty phase before the first start).
AgyInstallStatus current_status();

/// The worker body: runs one install and writes the final status.
void run_install_thread(const fs::path& work_folder);

/// Phase "installing", counters and error kept.
void set_phase_installing();

/// SHA-512 of the file's bytes as 128 lower-case hex digits, read in 1 MiB
/// blocks; the system's error text when it cannot be read.
common::Result<std::string> sha512_file_hex(const fs::path& path);

/// The downloaded archive as its digest was checked: its path in the
/// private work folder and the descriptor the digest was read from.
struct VerifiedArchive {
    fs::path path;
    int fd = -1;
};

/// Unpacks "antigravity" from a .tar.gz archive (or takes the archive
/// itself) and places it at the destination through a temporary sibling
/// and a rename, mode 0755. The unpacked file must be a plain regular file
/// with a single link.
common::Status unpack_and_place(const VerifiedArchive& archive, bool is_tar_gz, const fs::path& work_folder,
                                const fs::path& destination);

/// Runs the placed tool once with "install", streams to nothing, killed
/// after 45 s; its outcome is not reported.
void run_agy_install_step(const fs::path& agy);

}  // namespace agy_install
