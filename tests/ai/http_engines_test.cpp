// The HTTP API engines against a loopback mock: what is sent, and how
// answers and failures are read.

#include "ai/fixture.h"
#include "support/mock_api.h"

namespace {

using namespace ai_test;
using test_support::MockApi;
using test_support::ScopedEnv;

// Runs the real ai::call_http_api against a local mock server. A test sets an answer for a path,
// makes the call, then checks both the parsed reply and the request that the mock saw. The Gemini
// and Anthropic addresses come from environment variables and the OpenAI address from config.
// Member order matters: api must be built before the members that ask for its base address, and it
// is destroyed after them.
class HttpEngineTest : public AiTest {
protected:
    MockApi api;
    ScopedEnv gemini_base{"VLX_GEMINI_API_BASE", api.base()};
    // The extra slash must not reach the request: the path seen by the mock is still
    // "/v1/messages".
    ScopedEnv anthropic_base{"VLX_ANTHROPIC_API_BASE", api.base() + "/"};
    // Several slashes at the end are dropped as well, giving "/v1/chat/completions". No OpenAI
    // model is set, so that test sees the default.
    json config = json{{"openaiBaseUrl", api.base() + "/v1///"}, {"geminiModel", "gemini-x"}};

    // The key and the request text are fixed, so tests can search for "secret-key" and "REQ" in
    // what was sent or reported.
    common::Result<ai::HttpReply> call(ai::EngineKind kind, const json& annotations = json::array(),
                                       const json& history = json::array(), const std::string& system = "SYS") {
        return ai::call_http_api({kind, "secret-key"}, config, "REQ", annotations, history, system);
    }
    // Needs at least one request to have reached the mock, since back() on an empty list is
    // undefined.
    json last_body() { return json::parse(api.seen().back().body); }
};

constexpr const char* kGeminiPath = "/v1beta/models/gemini-x:generateContent";

TEST_F(HttpEngineTest, gemini_sends_the_key_in_a_header_and_reads_text_parts) {
    // The middle part has no text and is skipped; the two others are joined with a line break.
    api.answer(kGeminiPath, {200, json{{"candidates", {{{"content", {{"parts", {{{"text", "one"}}, {{"inline_data", 1}}, {{"text", "two"}}}}}}}}},
                                       {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 2}}}}
                                      .dump()});
    const auto r = call(ai::EngineKind::Gemini);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->reply, "one\ntwo");
    ASSERT_TRUE(r->usage);
    // The answer names no model, so the configured one is recorded.
    EXPECT_EQ(r->usage->model, "gemini-x");
    EXPECT_EQ(r->usage->input_tokens, 10u);
    const auto s = api.seen().back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, kGeminiPath);
    EXPECT_EQ(s.query, "");  // the key never travels in the address
    EXPECT_EQ(s.header("x-goog-api-key"), "secret-key");
    EXPECT_EQ(s.header("Content-Type"), "application/json");
    const auto body = last_body();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(body["systemInstruction"], (json{{"parts", {{{"text", "SYS"}}}}}));
    EXPECT_EQ(body["generationConfig"], (json{{"temperature", 0.2}}));
    EXPECT_EQ(body["contents"].back(), (json{{"role", "user"}, {"parts", {{{"text", "REQ"}}}}}));
}

TEST_F(HttpEngineTest, openai_and_anthropic_requests_carry_their_headers_and_turns) {
    write(tmp / "shot.png", std::string("\x89PNG", 4));
    // Only the first entry yields an image. The second switches its screenshot off, and the third
    // names a file that does not exist, which is skipped without failing the call.
    const json annotations = {{{"imagePath", (tmp / "shot.png").native()}},
                              {{"imagePath", (tmp / "shot.png").native()}, {"includeScreenshot", false}},
                              {{"imagePath", (tmp / "missing.png").native()}}};
    // The spaces around "q" are trimmed before sending. The second turn is marked as an error to
    // show how it is treated here.
    const json history = {{{"role", "user"}, {"text", " q "}}, {{"role", "assistant"}, {"text", "a"}, {"isError", true}}};
    api.answer("/v1/chat/completions",
               {200, json{{"model", "gpt-4o-2024-08-06"}, {"choices", {{{"message", {{"content", "hi"}}}}}},
                          {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 1}}}}
                         .dump()});
    const auto o = call(ai::EngineKind::OpenAi, annotations, history, "");
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ(o->reply, "hi");
    // Here the answer does name a model, and that name is recorded instead of the "gpt-4o" that
    // was requested.
    EXPECT_EQ(o->usage->model, "gpt-4o-2024-08-06");
    auto s = api.seen().back();
    EXPECT_EQ(s.path, "/v1/chat/completions");
    EXPECT_EQ(s.header("Authorization"), "Bearer secret-key");
    auto body = last_body();
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["temperature"], 0.2);
    // An empty system text is still sent as the first message.
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", ""}}));
    EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "q"}}));
    EXPECT_EQ(body["messages"][2], (json{{"role", "assistant"}, {"content", "a"}}));  // errors are sent to OpenAI
    // OpenAI gets the text before the image; the Anthropic request below has them the other way
    // round.
    EXPECT_EQ(body["messages"][3]["content"],
              (json{{{"type", "text"}, {"text", "REQ"}},
                    {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw=="}}}}}));

    api.answer("/v1/messages", {200, json{{"content", {{{"type", "text"}, {"text", "x"}}, {{"type", "text"}, {"text", "y"}}}},
                                          {"usage", {{"input_tokens", 3}, {"cache_read_input_tokens", 1}}}}
                                         .dump()});
    const auto a = call(ai::EngineKind::Anthropic, annotations, history);
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(a->reply, "x\ny");
    // Anthropic counts cache reads apart from input_tokens, so they are added: 3 + 1 = 4.
    EXPECT_EQ(a->usage->input_tokens, 4u);
    s = api.seen().back();
    EXPECT_EQ(s.path, "/v1/messages");
    EXPECT_EQ(s.header("x-api-key"), "secret-key");
    EXPECT_EQ(s.header("anthropic-version"), "2023-06-01");
    body = last_body();
    EXPECT_EQ(body["max_tokens"], 8192);
    // The system text is a field of its own here, not a message as for OpenAI.
    EXPECT_EQ(body["system"], "SYS");
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["messages"].back()["content"],
              (json{{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw=="}}}},
                    {{"type", "text"}, {"text", "REQ"}}}));
}

TEST_F(HttpEngineTest, history_sends_the_last_ten_turns_cut_to_1500_characters) {
    json history = json::array();
    // The texts count from 1 but the indexes from 0, so history[13] below is entry 14.
    for (int i = 1; i <= 15; ++i) history.push_back({{"role", "user"}, {"text", "t" + std::to_string(i)}});
    history[13] = {{"role", "user"}, {"text", "  "}};
    // Longer than the limit, with a two-byte character at the end that the cut to 1500 removes.
    history[14] = {{"role", "assistant"}, {"text", std::string(1999, 'x') + "é"}};
    history[12] = {{"role", "assistant"}, {"text", "err"}, {"isError", true}};
    api.answer(kGeminiPath, {200, "{}"});
    ASSERT_TRUE(call(ai::EngineKind::Gemini, json::array(), history).ok());
    const auto contents = last_body()["contents"];
    // Entries 6..15; 13 (an error, for Gemini) and 14 (blank) are left out and not replaced.
    ASSERT_EQ(contents.size(), 9u);
    EXPECT_EQ(contents[0]["parts"][0]["text"], "t6");
    // Entries 6 to 12 fill the places 0 to 6, so place 7 holds entry 15. Gemini calls the
    // assistant's role "model".
    EXPECT_EQ(contents[7]["role"], "model");
    EXPECT_EQ(contents[7]["parts"][0]["text"], std::string(1500, 'x'));
}

TEST_F(HttpEngineTest, screenshots_are_capped_at_three_mebibytes) {
    // One file of exactly the limit and one a single byte above it. The first is sent, the second
    // is left out and the call still succeeds, so the last turn has two parts: one image and the
    // request text.
    write(tmp / "exact.png", std::string(ai::kMaxScreenshotBytes, 'a'));
    write(tmp / "over.png", std::string(ai::kMaxScreenshotBytes + 1, 'a'));
    api.answer(kGeminiPath, {200, "{}"});
    ASSERT_TRUE(call(ai::EngineKind::Gemini, {{{"imagePath", (tmp / "exact.png").native()}}, {{"imagePath", (tmp / "over.png").native()}}}).ok());
    EXPECT_EQ(last_body()["contents"].back()["parts"].size(), 2u);
}

TEST_F(HttpEngineTest, failures_name_the_status_and_never_the_key) {
    struct Case {
        MockApi::Answer answer;
        std::string error;
    };
    // In order: a JSON error body is written again without its spaces, another body is quoted as
    // it is, a long body is cut to 600 characters, and a 200 answer that is not JSON counts as a
    // failure.
    const std::vector<Case> cases = {
        {{503, R"({"error": {"code": 503}})"}, R"(HTTP 503 Service Unavailable: {"error":{"code":503}})"},
        {{502, "<html><body>Bad gateway</body></html>", "text/html"}, "HTTP 502 Bad Gateway: <html><body>Bad gateway</body></html>"},
        {{429, std::string(700, 'z'), "text/plain"}, "HTTP 429 Too Many Requests: " + std::string(600, 'z')},
        {{200, "not json", "text/plain"}, "error decoding response body"},
    };
    for (const auto& c : cases) {
        api.answer(kGeminiPath, c.answer);
        const auto r = call(ai::EngineKind::Gemini);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), c.error);
        EXPECT_EQ(r.message().find("secret-key"), std::string::npos);
    }
    // Valid JSON without candidates is no failure: the reply is empty and there is no usage
    // record.
    api.answer(kGeminiPath, {200, "{}"});
    const auto empty = call(ai::EngineKind::Gemini);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->reply, "");
    EXPECT_FALSE(empty->usage);

    // Overrides the fixture's address until the end of this test. Nothing is expected to listen on
    // port 1, so the connection is refused and no HTTP status exists to report.
    ScopedEnv dead("VLX_GEMINI_API_BASE", "http://127.0.0.1:1");
    const auto refused = call(ai::EngineKind::Gemini);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message().rfind("error sending request: ", 0), 0u) << refused.message();
    EXPECT_EQ(refused.message().find("secret-key"), std::string::npos);
    // A header value may not contain line breaks, so this key cannot be sent. The error must not
    // quote it.
    const auto bad_key = ai::call_http_api({ai::EngineKind::OpenAi, "sk\r\nX: y"}, config, "R", json::array(), json::array(), "");
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.message().find("sk"), std::string::npos);
}

TEST_F(HttpEngineTest, a_stop_abandons_a_slow_reply) {
    api.answer(kGeminiPath, {200, "{}", "application/json", true});
    // Written by the stopper thread and read by the callback, hence atomic.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // The delay lets the call get under way first, so the stop arrives while it waits for the
        // answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto r = ai::call_http_api({ai::EngineKind::Gemini, "k"}, config, "R", json::array(), json::array(), "",
                                     [&] { return stop.load(); });
    // Joined before the assertions: an early return with a thread still joinable would end the
    // program.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), ai::kStoppedByUser);
}

TEST(join_text_parts, joins_the_text_strings_of_objects) {
    // The number and the object whose text is not a string are skipped. The empty string still
    // counts as a part, which explains the line break at the end.
    EXPECT_EQ(ai::join_text_parts(json::array({{{"text", "a"}}, json(1), {{"text", 2}}, {{"text", ""}}})), "a\n");
    EXPECT_EQ(ai::join_text_parts(json::array()), "");
}

}  // namespace
