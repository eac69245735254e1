#pragma once
// Shared set-up of the AI module's tests: a throw-away data folder and
// project, an in-memory keyring, and no API keys from the environment.

#include <gtest/gtest.h>

#include <memory>

#include "ai/ai.h"
#include "platform/credentials/credentials.h"
#include "state/state.h"
#include "support/test_support.h"

namespace ai_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

class AiTest : public ::testing::Test {
protected:
    test_support::TempDir tmp;
    // The chat store's writes after an answer land before the folder goes.
    struct DrainChatWrites {
        ~DrainChatWrites() { ai::wait_for_chat_store_writes(); }
    } drain_chat_writes;
    std::shared_ptr<platform::credentials::FakeStore> keyring = std::make_shared<platform::credentials::FakeStore>();
    platform::credentials::ScopedStore keyring_scope{keyring};
    test_support::ScopedEnv no_gemini{"GEMINI_API_KEY", std::nullopt};
    test_support::ScopedEnv no_openai{"OPENAI_API_KEY", std::nullopt};
    test_support::ScopedEnv no_anthropic{"ANTHROPIC_API_KEY", std::nullopt};
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);

    fs::path data() const { return tmp / "data"; }
    fs::path proj() const { return tmp / "proj"; }
    void write(const fs::path& p, const std::string& text) const { test_support::write_file(p, text); }
    void write_config(const json& config) const { write(data() / "ai_config.json", config.dump()); }
};

}  // namespace ai_test
