// The source lines behind annotated PDF regions, found with SyncTeX
// inverse search at up to three points of each annotation's box.

#include <algorithm>
#include <limits>
#include <map>

#include "ai/jobs/prompt.h"
#include "latex/latex.h"
#include "state/beneath.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::int64_t kPreambleSearchLines = 300;
constexpr std::int64_t kMinPreambleLines = 30;
constexpr std::int64_t kMergeGap = 10;
constexpr std::size_t kHintFiles = 40;

// An overflow can only go in the direction of `b`, so its sign picks the end of the range at which
// the result stops.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Subtracting a positive `b` overflows downwards, hence the two limits are swapped compared with
// `sat_add`.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

double number_or(const json& object, const char* key, double fallback) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return fallback;
    return object[key].get<double>();
}

// A float such as 2.0 or an unsigned value above INT64_MAX gives nullopt, and `find_hits` then
// takes page 1.
std::optional<std::int64_t> whole_number(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

using HitTable = std::map<std::string, std::vector<std::int64_t>>;

// Collects the source lines per file, keyed by the path that the search reports. Several points
// often land on the same or neighbouring lines; the repeats are kept, as `context_ranges` merges
// them.
HitTable find_hits(const fs::path& pdf, const json& annotations) {
    HitTable hits;
    if (!annotations.is_array()) return hits;
    for (const auto& a : annotations) {
        if (!a.is_object()) continue;
        const auto page = a.contains("page") ? whole_number(a["page"]).value_or(1) : 1;
        // Without a usable "rect" the box is a point in the middle of the page, so a single search
        // is made there.
        double x = 0.5, y = 0.5, w = 0, h = 0;
        if (a.contains("rect") && a["rect"].is_object()) {
            const auto& r = a["rect"];
            x = number_or(r, "x", 0.5);
            y = number_or(r, "y", 0.5);
            w = number_or(r, "w", 0);
            h = number_or(r, "h", 0);
        }
        const double width = number_or(a, "pageWidthPt", 612), height = number_or(a, "pageHeightPt", 792);
        // Coordinates are fractions of the page until the search multiplies them by its size. A
        // box with x 0.2, y 0.4, w 0.4 and h 0.2 gives the centre (0.4, 0.5) and the extra points
        // (0.3, 0.45) and (0.3, 0.55); on a page of 612 by 792 the centre becomes (244.8, 396). A
        // box of at most 0.01 both ways is searched at its centre only.
        std::vector<std::pair<double, double>> points = {{x + w * 0.5, y + h * 0.5}};
        // The two extra points lie a quarter of the width in, at a quarter
        // and three quarters of the height.
        if (w > 0.01 || h > 0.01) {
            points.emplace_back(x + w * 0.25, y + h * 0.25);
            points.emplace_back(x + w * 0.25, y + h * 0.75);
        }
        const auto quote = a.contains("quote") && a["quote"].is_string() ? a["quote"].get<std::string>() : std::string();
        for (const auto& [px, py] : points) {
            const auto found = latex::synctex_inverse_search(pdf, page, px * width, py * height, quote);
            if (!found.found) continue;
            // A reported line below 1 is raised to 1, because line numbers count from 1 from here
            // on.
            hits[found.rel_path].push_back(found.line >= 1 ? found.line : 1);
        }
    }
    return hits;
}

std::int64_t preamble_end(const std::vector<std::string_view>& lines) {
    const auto n = static_cast<std::int64_t>(lines.size());
    std::int64_t p = n;
    for (std::int64_t i = 0; i < std::min(n, kPreambleSearchLines); ++i) {
        if (lines[static_cast<std::size_t>(i)].find("\\begin{document}") != std::string_view::npos) {
            p = i + 1;
            break;
        }
    }
    return std::min(std::max(p, kMinPreambleLines), n);
}

std::string file_section(const std::string& rel, const std::vector<std::string_view>& lines,
                         const std::vector<LineRange>& ranges) {
    const auto n = static_cast<std::int64_t>(lines.size());
    std::string out = "\n===== FILE: " + rel + " (Smart SyncTeX context; total " + std::to_string(n) + " lines) =====\n";
    for (const auto& r : ranges) {
        out += "% --- lines " + std::to_string(r.first) + ".." + std::to_string(r.last) + " ---\n";
        // The bounds are clamped once more, so a range that starts behind the last line prints no
        // line instead of reading outside `lines`.
        for (std::int64_t k = std::max<std::int64_t>(r.first, 1); k <= std::min(r.last, n); ++k) {
            out += std::to_string(k) + ": ";
            out += lines[static_cast<std::size_t>(k - 1)];
            out += '\n';
        }
    }
    return out;
}

}  // namespace

std::vector<LineRange> context_ranges(std::int64_t n, std::int64_t preamble, const std::vector<std::int64_t>& hits,
                                      std::int64_t radius) {
    std::vector<LineRange> ranges;
    if (preamble > 0) ranges.push_back({1, preamble});
    for (const auto l : hits) ranges.push_back({std::max<std::int64_t>(sat_sub(l, radius), 1), std::min(sat_add(l, radius), n)});
    // The merge below compares a range only with the last one kept, so it needs them ordered by
    // their first line.
    std::stable_sort(ranges.begin(), ranges.end(), [](const LineRange& a, const LineRange& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    std::vector<LineRange> kept;
    for (const auto& r : ranges) {
        // The larger end is taken because a range may lie wholly inside the kept one and must not
        // shorten it.
        if (!kept.empty() && r.first <= sat_add(kept.back().last, kMergeGap)) kept.back().last = std::max(kept.back().last, r.last);
        else kept.push_back(r);
    }
    return kept;
}

std::string build_smart_synctex_context(const fs::path& pdf, const json& annotations, std::int64_t radius,
                                        std::size_t fallback_budget) {
    const auto project = latex::find_project_main_tex(pdf);
    const auto folder = state::canonical_or_absolute(project.project_dir);
    // Stays empty when the project has no main file or that file lies outside the folder; then no
    // file gets a preamble section.
    std::optional<std::string> main_rel;
    if (project.main_tex)
        if (auto rel = state::rel_path_within_root(folder, *project.main_tex); rel.ok()) main_rel = rel.release_value();

    const auto hits = find_hits(pdf, annotations);
    std::vector<std::string> order;
    if (!hits.empty()) {
        // The main file leads the context even when no hit lies in it, since its preamble is
        // wanted with the hits in other files. Without any hit the list stays empty and the
        // fallback below applies.
        if (main_rel) order.push_back(*main_rel);
        // The main file is already in the list and is skipped here. An empty `main_rel` differs
        // from every path, so then all files with hits are added.
        for (const auto& [rel, _] : hits)
            if (rel != main_rel) order.push_back(rel);
    }

    std::string out;
    for (const auto& rel : order) {
        const auto bytes = state::read_file_beneath(folder, rel);
        // Files that cannot be read or are not UTF-8 are left out. If that removes all of them,
        // `out` stays empty and the fallback is used although there were hits.
        if (!bytes.ok() || !state::is_valid_utf8(*bytes)) continue;
        const auto lines = state::split_lines(*bytes);
        if (lines.empty()) continue;
        const auto it = hits.find(rel);
        const auto ranges = context_ranges(static_cast<std::int64_t>(lines.size()), rel == main_rel ? preamble_end(lines) : 0,
                                           it != hits.end() ? it->second : std::vector<std::int64_t>{}, radius);
        if (!out.empty()) out += '\n';
        out += file_section(rel, lines, ranges);
    }
    if (!out.empty()) return out;
    if (fallback_budget != 0) return append_project_files(pdf, fallback_budget);
    return synctex_unmapped_hint(pdf);
}

std::string synctex_unmapped_hint(const fs::path& pdf) {
    const auto list = latex::list_project_text_files(pdf);
    std::string names;
    std::size_t count = 0;
    for (const auto& entry : list.files) {
        if (count == kHintFiles) break;
        // The old value of `count` is tested, so the first name gets no comma before it.
        if (count++) names += ", ";
        names += entry.rel_path;
    }
    if (count == 0) return "";
    return "SyncTeX did not map the boxed region directly (projectRoot=`" + list.project_root +
           "`). Use your workspace search/read tools on these project files as needed: " + names;
}

}  // namespace ai
