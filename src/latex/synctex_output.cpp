// The "synctex" program's answers read, and the answer forms of the
// SyncTeX tools.

#include "latex/synctex_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;

// from_chars also accepts "inf" and "nan", which JSON cannot write as numbers, so both become none
// here and null in the answer.
std::optional<double> finite(std::optional<double> v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

json number_or_null(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

std::int64_t page_number(double v) {
    if (std::isnan(v)) return 1;
    const double r = std::round(v);
    std::int64_t page;
    // The constant is 2^63, one past the largest int64. Casting a double outside the int64 range
    // is undefined, so such values are clamped before the cast.
    if (r >= 9.2233720368547758e18) page = std::numeric_limits<std::int64_t>::max();
    else if (r <= -9.2233720368547758e18) page = std::numeric_limits<std::int64_t>::min();
    else page = static_cast<std::int64_t>(r);
    return std::max<std::int64_t>(page, 1);
}

// Accepts an optional sign followed by digits up to the end of the text. strtoll alone would skip
// leading blanks and stop quietly at the first other character, so "12a" would read as 12; the
// checks before it turn "12a", "" and "+" into none.
std::optional<std::int64_t> parse_int64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> synctex_output_number(std::string_view text, std::string_view key) {
    const std::string prefix = std::string(key) + ":";
    for (const auto raw : state::split_lines(text)) {
        const std::string line = state::trim(raw);
        // The comparison is case-sensitive, which keeps "h:" (position) apart from "H:" (height).
        if (!line.starts_with(prefix)) continue;
        const std::string rest = state::trim(std::string_view(line).substr(prefix.size()));
        // from_chars reads C notation whatever the locale (strtod would
        // stop at the "." under a comma locale); it takes no leading "+".
        const std::size_t from = !rest.empty() && rest[0] == '+' ? 1 : 0;
        // Skipping the "+" would let from_chars read "+-5" as -5, so a minus after the plus is
        // refused. A line with nothing after the key is passed over too, and the search goes on
        // with later lines.
        if (from == rest.size() || (from == 1 && rest[from] == '-')) continue;
        double v = 0;
        const auto r = std::from_chars(rest.data() + from, rest.data() + rest.size(), v);
        // The number must fill the rest of the line: "12pt" stops at "p" and does not count.
        if (r.ec == std::errc() && r.ptr == rest.data() + rest.size()) return v;
    }
    return std::nullopt;
}

std::optional<std::string> synctex_result_block(const std::string& output) {
    static constexpr std::string_view kBegin = "SyncTeX result begin";
    const auto begin = output.find(kBegin);
    if (begin == std::string::npos) return std::nullopt;
    const auto from = begin + kBegin.size();
    const auto end = output.find("SyncTeX result end", from);
    // The returned text starts right after the begin marker, so its first line is normally empty;
    // the readers of the block ignore lines without their key.
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Each field is searched on its own from the top of the block. When SyncTeX lists several results,
// the first readable value of each key is used, and a missing coordinate does not spoil the answer
// as a missing page does.
SyncTexForwardResult forward_result_from_block(std::string_view block) {
    const auto page = synctex_output_number(block, "Page");
    if (!page) return SyncTexForwardResult::not_found("SyncTeX did not return a page number.");
    SyncTexForwardResult found;
    found.found = true;
    found.page = page_number(*page);
    found.x = finite(synctex_output_number(block, "x"));
    found.y = finite(synctex_output_number(block, "y"));
    found.h = finite(synctex_output_number(block, "h"));
    found.v = finite(synctex_output_number(block, "v"));
    found.width = finite(synctex_output_number(block, "W"));
    found.height = finite(synctex_output_number(block, "H"));
    return found;
}

std::optional<SynctexEditPlace> edit_place_from_block(std::string_view block) {
    std::string input;
    std::optional<std::int64_t> line;
    // There is no early exit, so later lines replace earlier ones: "Input:a", "Line:3", "Input:b",
    // "Line:7" gives b and 7. The forward answer, in contrast, takes first values.
    for (const auto raw : state::split_lines(block)) {
        const std::string l = state::trim(raw);
        if (l.starts_with("Input:")) {
            input = state::trim(std::string_view(l).substr(6));
        } else if (l.starts_with("Line:")) {
            // "Line:0", "Line:-1" and an unreadable number all become 1, so the place holds a
            // valid 1-based line. Only a block with no "Line:" at all leaves `line` unset.
            line = std::max<std::int64_t>(parse_int64(state::trim(std::string_view(l).substr(5))).value_or(1), 1);
        }
    }
    if (input.empty() || !line) return std::nullopt;
    return SynctexEditPlace{std::move(input), *line};
}

SyncTexForwardResult SyncTexForwardResult::not_found(std::string error) {
    SyncTexForwardResult r;
    r.error = std::move(error);
    return r;
}

// nlohmann::json finds this by argument-dependent lookup, so it must stay in the namespace of the
// result type. A failed result carries no position keys, and a found one has them all, with null
// for unknown values.
void to_json(json& j, const SyncTexForwardResult& r) {
    if (!r.found) {
        j = json{{"found", false}, {"error", r.error}};
        return;
    }
    j = json{{"found", true},
             {"page", r.page},
             {"x", number_or_null(r.x)},
             {"y", number_or_null(r.y)},
             {"h", number_or_null(r.h)},
             {"v", number_or_null(r.v)},
             {"width", number_or_null(r.width)},
             {"height", number_or_null(r.height)}};
}

SyncTexInverseResult SyncTexInverseResult::not_found(std::string error) {
    SyncTexInverseResult r;
    r.error = std::move(error);
    return r;
}

void to_json(json& j, const SyncTexInverseResult& r) {
    if (!r.found) {
        j = json{{"found", false}, {"error", r.error}};
        return;
    }
    j = json{{"found", true}, {"relPath", r.rel_path}, {"line", r.line}, {"snippet", r.snippet}};
    // The key is left out for a real SyncTeX answer, so its presence alone marks a guess.
    if (r.text_fallback) j["fallback"] = "text";
}

}  // namespace latex
