#pragma once
// The answer envelope of every tool.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace state {

/// {"content": [{"type": "text", "text": summary}], "structuredContent": value}
nlohmann::json tool_result(std::string_view summary, nlohmann::json value);

/// The failure envelope: "isError" true and the message in "content"; the
/// data gets "error" added when it is an object without one, no data gives
/// {"error": message}, any other value is kept unchanged.
nlohmann::json tool_error(std::string_view message, std::optional<nlohmann::json> data = std::nullopt);

/// The "structuredContent" of a failure: {"error": message} without data
/// (null), the data with "error" added when it is an object without one,
/// any other value unchanged.
nlohmann::json failure_data(std::string_view message, nlohmann::json data);

/// {"structuredContent": value}: the answer of tools that give no summary.
nlohmann::json structured(nlohmann::json value);

/// {"isError": true, "structuredContent": {"error": message}} (plus extra keys).
nlohmann::json structured_error(std::string_view message, nlohmann::json extra = nlohmann::json::object());

}  // namespace state
