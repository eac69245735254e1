#pragma once
// Collaboration: importing a room's project into a local folder, the sync
// manifest of a project, the collaboration settings with the device id,
// and the fixed answers about the local relay and live share (this
// program runs neither).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace collab {

namespace fs = std::filesystem;

/// One file of an import, checked against the target folder.
struct IncomingFile {
    std::string rel_path;      // as the arguments hold it
    std::string clean_rel;     // "/"-separated, as it was resolved
    fs::path target;           // absolute path in the folder
    std::string content;       // bytes to write
    fs::path root;             // the canonical folder, beneath which it is read and written
};

/// An entry of the import that was not taken, with the reason.
struct SkippedEntry {
    std::string rel_path;
    std::string reason;
};

/// The accepted files of an import ("textFiles" by key, then
/// "binaryAssets" in order) and the entries that were refused.
struct IncomingSet {
    std::vector<IncomingFile> files;
    std::vector<SkippedEntry> skipped;
};
IncomingSet incoming_files(const fs::path& folder, const nlohmann::json& args);

/// The next file from `cursor` on whose target is a regular file with
/// other bytes (or unreadable); advances the cursor past it. None at the end.
const IncomingFile* first_differing_file(const std::vector<IncomingFile>& files, std::size_t& cursor);

/// A backup folder below "{folder}/.kestrova-backup" named by the UTC time
/// ("20240131-235959"), with "-2", "-3", ... added when that name is taken,
/// created on return. A ".kestrova-backup" that is not a plain folder (a
/// symbolic link above all, which would send the backups elsewhere) is
/// refused: ".kestrova-backup is not a plain folder.".
common::Result<fs::path> make_backup_dir(const fs::path& folder);

/// One file of the sync manifest: {relPath, kind ("text" or "binary"), ext,
/// size, mtime, sha256, isMain}.
struct SyncManifestItem {
    std::string rel_path;
    std::string kind;
    std::string ext;
    std::uint64_t size = 0;
    double mtime = 0;
    std::string digest;  // `state::content_digest_hex` of the bytes read as lossy UTF-8
    bool is_main = false;
};
void to_json(nlohmann::json& j, const SyncManifestItem& item);

/// The files of a project that a collaboration room keeps in step:
/// {projectRoot, projectRootName, mainTex, items}.
struct SyncManifest {
    std::string project_root;
    std::string project_root_name;
    std::optional<std::string> main_tex;
    std::vector<SyncManifestItem> items;
};
void to_json(nlohmann::json& j, const SyncManifest& m);

/// The text and image files (at most 8 MiB each) of the path's project.
common::Result<SyncManifest> project_sync_manifest(const fs::path& path);

/// The settings of "collab_config.json" over the defaults. Takes files_lock.
nlohmann::json load_config(state::AppState& app);

/// The settings a save changes; none leaves a setting as it is.
struct CollabConfigUpdate {
    std::optional<std::string> server_url;           // trimmed, trailing "/" removed, at most 300 characters
    std::optional<std::string> display_name;         // trimmed, at most 60 characters
    std::optional<std::string> user_color;           // taken only in the form "#rrggbb"
    std::optional<std::string> wasm_asset_base_url;  // as server_url
    std::optional<nlohmann::json> recent_rooms;      // an array; its first 20 entries
};

/// Applies the update to the saved settings under files_lock, from the read
/// to the write; the settings as saved, or the write's error (the old file
/// then stays). An unreadable file is moved aside before the write.
common::Result<nlohmann::json> update_config(state::AppState& app, const CollabConfigUpdate& update);

/// SHA-256 of a fixed program text and "/etc/machine-id", computed once per
/// process; "" when the file is missing or blank.
std::string device_id();

/// The identifier for a given machine-id text ("" for a blank one).
std::string device_id_for(std::string_view machine_id);

/// True when the text holds a character outside 0-9, a-f, A-F.
bool has_non_hex_digit(std::string_view text);

// Tools.
common::Result<nlohmann::json> init_collab_project_folder(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> list_project_sync_manifest(const nlohmann::json& args);
nlohmann::json get_collab_config(state::AppState& app);
common::Result<nlohmann::json> save_collab_config(state::AppState& app, const nlohmann::json& args);
/// The answer of the three relay tools.
nlohmann::json collab_relay_status();
/// The answer of the three live-share tools.
nlohmann::json live_share_status();

}  // namespace collab
