/*
 * Builds the JSON answers of tools: success and failure envelopes, with or without a text part in
 * `content`. The given data is moved into `structuredContent`, and the failure builders put the
 * message under `error` there; they differ in whether an `error` already present wins.
 */
#include "state/tool_result.h"

namespace state {

using json = nlohmann::json;

namespace {
json content_of(std::string_view text) {
    return json::array({json{{"type", "text"}, {"text", std::string(text)}}});
}
}  // namespace

json tool_result(std::string_view summary, json value) {
    json out = json::object();
    out["content"] = content_of(summary);
    out["structuredContent"] = std::move(value);
    return out;
}

json failure_data(std::string_view message, json data) {
    if (data.is_null()) return json{{"error", std::string(message)}};
    if (data.is_object() && !data.contains("error")) data["error"] = std::string(message);
    return data;
}

json tool_error(std::string_view message, std::optional<json> data) {
    json payload;
    // Absent data and a held null differ here: a null passes through as null, while `failure_data`
    // turns it into an error object.
    if (!data) {
        payload = json{{"error", std::string(message)}};
    } else {
        payload = std::move(*data);
        if (payload.is_object() && !payload.contains("error")) payload["error"] = std::string(message);
    }
    json out = json::object();
    out["content"] = content_of(message);
    out["isError"] = true;
    out["structuredContent"] = std::move(payload);
    return out;
}

json structured(json value) {
    json out = json::object();
    out["structuredContent"] = std::move(value);
    return out;
}

json structured_error(std::string_view message, json extra) {
    // A value that is not an object is dropped, and the message replaces an `error` already in
    // `extra`, unlike in `tool_error`.
    if (!extra.is_object()) extra = json::object();
    extra["error"] = std::string(message);
    json out = json::object();
    out["isError"] = true;
    out["structuredContent"] = std::move(extra);
    return out;
}

}  // namespace state
