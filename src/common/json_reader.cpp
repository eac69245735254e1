#include "common/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/text.h"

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

// Where a reader of JSON text stands, and the steps every reader takes.
class Cursor {
protected:
    explicit Cursor(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    void skip_space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }

    bool take(char c) {
        if (m_p == m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// The reader of the common case: a few times quicker than the library's
// own, and the same value for every text it takes. It gives up on
// anything else (a syntax error, a number the library reads otherwise or
// refuses, a byte-order mark, text that is not UTF-8), and the library
// then reads the text, to say why or to read it as it always has.
class QuickReader : Cursor {
public:
    using json = nlohmann::json;

    explicit QuickReader(std::string_view text) : Cursor(text) {}

    std::optional<json> document() {
        json value;
        skip_space();
        if (!value_at(value, 0)) return std::nullopt;
        skip_space();
        if (m_p != m_end) return std::nullopt;
        return value;
    }

private:
    std::string_view rest() const { return {m_p, static_cast<std::size_t>(m_end - m_p)}; }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(m_end - m_p) < w.size() || std::string_view(m_p, w.size()) != w) return false;
        m_p += w.size();
        return true;
    }

    // `depth`: the containers around the value. It takes no more of them
    // than `json_too_deep_at` does, so that a text it reads need not be
    // measured first.
    bool value_at(json& out, int depth) {
        if (m_p == m_end) return false;
        switch (*m_p) {
            case '{': return depth < kMaxJsonNesting && object_at(out, depth);
            case '[': return depth < kMaxJsonNesting && array_at(out, depth);
            case '"': {
                std::string text;
                if (!string_at(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': out = true; return word("true");
            case 'f': out = false; return word("false");
            case 'n': out = nullptr; return word("null");
            default: return number_at(out);
        }
    }

    bool object_at(json& out, int depth) {
        ++m_p;
        out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        skip_space();
        if (take('}')) return true;
        for (;;) {
            std::string key;
            if (!string_at(key)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            json value;
            if (!value_at(value, depth + 1)) return false;
            // A repeated key keeps its last value, as the library does.
            members.insert_or_assign(std::move(key), std::move(value));
            skip_space();
            if (take('}')) return true;
            if (!take(',')) return false;
            skip_space();
        }
    }

    bool array_at(json& out, int depth) {
        ++m_p;
        out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        skip_space();
        if (take(']')) return true;
        for (;;) {
            if (!value_at(items.emplace_back(), depth + 1)) return false;
            skip_space();
            if (take(']')) return true;
            if (!take(',')) return false;
            skip_space();
        }
    }

    bool hex4(std::uint32_t& out) {
        if (m_end - m_p < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool escape_into(std::string& out) {
        if (m_p == m_end) return false;
        switch (*m_p++) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    bool string_at(std::string& out) {
        if (!take('"')) return false;
        for (;;) {
            const char* run = m_p;
            while (m_p != m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++m_p;
                } else if (const auto n = utf8_sequence_length(rest(), 0)) {
                    m_p += n;
                } else {
                    return false;
                }
            }
            out.append(run, m_p);
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
            if (*m_p++ == '"') return true;
            if (!escape_into(out)) return false;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_digits() {
        while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }

    // The library's forms: an integer without a sign as unsigned, one with
    // a minus as signed, anything with a fraction or an exponent as a
    // double. An integer out of its range (the library reads it as a
    // double) and a double out of range (refused) are left to the library.
    bool number_at(json& out) {
        const char* start = m_p;
        const bool negative = take('-');
        if (m_p == m_end) return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (is_digit(*m_p)) {
            skip_digits();
        } else {
            return false;
        }
        bool fractional = false;
        if (take('.')) {
            if (m_p == m_end || !is_digit(*m_p)) return false;
            skip_digits();
            fractional = true;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_end || !is_digit(*m_p)) return false;
            skip_digits();
            fractional = true;
        }
        if (fractional) {
            double value = 0;
            const auto [end, ec] = std::from_chars(start, m_p, value);
            if (ec != std::errc() || end != m_p || !std::isfinite(value)) return false;
            out = value;
        } else if (negative) {
            std::int64_t value = 0;
            const auto [end, ec] = std::from_chars(start, m_p, value);
            if (ec != std::errc() || end != m_p) return false;
            out = value;
        } else {
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(start, m_p, value);
            if (ec != std::errc() || end != m_p) return false;
            out = value;
        }
        return true;
    }
};

// Walks down to the members asked for, and over everything else without
// making anything of it.
class Peeker : Cursor {
public:
    Peeker(std::string_view text, std::initializer_list<std::initializer_list<std::string_view>> paths)
        : Cursor(text), m_paths(paths), m_found(paths.size()), m_left(paths.size()) {}

    std::vector<std::optional<std::string_view>> run() {
        skip_space();
        if (m_p != m_end && *m_p == '{' && depth_ok()) (void)object();
        return std::move(m_found);
    }

private:
    bool depth_ok() const { return m_at.size() < static_cast<std::size_t>(kMaxJsonNesting); }

    // At a quotation mark: the text between the marks, and whether it
    // holds an escape.
    bool string_at(std::string_view& raw, bool& escaped) {
        if (!take('"')) return false;
        const char* start = m_p;
        escaped = false;
        while (m_p != m_end) {
            const char c = *m_p;
            if (c == '"') {
                raw = std::string_view(start, static_cast<std::size_t>(m_p - start));
                ++m_p;
                return true;
            }
            if (c == '\\') {
                escaped = true;
                if (++m_p == m_end) return false;
            }
            ++m_p;
        }
        return false;
    }

    bool skip_value() {
        if (m_p == m_end) return false;
        if (*m_p == '"') {
            std::string_view raw;
            bool escaped;
            return string_at(raw, escaped);
        }
        if (*m_p == '{' || *m_p == '[') {
            int depth = 0;
            while (m_p != m_end) {
                const char c = *m_p;
                if (c == '"') {
                    std::string_view raw;
                    bool escaped;
                    if (!string_at(raw, escaped)) return false;
                    continue;
                }
                ++m_p;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return true;
            }
            return false;
        }
        const char* start = m_p;
        while (m_p != m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' && *m_p != '\n' &&
               *m_p != '\r' && *m_p != '\t')
            ++m_p;
        return m_p != start;
    }

    // The value of the member at `m_at`: a string asked for, an object on
    // the way to one, or something to step over.
    bool member_value() {
        bool descend = false;
        std::size_t i = 0;
        for (const auto& path : m_paths) {
            const auto n = path.size();
            if (n >= m_at.size() && std::equal(m_at.begin(), m_at.end(), path.begin())) {
                if (n > m_at.size()) {
                    descend = true;
                } else if (!m_found[i] && m_p != m_end && *m_p == '"') {
                    std::string_view raw;
                    bool escaped;
                    if (!string_at(raw, escaped)) return false;
                    if (!escaped) {
                        m_found[i] = raw;
                        --m_left;
                    }
                    return true;
                }
            }
            ++i;
        }
        if (descend && m_p != m_end && *m_p == '{' && depth_ok()) return object();
        return skip_value();
    }

    // At an opening brace; false where reading stops: a syntax error, or
    // everything asked for found.
    bool object() {
        ++m_p;
        skip_space();
        if (take('}')) return true;
        for (;;) {
            std::string_view key;
            bool escaped;
            if (!string_at(key, escaped)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (escaped) {
                if (!skip_value()) return false;
            } else {
                m_at.push_back(key);
                const bool ok = member_value();
                m_at.pop_back();
                if (!ok || m_left == 0) return false;
            }
            skip_space();
            if (take('}')) return true;
            if (!take(',')) return false;
            skip_space();
        }
    }

    std::initializer_list<std::initializer_list<std::string_view>> m_paths;
    std::vector<std::optional<std::string_view>> m_found;
    std::size_t m_left;
    std::vector<std::string_view> m_at;
};

}  // namespace

std::vector<std::optional<std::string_view>> peek_json_strings(
    std::string_view text, std::initializer_list<std::initializer_list<std::string_view>> paths) {
    return Peeker(text, paths).run();
}

namespace detail {
std::optional<nlohmann::json> read_quickly(std::string_view text) { return QuickReader(text).document(); }

bool same_as_stored(const nlohmann::json& a, const nlohmann::json& b) {
    using json = nlohmann::json;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
                if (i.key() != j.key() || !same_as_stored(*i, *j)) return false;
            return true;
        }
        case json::value_t::array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_as_stored(a[i], b[i])) return false;
            return true;
        case json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: return a == b;
    }
}
}  // namespace detail

bool within_json_limits(std::string_view text) {
    // The JSON library takes a NUL byte for the end of its input and would
    // quietly ignore whatever follows; no JSON text holds one.
    return text.find('\0') == std::string_view::npos && !json_too_deep_at(text);
}

// The quick reader refuses what the limits refuse (a NUL byte is not JSON,
// and it nests no deeper), so the text is measured only where it gives up.
std::optional<nlohmann::json> parse_json(std::string_view text) {
    if (auto quick = detail::read_quickly(text)) return quick;
    if (!within_json_limits(text)) return std::nullopt;
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Result<nlohmann::json> parse_json_reporting(std::string_view text) {
    if (auto quick = detail::read_quickly(text)) return std::move(*quick);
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
