/*
 * Drives the collaboration settings tools through the tool dispatcher and checks both the JSON
 * answers and the settings file on disk. A read lays the stored members over the defaults; a save
 * cleans the given members, merges them into the stored ones and writes the result. Each fixture
 * test starts with an empty data folder, but calls within a test build on one another through the
 * file. The relay and live-share tools answer without touching that file. The last two tests check
 * the device id helpers directly.
 */
#include <gtest/gtest.h>

#include "collab/collab.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// dir comes first because app and file are built from it, and members are destroyed in reverse
// order, so the folder outlives the app.
struct CollabConfigTest : ::testing::Test {
    TempDir dir;
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    fs::path file = dir / "data" / "collab_config.json";

    json call(const std::string& tool, const json& args = json::object()) { return dispatch_tool_call(app, tool, args); }
    // Asks the tool again, so it shows what a later read finds; save returns the config from the
    // save's own answer.
    json config() { return call("get_collab_config")["structuredContent"]["config"]; }
    json save(const json& args) { return call("save_collab_config", args)["structuredContent"]["config"]; }
};

TEST_F(CollabConfigTest, answers_defaults_without_a_file) {
    const auto r = call("get_collab_config");
    EXPECT_EQ(r["content"][0]["text"], "Loaded collaboration config.");
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(sc["config"], (json{{"serverUrl", ""}, {"displayName", ""}, {"userColor", "#2563eb"},
                                  {"wasmAssetBaseUrl", ""}, {"recentRooms", json::array()}}));
    EXPECT_EQ(sc["relay"], (json{{"running", false}, {"localUrl", ""}, {"publicUrl", ""}, {"supportedNatively", false}}));
    const auto id = sc["deviceId"].get<std::string>();
    // The id depends on the machine running the test, so both forms pass: empty, as for a blank
    // machine id, or 64 hex digits.
    EXPECT_TRUE(id.empty() || (id.size() == 64 && !collab::has_non_hex_digit(id))) << id;
    EXPECT_EQ(id, collab::device_id());
}

// The number 5 is kept as the server address, but a null colour and a room list that is not an
// array fall back to their defaults, and an unknown member is dropped.
TEST_F(CollabConfigTest, file_members_replace_defaults_whatever_their_type) {
    test_support::write_file(file, R"({"userColor": null, "serverUrl": 5, "theme": "dark", "recentRooms": "r1"})");
    const auto c = config();
    EXPECT_EQ(c["userColor"], "#2563eb");
    EXPECT_EQ(c["serverUrl"], 5);
    EXPECT_EQ(c["recentRooms"], json::array());
    EXPECT_FALSE(c.contains("theme"));

    // Saving one setting rewrites the whole file: the unknown theme disappears and the stored 5 is
    // carried over unchanged.
    save({{"displayName", "Ann"}});
    const auto stored = state::read_json_file(file);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("theme"));
    EXPECT_EQ((*stored)["displayName"], "Ann");
    EXPECT_EQ((*stored)["serverUrl"], 5);
}

TEST_F(CollabConfigTest, save_cleans_each_setting) {
    auto c = save({{"serverUrl", "  https://rooms.example.org//  "},
                   {"wasmAssetBaseUrl", " https://cdn.example.org/tex/ "},
                   {"displayName", std::string(61, 'n')},
                   {"userColor", "  #ABCDEF "}});
    EXPECT_EQ(c["serverUrl"], "https://rooms.example.org");
    EXPECT_EQ(c["wasmAssetBaseUrl"], "https://cdn.example.org/tex");
    EXPECT_EQ(c["displayName"], std::string(60, 'n'));
    EXPECT_EQ(c["userColor"], "#ABCDEF");

    // Each save builds on the last, so a refused colour must leave #ABCDEF in place. The values
    // are too short, without a hash, with a non-hex digit and too long.
    for (const std::string bad : {"#abc", "red", "#12345g", "#1234567"})
        EXPECT_EQ(save({{"userColor", bad}})["userColor"], "#ABCDEF") << bad;
    // Lengths count characters, not bytes.
    std::string accented;
    // Each of these characters takes two bytes, so the limit of 60 characters keeps 120 bytes; a
    // byte limit would keep only 30 characters.
    for (int i = 0; i < 70; ++i) accented += "\xC3\xA9";
    EXPECT_EQ(save({{"displayName", accented}})["displayName"], accented.substr(0, 120));
    // A number given to a save is ignored, unlike one already in the file.
    EXPECT_EQ(save({{"serverUrl", 7}})["serverUrl"], "https://rooms.example.org");
}

TEST_F(CollabConfigTest, a_failed_write_is_the_answer_and_the_old_settings_stay) {
    save({{"displayName", "Ann"}});
    const auto before = test_support::read_file(file);
    json r;
    {
        // The inner block limits the failure to this one call, so the checks below run under
        // normal conditions.
        test_support::ScopedWriteFailure full_disk;
        r = call("save_collab_config", {{"displayName", "Bob"}});
    }
    EXPECT_EQ(r.value("isError", false), true) << r;
    EXPECT_EQ(r["structuredContent"]["error"], "File too large (os error 27)");
    // The old bytes must survive intact, so the file may not be truncated before the new content
    // is known to be written.
    EXPECT_EQ(test_support::read_file(file), before);
}

TEST_F(CollabConfigTest, an_unreadable_file_is_moved_aside_before_a_save) {
    // The lone byte e9 is not valid UTF-8, so the file cannot be read as JSON although its
    // structure is complete.
    const std::string broken = "{\"displayName\": \"Ren\xe9\"}";
    test_support::write_file(file, broken);
    EXPECT_EQ(config()["displayName"], "");
    EXPECT_EQ(test_support::read_file(file), broken);  // a read moves nothing
    // Without the move, this save would overwrite the only copy of the settings that could not be
    // read.
    save({{"userColor", "#000000"}});
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().native().starts_with("collab_config.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_support::read_file(aside[0]), broken);
    EXPECT_EQ(config()["userColor"], "#000000");
}

TEST_F(CollabConfigTest, recent_rooms_keep_the_first_twenty) {
    json rooms = json::array();
    for (int i = 0; i < 25; ++i) rooms.push_back({{"id", i}});
    auto c = save({{"recentRooms", rooms}});
    ASSERT_EQ(c["recentRooms"].size(), 20u);
    EXPECT_EQ(c["recentRooms"][19], (json{{"id", 19}}));
    // A null list leaves the stored rooms alone; it does not clear them.
    EXPECT_EQ(save({{"recentRooms", nullptr}})["recentRooms"].size(), 20u);
    EXPECT_EQ(config()["recentRooms"].size(), 20u);
}

// Start and stop give the same answer as the status call whatever arguments they get, even an
// array in place of an object.
TEST_F(CollabConfigTest, relay_and_live_share_answer_a_fixed_status) {
    const auto relay = call("get_collab_relay_status");
    EXPECT_EQ(relay["content"][0]["text"], "Collab relay running: false");
    EXPECT_EQ(relay["structuredContent"]["running"], false);
    EXPECT_EQ(call("start_collab_relay", {{"noTunnel", true}}), relay);
    EXPECT_EQ(call("stop_collab_relay", json::array()), relay);

    const auto share = call("get_live_share_status");
    EXPECT_EQ(share["content"][0]["text"], "Live share running: false");
    EXPECT_EQ(share["structuredContent"]["shareMode"], "readonly");
    EXPECT_EQ(call("start_live_share", {{"path", "/x"}}), share);
    EXPECT_EQ(call("stop_live_share"), share);
    EXPECT_FALSE(fs::exists(file));
}

TEST(CollabDeviceId, depends_only_on_the_trimmed_machine_id) {
    EXPECT_EQ(collab::device_id_for(""), "");
    EXPECT_EQ(collab::device_id_for(" \n\t"), "");
    const auto id = collab::device_id_for("0123456789abcdef\n");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_FALSE(collab::has_non_hex_digit(id));
    EXPECT_EQ(collab::device_id_for("  0123456789abcdef"), id);
    EXPECT_NE(collab::device_id_for("0123456789abcdee"), id);
}

// Empty text has no bad digit, so a caller that needs a full id must check the length as well.
TEST(CollabHexDigits, flags_any_other_character) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false}, {"09afAF", false}, {"12345g", true}, {" 1", true}, {"\xC3\xA9", true}};
    for (const auto& [text, want] : cases) EXPECT_EQ(collab::has_non_hex_digit(text), want) << text;
}

}  // namespace
