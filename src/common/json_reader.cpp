#include "common/json_reader.h"

#include <algorithm>
#include <string>

namespace common {

std::optional<std::size_t> json_too_deep_at(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

namespace {

// "line {}, column {}" of a byte offset (not itself a line break), both
// counted from 1.
std::string position_text(std::string_view text, std::size_t at) {
    const auto line_start = text.rfind('\n', at);
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    const auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text) {
    // The JSON library takes a NUL byte for the end of its input and would
    // quietly ignore whatever follows; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (json_too_deep_at(text)) return std::nullopt;
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Result<nlohmann::json> parse_json_reporting(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return Error{"NUL byte at " + position_text(text, nul)};
    if (const auto at = json_too_deep_at(text)) return Error{"recursion limit exceeded at " + position_text(text, *at)};
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // Besides syntax errors the reader throws out_of_range for a number
        // too large for a double (1e400): that text is refused the same way.
        std::string what = e.what();
        if (what.starts_with("[json.exception.")) {
            if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        }
        return Error{std::move(what)};
    }
}

}  // namespace common
