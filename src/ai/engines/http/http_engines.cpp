#include "ai/engines/http/http_engines.h"

#include "platform/http/http.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::size_t kHistoryTurns = 10;
constexpr std::size_t kTurnChars = 1500;
// How much of a body that is not JSON an error shows.
constexpr std::size_t kErrorBodyChars = 600;

struct Turn {
    bool assistant;
    std::string text;
};

struct Prepared {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    json body;
};

std::string setting_or(const AiConfig& config, const char* key, std::string_view fallback) {
    if (config.is_object() && config.contains(key) && config[key].is_string()) return config[key].get<std::string>();
    return std::string(fallback);
}

// A model name is a path segment of the Gemini address: nothing in it may
// add a segment or a query.
std::string path_segment(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> screenshots(const json& annotations) {
    std::vector<std::string> images;
    if (!annotations.is_array()) return images;
    for (const auto& a : annotations) {
        if (!a.is_object()) continue;
        if (const auto it = a.find("includeScreenshot"); it != a.end() && it->is_boolean() && !it->get<bool>()) continue;
        const auto it = a.find("imagePath");
        if (it == a.end() || !it->is_string()) continue;
        std::error_code ec;
        const fs::path file(it->get<std::string>());
        const auto size = fs::file_size(file, ec);
        if (ec || size > kMaxScreenshotBytes) continue;
        auto bytes = state::read_file(file);
        if (!bytes.ok() || bytes->size() > kMaxScreenshotBytes) continue;
        images.push_back(state::base64_encode(*bytes));
    }
    return images;
}

std::vector<Turn> history_turns(const json& history, bool skip_errors) {
    std::vector<Turn> turns;
    if (!history.is_array()) return turns;
    const auto start = history.size() > kHistoryTurns ? history.size() - kHistoryTurns : 0;
    for (std::size_t i = start; i < history.size(); ++i) {
        const auto& m = history[i];
        if (!m.is_object()) continue;
        if (skip_errors && m.contains("isError") && m["isError"] == true) continue;
        auto text = state::trim(m.contains("text") && m["text"].is_string() ? m["text"].get<std::string>() : "");
        if (text.empty()) continue;
        turns.push_back({m.contains("role") && m["role"] == "assistant", state::utf8_prefix(text, kTurnChars)});
    }
    return turns;
}

Prepared gemini_request(const AiEngine& engine, const AiConfig& config, std::string_view request, const json& annotations,
                        const json& history, std::string_view system) {
    Prepared p;
    const auto model = setting_or(config, "geminiModel", "gemini-2.5-pro");
    // The key travels in a header: an address ends up in error texts, logs
    // and proxies.
    p.url = gemini_api_base() + "/v1beta/models/" + path_segment(model) + ":generateContent";
    p.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", engine.value}};
    json contents = json::array();
    for (const auto& t : history_turns(history, true))
        contents.push_back({{"role", t.assistant ? "model" : "user"}, {"parts", json::array({{{"text", t.text}}})}});
    json parts = json::array({{{"text", std::string(request)}}});
    for (auto& image : screenshots(annotations))
        parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", std::move(image)}}}});
    contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    p.body = {{"systemInstruction", {{"parts", json::array({{{"text", std::string(system)}}})}}},
              {"contents", std::move(contents)},
              {"generationConfig", {{"temperature", 0.2}}}};
    return p;
}

Prepared openai_request(const AiEngine& engine, const AiConfig& config, std::string_view request, const json& annotations,
                        const json& history, std::string_view system) {
    Prepared p;
    auto base = setting_or(config, "openaiBaseUrl", kDefaultOpenAiBaseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    p.url = base + "/chat/completions";
    p.headers = {{"Authorization", "Bearer " + engine.value}, {"Content-Type", "application/json"}};
    json messages = json::array({{{"role", "system"}, {"content", std::string(system)}}});
    for (const auto& t : history_turns(history, false))
        messages.push_back({{"role", t.assistant ? "assistant" : "user"}, {"content", t.text}});
    json content = json::array({{{"type", "text"}, {"text", std::string(request)}}});
    for (auto& image : screenshots(annotations))
        content.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + image}}}});
    messages.push_back({{"role", "user"}, {"content", std::move(content)}});
    p.body = {{"model", setting_or(config, "openaiModel", "gpt-4o")}, {"messages", std::move(messages)}, {"temperature", 0.2}};
    return p;
}

Prepared anthropic_request(const AiEngine& engine, const AiConfig& config, std::string_view request,
                           const json& annotations, const json& history, std::string_view system) {
    Prepared p;
    p.url = anthropic_api_base() + "/v1/messages";
    p.headers = {{"x-api-key", engine.value}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
    json messages = json::array();
    for (const auto& t : history_turns(history, false))
        messages.push_back({{"role", t.assistant ? "assistant" : "user"}, {"content", t.text}});
    json content = json::array();
    for (auto& image : screenshots(annotations))
        content.push_back({{"type", "image"},
                           {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", std::move(image)}}}});
    content.push_back({{"type", "text"}, {"text", std::string(request)}});
    messages.push_back({{"role", "user"}, {"content", std::move(content)}});
    p.body = {{"model", setting_or(config, "anthropicModel", "claude-sonnet-4-20250514")},
              {"max_tokens", 8192},
              {"system", std::string(system)},
              {"messages", std::move(messages)}};
    return p;
}

std::string response_model(const json& body, const std::string& configured) {
    return body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : configured;
}

HttpReply read_gemini(const json& body, const AiConfig& config) {
    HttpReply r;
    const auto& candidates = body.contains("candidates") ? body["candidates"] : json();
    if (candidates.is_array() && !candidates.empty() && candidates[0].is_object()) {
        const auto& content = candidates[0].contains("content") ? candidates[0]["content"] : json();
        if (content.is_object() && content.contains("parts") && content["parts"].is_array())
            r.reply = join_text_parts(content["parts"]);
    }
    if (body.contains("usageMetadata") && body["usageMetadata"].is_object())
        r.usage = cli_providers::parse_gemini_usage(body["usageMetadata"], setting_or(config, "geminiModel", "gemini-2.5-pro"));
    return r;
}

HttpReply read_openai(const json& body, const AiConfig& config) {
    HttpReply r;
    const auto& choices = body.contains("choices") ? body["choices"] : json();
    if (choices.is_array() && !choices.empty() && choices[0].is_object() && choices[0].contains("message")) {
        const auto& message = choices[0]["message"];
        if (message.is_object() && message.contains("content") && message["content"].is_string())
            r.reply = message["content"].get<std::string>();
    }
    if (body.contains("usage") && body["usage"].is_object())
        r.usage = cli_providers::parse_openai_usage(body["usage"], response_model(body, setting_or(config, "openaiModel", "gpt-4o")));
    return r;
}

HttpReply read_anthropic(const json& body, const AiConfig& config) {
    HttpReply r;
    if (body.contains("content") && body["content"].is_array()) r.reply = join_text_parts(body["content"]);
    if (body.contains("usage") && body["usage"].is_object())
        r.usage = cli_providers::parse_anthropic_usage(
            body["usage"], response_model(body, setting_or(config, "anthropicModel", "claude-sonnet-4-20250514")), std::nullopt);
    return r;
}

// How each API is asked and how its answer is read.
struct HttpProvider {
    EngineKind kind;
    Prepared (*prepare)(const AiEngine&, const AiConfig&, std::string_view, const json&, const json&, std::string_view);
    HttpReply (*read)(const json& body, const AiConfig& config);
};

constexpr HttpProvider kProviders[] = {
    {EngineKind::Gemini, gemini_request, read_gemini},
    {EngineKind::OpenAi, openai_request, read_openai},
    {EngineKind::Anthropic, anthropic_request, read_anthropic},
};

std::string status_text(long status) {
    return std::to_string(status) + " " + std::string(platform::http::reason_phrase(status));
}

}  // namespace

const std::string_view kAssistantInstruction =
    "You are an expert mathematics and LaTeX assistant. The user annotated a compiled PDF (with cropped PNG "
    "screenshots of formulas and comments). If the comment asks to edit, fix, improve, or update the document, respond "
    "with a brief 1-2 sentence summary followed by exact search-and-replace patch blocks using this syntax:\n\n"
    "<<<FILE: relative/path/to/file.tex>>>\n<<<SEARCH>>>\nexact existing lines from the file\n<<<REPLACE>>>\nupdated "
    "replacement lines\n<<<END>>>\n\nIf the comment is ONLY a question, explanation request, or greeting (no document "
    "edit requested), do NOT output any <<<FILE:...>>> patch blocks — simply reply clearly and concisely in the user's "
    "language.\n\nRules for edits:\n- Keep <<<SEARCH>>> verbatim from the provided source file so it matches "
    "uniquely.\n- Only output files inside the project.";

const std::string_view kReviewerInstruction =
    "You are an expert mathematics and LaTeX reviewer assisting a human author who will make the edits themselves. "
    "Inspect the PDF annotations, formula screenshots, and LaTeX source carefully, then provide concrete, numbered, "
    "actionable feedback, mathematical checks, and suggested LaTeX snippets in prose. Do NOT edit files directly; only "
    "explain suggestions clearly in the user's language (and only include <<<FILE:...>>> diff blocks if proposing a "
    "specific candidate patch for review).";

std::string join_text_parts(const json& parts) {
    std::string out;
    bool first = true;
    if (!parts.is_array()) return out;
    for (const auto& p : parts) {
        if (!p.is_object() || !p.contains("text") || !p["text"].is_string()) continue;
        if (!first) out += '\n';
        out += p["text"].get<std::string>();
        first = false;
    }
    return out;
}

common::Result<HttpReply> call_http_api(const AiEngine& engine, const AiConfig& config, std::string_view request,
                                        const json& annotations, const json& history, std::string_view system,
                                        std::function<bool()> should_stop) {
    const HttpProvider* provider = nullptr;
    for (const auto& p : kProviders)
        if (p.kind == engine.kind) provider = &p;
    if (!provider) return common::Error{"Not an HTTP API engine: " + std::string(engine_info(engine.kind).display_name) + "."};

    auto prepared = provider->prepare(engine, config, request, annotations, history, system);
    platform::http::Request req;
    req.method = "POST";
    req.url = std::move(prepared.url);
    req.headers = std::move(prepared.headers);
    req.body = state::dump_compact(prepared.body);
    req.timeout = kHttpApiTimeout;
    req.should_stop = std::move(should_stop);
    auto sent = platform::http::send(req);
    if (!sent.ok()) {
        if (sent.message() == platform::http::kStoppedMessage) return common::Error{std::string(kStoppedByUser)};
        return common::Error{"error sending request: " + sent.message()};
    }
    const auto& response = *sent;
    const auto body = state::parse_json(response.body);
    const bool success = response.status >= 200 && response.status < 300;
    if (!body) {
        // Without JSON the status is what tells the user what happened.
        if (!success)
            return common::Error{"HTTP " + status_text(response.status) + ": " +
                                 state::utf8_prefix(state::trim(state::lossy_utf8(response.body)), kErrorBodyChars)};
        return common::Error{"error decoding response body"};
    }
    if (!success) return common::Error{"HTTP " + status_text(response.status) + ": " + state::dump_compact(*body)};
    return provider->read(*body, config);
}

}  // namespace ai
