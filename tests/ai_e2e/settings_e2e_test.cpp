// The AI settings through the real executable with a real Secret Service:
// each server runs inside a private D-Bus session whose gnome-keyring keeps
// its items in the test's home folder, so one session can lock the keyring
// that the next one unlocks again.

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::McpSession;
using test_support::TempDir;

const std::string kMask = "\u2022\u2022\u2022\u2022";
constexpr const char* kOpenAiKey = "sk-e2e-openai-7890";
constexpr const char* kLegacyKey = "AIza-legacy-key-1";
constexpr const char* kLockKeyring =
    "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
    "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default || exit 1";

class SettingsKeyringE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::private_keyring_available()) GTEST_SKIP() << "dbus or gnome-keyring is not installed";
    }

    // A server in a fresh private session over the same keyring files.
    std::unique_ptr<McpSession> server(const std::string& setup = "") {
        auto c = test_support::private_keyring_command(tmp / "home", {KESTROVA_EXE, "--mcp", "--data-dir", data().native()},
                                                       setup);
        // No display: an unlock prompt fails at once instead of waiting for a user.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "GEMINI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"})
            c.env[v] = std::nullopt;
        return std::make_unique<McpSession>(std::move(c));
    }

    // What the keyring holds for an item, read by secret-tool in a session of its own.
    std::string keyring_item(const std::string& name) {
        auto c = test_support::private_keyring_command(
            tmp / "home", {"secret-tool", "lookup", "xdg:schema", "org.kestrova.ApiKey", "name", name});
        c.env["DISPLAY"] = std::nullopt;
        const auto r = platform::process::run(c, {.timeout = std::chrono::seconds(60)});
        return r.ok() ? r->out : "(lookup failed: " + r.message() + ")";
    }

    fs::path data() const { return tmp / "data"; }
    std::string document() const { return test_support::read_file(data() / "ai_config.json"); }

    TempDir tmp;
};

TEST_F(SettingsKeyringE2e, keys_round_trip_masked_and_survive_a_keyring_that_fails) {
    test_support::write_file(data() / "ai_config.json", json{{"geminiApiKey", kLegacyKey}, {"provider", "gemini"}}.dump());
    {
        auto mcp = server();
        const json saved = mcp->call("save_ai_settings", {{"openaiApiKey", std::string("  ") + kOpenAiKey + " "},
                                                          {"openaiBaseUrl", "http://api.example.com/v1"},
                                                          {"extraDirs", {"/tmp"}}});
        ASSERT_EQ(saved.size(), 1u) << saved;
        const json& view = saved["structuredContent"];
        EXPECT_EQ(view["openaiKeyMasked"], kMask + "7890");
        EXPECT_EQ(view["hasOpenaiKey"], true);
        EXPECT_EQ(view["geminiKeyMasked"], kMask + "ey-1");  // moved from the older document
        EXPECT_EQ(view["openaiBaseUrl"], "https://api.openai.com/v1");  // plain http to a remote host refused
        EXPECT_EQ(view["provider"], "gemini");
        const json shown = mcp->call("get_ai_settings", {{"rescan", false}});
        EXPECT_EQ(shown, saved);
        for (const auto& text : {shown.dump(), document()}) {
            EXPECT_EQ(text.find(kOpenAiKey), std::string::npos);
            EXPECT_EQ(text.find(kLegacyKey), std::string::npos);
        }
        EXPECT_FALSE(json::parse(document()).contains("extraDirs"));
    }
    EXPECT_EQ(keyring_item("openaiApiKey"), kOpenAiKey);
    EXPECT_EQ(keyring_item("geminiApiKey"), kLegacyKey);

    {
        auto mcp = server(kLockKeyring);
        // Settings without keys still save; no stored key is touched.
        EXPECT_EQ(mcp->call("save_ai_settings", {{"applyMode", "propose"}})["structuredContent"]["applyMode"], "propose");
        const std::string before = document();
        const json refused = mcp->call("save_ai_settings", {{"anthropicApiKey", "sk-ant-new-key"}, {"provider", "anthropic"}});
        EXPECT_EQ(refused["isError"], true) << refused;
        EXPECT_NE(refused["structuredContent"]["error"].get<std::string>().find("locked"), std::string::npos) << refused;
        EXPECT_EQ(refused.dump().find("sk-ant-new-key"), std::string::npos);
        EXPECT_EQ(document(), before);
    }

    auto mcp = server();
    const json view = mcp->call("get_ai_settings")["structuredContent"];
    EXPECT_EQ(view["openaiKeyMasked"], kMask + "7890");
    EXPECT_EQ(view["geminiKeyMasked"], kMask + "ey-1");
    EXPECT_EQ(view["hasAnthropicKey"], false);
    EXPECT_EQ(view["applyMode"], "propose");
    EXPECT_EQ(view["provider"], "gemini");
}

}  // namespace
