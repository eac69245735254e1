#pragma once
// Lenient readers of tool arguments: a key that is missing, null or of
// another type counts as absent, and a value that is not an object has no
// keys at all. Every caller may send any JSON value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace state {

/// The member, or nullptr when `args` is not an object or lacks the key.
const nlohmann::json* arg(const nlohmann::json& args, std::string_view key);

std::optional<std::string> arg_string(const nlohmann::json& args, std::string_view key);
/// The text, or "" when absent.
std::string arg_string_or_empty(const nlohmann::json& args, std::string_view key);
std::optional<bool> arg_bool(const nlohmann::json& args, std::string_view key);
/// Integers only (a float with no fraction counts too).
std::optional<std::int64_t> arg_int(const nlohmann::json& args, std::string_view key);
/// JSON integers only: 2.0 and "2" count as absent; values past INT64_MAX are held there.
std::optional<std::int64_t> arg_strict_int(const nlohmann::json& args, std::string_view key);
/// Any number.
std::optional<double> arg_number(const nlohmann::json& args, std::string_view key);
const nlohmann::json* arg_array(const nlohmann::json& args, std::string_view key);
const nlohmann::json* arg_object(const nlohmann::json& args, std::string_view key);

/// The text member itself, without a copy: nullptr when absent or not a
/// text. Inline, so that the loaded modules, which link none of this
/// module's code, read their JSON the same way.
inline const std::string* arg_text(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

/// The same as a view, "" when absent.
inline std::string_view arg_text_or_empty(const nlohmann::json& args, std::string_view key) {
    const auto* text = arg_text(args, key);
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace state
