#pragma once
// One loopback server that speaks enough of the three provider APIs for
// the real tools to run a turn: the Anthropic Messages API (streamed), the
// OpenAI Responses API as Codex calls it (streamed), and Gemini's
// generateContent / streamGenerateContent. Each turn plays a script: the
// tool calls of one step, then, once the tool has answered the last of
// them, a closing text reply. The step is read from the request itself (the
// ids of the tool results since the user's last message), so the tools'
// side requests and retries get consistent answers.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace real_cli {

class ProviderMock {
public:
    using json = nlohmann::json;

    /// What the model does in a turn.
    struct Script {
        enum class Kind { Edit, Shell, Reject } kind = Kind::Edit;
        std::string file;        // absolute path of the file to edit
        std::string old_text;    // one line of it
        std::string new_text;
        std::string command;     // the shell command of a Shell turn
        std::string reply = "Edited main.tex.";
    };

    struct Seen {
        std::string path;
        json body;
    };

    ProviderMock() {
        m_http.routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        m_http.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        m_http.start();
    }
    ProviderMock(const ProviderMock&) = delete;
    ProviderMock& operator=(const ProviderMock&) = delete;

    std::string base() const { return m_http.url(); }
    /// The script of the next turns; the ids of its tool calls are its own,
    /// so a resumed conversation that holds an earlier turn's calls starts
    /// this one afresh.
    void play(Script script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
        m_prefix = "kvturn" + std::to_string(++m_turns) + "_";
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        Script script;
        std::string prefix;
        {
            std::lock_guard lock(m_mutex);
            auto body = json::parse(req.body, nullptr, false);
            m_seen.push_back({req.path, body.is_discarded() ? json(req.body) : body});
            script = m_script;
            prefix = m_prefix;
        }
        const auto body = json::parse(req.body, nullptr, false);
        const auto& p = req.path;
        const Ids ids{prefix};
        if (p.find("/v1/messages") == 0) anthropic(script, ids, body, res);
        else if (p.size() >= 10 && p.compare(p.size() - 10, 10, "/responses") == 0) openai(script, ids, body, res);
        else if (p.find(":generateContent") != std::string::npos || p.find(":streamGenerateContent") != std::string::npos)
            gemini(script, ids, p, body, res);
        else {
            res.status = 404;
            res.set_content(R"({"error":{"message":"no such route"}})", "application/json");
        }
    }

    // The ids of the current turn's tool calls, and the step one names.
    struct Ids {
        std::string prefix;
        std::string of(int step) const { return prefix + std::to_string(step); }
        int step_of(const std::string& id) const {
            if (id.rfind(prefix, 0) != 0) return -1;
            try {
                return std::stoi(id.substr(prefix.size()));
            } catch (...) {
                return -1;
            }
        }
        // The step after the last one the request answers: every tool
        // result of the conversation counts, wherever the tool put it
        // (`key` names the call a result answers).
        int next(const json& body, const char* key) const {
            int step = 0;
            const std::function<void(const json&)> walk = [&](const json& j) {
                if (j.is_object()) {
                    if (j.contains(key) && j[key].is_string()) step = std::max(step, step_of(j[key].get<std::string>()) + 1);
                    for (const auto& item : j) walk(item);
                } else if (j.is_array()) {
                    for (const auto& v : j) walk(v);
                }
            };
            walk(body);
            return step;
        }
    };

    static std::string sse(const std::string& event, const json& data) {
        return (event.empty() ? "" : "event: " + event + "\n") + "data: " + data.dump() + "\n\n";
    }

    // --- Anthropic: Read, then Edit (the tool refuses to edit a file it has not read).
    struct Call {
        std::string name;
        json input;
    };

    static std::vector<Call> anthropic_calls(const Script& s) {
        if (s.kind == Script::Kind::Shell) return {{"Bash", {{"command", s.command}, {"description", "Run the check"}}}};
        return {{"Read", {{"file_path", s.file}}},
                {"Edit", {{"file_path", s.file}, {"old_string", s.old_text}, {"new_string", s.new_text}}}};
    }

    void anthropic(const Script& s, const Ids& ids, const json& body, httplib::Response& res) {
        if (s.kind == Script::Kind::Reject) {
            res.status = 401;
            res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                            "application/json");
            return;
        }
        const int step = ids.next(body, "tool_use_id");
        const auto calls = anthropic_calls(s);
        std::string out = sse("message_start", {{"type", "message_start"},
                                                {"message",
                                                 {{"id", "msg_" + std::to_string(step)},
                                                  {"type", "message"},
                                                  {"role", "assistant"},
                                                  {"model", body.value("model", "claude")},
                                                  {"content", json::array()},
                                                  {"stop_reason", nullptr},
                                                  {"stop_sequence", nullptr},
                                                  {"usage", {{"input_tokens", 11}, {"output_tokens", 1}}}}}});
        std::string stop = "end_turn";
        if (step < static_cast<int>(calls.size())) {
            out += sse("content_block_start",
                       {{"type", "content_block_start"},
                        {"index", 0},
                        {"content_block", {{"type", "tool_use"}, {"id", ids.of(step)}, {"name", calls[step].name}, {"input", json::object()}}}});
            out += sse("content_block_delta", {{"type", "content_block_delta"},
                                               {"index", 0},
                                               {"delta", {{"type", "input_json_delta"}, {"partial_json", calls[step].input.dump()}}}});
            stop = "tool_use";
        } else {
            out += sse("content_block_start",
                       {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
            out += sse("content_block_delta",
                       {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", s.reply}}}});
        }
        out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
        out += sse("message_delta", {{"type", "message_delta"},
                                     {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                     {"usage", {{"output_tokens", 7}}}});
        out += sse("message_stop", {{"type", "message_stop"}});
        res.set_content(out, "text/event-stream");
    }

    // --- OpenAI Responses: Codex's default model calls its tools from a
    // script run by its "exec" tool.
    static std::string codex_code(const Script& s) {
        if (s.kind == Script::Kind::Shell)
            return "await tools.exec_command(" + json({{"cmd", s.command}, {"yield_time_ms", 30000}}).dump() + ");";
        const std::string patch =
            "*** Begin Patch\n*** Update File: main.tex\n@@\n-" + s.old_text + "\n+" + s.new_text + "\n*** End Patch\n";
        return "await tools.apply_patch(" + json(patch).dump() + ");";
    }

    void openai(const Script& s, const Ids& ids, const json& body, httplib::Response& res) {
        if (s.kind == Script::Kind::Reject) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
                            "application/json");
            return;
        }
        // A call and its output carry the same call_id: only outputs count.
        int step = 0;
        if (body.contains("input") && body["input"].is_array())
            for (const auto& item : body["input"]) {
                const auto type = item.value("type", "");
                if (type.size() > 7 && type.compare(type.size() - 7, 7, "_output") == 0 && item.contains("call_id") && item["call_id"].is_string())
                    step = std::max(step, ids.step_of(item["call_id"].get<std::string>()) + 1);
            }
        const std::string id = "resp_" + std::to_string(step);
        std::string out = sse("response.created", {{"type", "response.created"}, {"response", {{"id", id}}}});
        json item;
        if (step == 0) {
            item = {{"type", "custom_tool_call"}, {"id", "ctc_0"}, {"call_id", ids.of(0)},
                    {"name", "exec"}, {"input", codex_code(s)}, {"status", "completed"}};
            out += sse("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}});
        } else {
            item = {{"type", "message"}, {"id", "msg_reply"}, {"role", "assistant"}, {"status", "completed"},
                    {"content", {{{"type", "output_text"}, {"text", s.reply}, {"annotations", json::array()}}}}};
            auto opened = item;
            opened["content"] = json::array();
            out += sse("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", opened}});
            out += sse("response.output_text.delta", {{"type", "response.output_text.delta"}, {"item_id", "msg_reply"},
                                                      {"output_index", 0}, {"content_index", 0}, {"delta", s.reply}});
        }
        out += sse("response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
        out += sse("response.completed",
                   {{"type", "response.completed"},
                    {"response", {{"id", id},
                                  {"usage", {{"input_tokens", 13}, {"input_tokens_details", {{"cached_tokens", 0}}},
                                             {"output_tokens", 5}, {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                             {"total_tokens", 18}}}}}});
        res.set_content(out, "text/event-stream");
    }

    // --- Gemini: the tool's own helper requests ask for JSON of a given
    // schema (the model router, the next-speaker check); the turn itself
    // streams.
    static json filled(const json& schema) {
        json out = json::object();
        if (!schema.contains("properties")) return out;
        for (const auto& [name, prop] : schema["properties"].items()) {
            std::string type = prop.value("type", "");
            for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (prop.contains("enum") && !prop["enum"].empty()) out[name] = prop["enum"][0];
            else if (type == "INTEGER" || type == "NUMBER") out[name] = 10;
            else if (type == "BOOLEAN") out[name] = false;
            else out[name] = "ok";
        }
        return out;
    }

    void gemini(const Script& s, const Ids& ids, const std::string& path, const json& body, httplib::Response& res) {
        if (s.kind == Script::Kind::Reject) {
            res.status = 400;
            res.set_content(
                R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})",
                "application/json");
            return;
        }
        const json usage = {{"promptTokenCount", 17}, {"candidatesTokenCount", 4}, {"totalTokenCount", 21}};
        const auto config = body.value("generationConfig", json::object());
        if (path.find(":generateContent") != std::string::npos && config.contains("responseJsonSchema")) {
            const json answer = {{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", filled(config["responseJsonSchema"]).dump()}}}}}},
                                                  {"finishReason", "STOP"}, {"index", 0}}}},
                                 {"usageMetadata", usage}};
            res.set_content(answer.dump(), "application/json");
            return;
        }
        int step = 0;
        if (body.contains("contents") && body["contents"].is_array())
            for (const auto& content : body["contents"])
                for (const auto& part : content.value("parts", json::array()))
                    if (part.contains("functionResponse") && part["functionResponse"].contains("id") && part["functionResponse"]["id"].is_string())
                        step = std::max(step, ids.step_of(part["functionResponse"]["id"].get<std::string>()) + 1);
        json parts;
        if (step == 0 && s.kind == Script::Kind::Shell)
            parts = {{{"functionCall", {{"id", ids.of(0)}, {"name", "run_shell_command"}, {"args", {{"command", s.command}, {"description", "Run the check"}}}}}}};
        else if (step == 0)
            parts = {{{"functionCall", {{"id", ids.of(0)}, {"name", "replace"},
                                        {"args", {{"file_path", s.file}, {"old_string", s.old_text},
                                                  {"new_string", s.new_text}, {"instruction", "Apply the requested change."}}}}}}};
        else
            parts = {{{"text", s.reply}}};
        const json chunk = {{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}, {"index", 0}}}},
                            {"usageMetadata", usage}};
        if (path.find(":streamGenerateContent") != std::string::npos) res.set_content(sse("", chunk), "text/event-stream");
        else res.set_content(chunk.dump(), "application/json");
    }

    std::mutex m_mutex;
    Script m_script;
    std::string m_prefix = "kvturn0_";
    int m_turns = 0;
    std::vector<Seen> m_seen;
    test_support::LoopbackServer m_http;
};

}  // namespace real_cli
