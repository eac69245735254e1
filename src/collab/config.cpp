/*
 * Keeps the collaboration settings in one JSON file in the data folder and answers requests to
 * read or change them. A read starts from the defaults and lays the stored values over them, so
 * callers get the full set of keys even when the stored object lacks some. A save turns its
 * arguments into optional fields, then reads, changes and rewrites the file under one hold of the
 * files lock. The device id stands apart: it is hashed from the machine id once per process and is
 * not part of the settings.
 */
#include <array>
#include <mutex>

#include "collab/collab.h"
#include "state/state.h"

namespace collab {

using json = nlohmann::json;

namespace {

constexpr const char* kConfigFile = "collab_config.json";
// The keys that read_config copies from the file. Any other key found there is dropped on reading,
// and so is gone from the file after the next save.
constexpr std::array<const char*, 5> kConfigKeys = {"serverUrl", "displayName", "userColor", "wasmAssetBaseUrl",
                                                     "recentRooms"};
// Hashed ahead of the machine id; never changes, so a machine keeps its id.
constexpr std::string_view kDeviceSalt = "kestrova-device1";
static_assert(kDeviceSalt.size() == 16);

constexpr std::size_t kMaxUrlChars = 300;
constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kMaxRecentRooms = 20;

json default_config() {
    return {{"serverUrl", ""}, {"displayName", ""}, {"userColor", "#2563eb"}, {"wasmAssetBaseUrl", ""},
            {"recentRooms", json::array()}};
}

// All trailing slashes go, not just one: " host/a// " becomes "host/a", and a text of slashes
// alone becomes empty.
std::string clean_url(std::string_view text) {
    auto s = state::trim(text);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return state::utf8_prefix(s, kMaxUrlChars);
}

}  // namespace

// An empty text gives false, so a caller has to check the length itself, as update_config does.
bool has_non_hex_digit(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return true;
    return false;
}

std::string device_id_for(std::string_view machine_id) {
    const auto id = state::trim(machine_id);
    // Without this test, machines lacking an id would all share one device id, the hash of the
    // salt alone.
    if (id.empty()) return "";
    // Without the digest module there is no device id, as without a machine id.
    auto digest = state::sha256_hex(std::string(kDeviceSalt) + id);
    return digest.ok() ? digest.release_value() : std::string();
}

std::string device_id() {
    static std::once_flag once;
    static std::string id;
    // Runs once per process; threads that arrive during the first call wait for it. An empty
    // result is kept too, so a machine id that appears later is seen only after a restart.
    std::call_once(once, [] {
        auto text = state::read_file("/etc/machine-id");
        id = text ? device_id_for(state::lossy_utf8(*text)) : std::string();
    });
    return id;
}

namespace {

// The caller holds the files lock.
json read_config(const std::filesystem::path& data_dir, state::DocumentRead mode) {
    auto config = default_config();
    const auto doc = state::read_json_object(data_dir / kConfigFile, mode);
    for (const char* key : kConfigKeys) {
        const auto it = doc.find(key);
        // A stored null counts as absent and leaves the default.
        if (it != doc.end() && !it->is_null()) config[key] = *it;
    }
    // Only this value has its type checked; the other four keep whatever type the file holds.
    if (!config["recentRooms"].is_array()) config["recentRooms"] = json::array();
    return config;
}

}  // namespace

json load_config(state::AppState& app) {
    std::lock_guard lock(app.files_lock);
    return read_config(app.data_dir, state::DocumentRead::ReadOnly);
}

json get_collab_config(state::AppState& app) {
    json relay = {{"running", false}, {"localUrl", ""}, {"publicUrl", ""}, {"supportedNatively", false}};
    // load_config gives up the files lock before it returns, so the device id is worked out
    // without holding it.
    return state::tool_result("Loaded collaboration config.",
                              {{"config", load_config(app)}, {"deviceId", device_id()}, {"relay", relay}});
}

common::Result<json> update_config(state::AppState& app, const CollabConfigUpdate& update) {
    // One hold of the lock from the read to the write, so that a save in
    // another process between them is not undone.
    std::lock_guard lock(app.files_lock);
    auto config = read_config(app.data_dir, state::DocumentRead::ForRewrite);
    // An absent field keeps the stored setting. An empty text does clear the URLs and the name.
    if (update.server_url) config["serverUrl"] = clean_url(*update.server_url);
    if (update.display_name) config["displayName"] = state::utf8_prefix(state::trim(*update.display_name), kMaxNameChars);
    if (update.user_color) {
        const auto color = state::trim(*update.user_color);
        // Takes "#" and exactly six hex digits: "#1a2B3c" passes, while "#fff" has only four
        // characters and is passed over, so the stored colour stays and the other fields are still
        // saved.
        if (color.size() == 7 && color[0] == '#' && !has_non_hex_digit(std::string_view(color).substr(1)))
            config["userColor"] = color;
    }
    if (update.wasm_asset_base_url) config["wasmAssetBaseUrl"] = clean_url(*update.wasm_asset_base_url);
    if (update.recent_rooms) {
        json kept = json::array();
        // The list sent replaces the stored one and is not merged with it. Of 25 rooms the first
        // 20 are kept, in their order.
        for (std::size_t i = 0; i < update.recent_rooms->size() && i < kMaxRecentRooms; ++i)
            kept.push_back((*update.recent_rooms)[i]);
        config["recentRooms"] = std::move(kept);
    }
    // A failed write leaves the old settings in place and is the answer.
    TRY_STATUS(state::write_json_atomic(app.data_dir / kConfigFile, config));
    // The values after trimming and cutting, which may differ from those sent.
    return config;
}

common::Result<json> save_collab_config(state::AppState& app, const json& args) {
    CollabConfigUpdate update;
    update.server_url = state::arg_string(args, "serverUrl");
    update.display_name = state::arg_string(args, "displayName");
    update.user_color = state::arg_string(args, "userColor");
    update.wasm_asset_base_url = state::arg_string(args, "wasmAssetBaseUrl");
    if (const auto* rooms = state::arg_array(args, "recentRooms")) update.recent_rooms = *rooms;
    auto config = TRY(update_config(app, update));
    return state::tool_result("Saved collaboration config.", {{"config", std::move(config)}});
}

json collab_relay_status() {
    return state::tool_result(
        "Collab relay running: false",
        {{"running", false},
         {"localUrl", ""},
         {"publicUrl", ""},
         {"note", "Use an E2EE room server URL in Collab Settings or the Python plugin host for local relay."}});
}

json live_share_status() {
    return state::tool_result("Live share running: false",
                              {{"running", false},
                               {"localUrl", ""},
                               {"shareUrl", ""},
                               {"shareMode", "readonly"},
                               {"note", "Local LAN Live Share server is provided by the Python/MCP plugin host."}});
}

}  // namespace collab
