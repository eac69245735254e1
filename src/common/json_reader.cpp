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

std::optional<nlohmann::json> parse_json(std::string_view text) {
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
    if (const auto at = json_too_deep_at(text)) {
        const auto line_start = text.rfind('\n', *at);
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*at), '\n');
        const auto column = line_start == std::string_view::npos ? *at + 1 : *at - line_start;
        return Error{"recursion limit exceeded at line " + std::to_string(line) + ", column " + std::to_string(column)};
    }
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
