// SyncTeX forward and inverse search: the names to ask for, each asked of
// the in-process index and else of the "synctex" program, and the answer
// mapped back into the project.

#include "latex/synctex.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "latex/latex.h"
#include "latex/synctex_index.h"
#include "latex/synctex_output.h"
#include "latex/tex_env.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Both searches build a list of possible names, ask about them one after another and stop at the
// first usable answer. Each name goes to the in-process index and, when that gives nothing, to the
// external program, whose runs share one deadline. Forward search turns a source line into a place
// in the PDF. Inverse search turns a PDF point into a source line, maps the reported input to a
// project file and quotes the line. Failures, exceptions included, come back as a result that is
// not found, with a message.
constexpr std::size_t kInverseSnippetChars = 200;

// Compared with a lowercased extension, so entries must be in lower case and start with the dot.
const std::vector<std::string> kInverseExtensions = {".tex", ".bib", ".sty", ".cls", ".def",
                                                     ".cfg", ".txt", ".md",  ".tikz"};

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string replace_all(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// A number with exactly two decimals in C notation. printf would follow
// LC_NUMERIC, which the window's toolkit sets from the user's locale, and
// synctex cannot read "306,00".
std::string fixed_two_decimals(double v) {
    // The largest double has 309 digits before the point; with a sign, the point and two decimals
    // that is 313 characters, so the buffer is large enough. 306 gives "306.00" in any locale.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.00");
}

// A stem that is not valid UTF-8 is replaced by "main", so the names built from it remain valid
// text.
std::string stem_or_main(const fs::path& pdf) {
    const std::string stem = pdf.stem().native();
    return state::is_valid_utf8(stem) ? stem : "main";
}

// The "Input:" lines of a SyncTeX file's preamble (before the first page
// record "{1"); a ".synctex.gz" is decompressed on the fly.
std::vector<std::string> synctex_input_lines(const fs::path& pdf) {
    std::vector<std::string> inputs;
    const fs::path gz = fs::path(pdf).replace_extension("synctex.gz");
    const fs::path plain = fs::path(pdf).replace_extension("synctex");
    fs::path chosen;
    // The compressed file wins when both exist. With neither, the empty list leaves the forward
    // search to the names it builds itself.
    if (state::is_file(gz)) chosen = gz;
    else if (state::is_file(plain)) chosen = plain;
    else return inputs;

    gzFile f = gzopen(chosen.c_str(), "rb");
    if (!f) return inputs;
    // zlib reads a file that is not gzip "transparently"; a .gz that is not
    // one is a broken file, not a plain one.
    if (chosen == gz && gzdirect(f)) {
        // The handle is open by now, so this early return has to close it like the normal end
        // does.
        gzclose(f);
        return inputs;
    }
    // Lives outside the read loop, so a line that crosses the end of one 8192-byte block is
    // completed from the next.
    std::string line;
    char buf[8192];
    bool done = false;
    while (!done) {
        const int n = gzread(f, buf, sizeof buf);
        // Covers both the end of the file and a read error; the inputs gathered up to then are
        // still returned.
        if (n <= 0) break;
        for (int k = 0; k < n && !done; ++k) {
            if (buf[k] != '\n') { line += buf[k]; continue; }
            // Stopping at the first page record spares reading the rest, which can be far larger
            // than the preamble.
            if (line.starts_with("{1")) done = true;
            else if (line.starts_with("Input:")) inputs.push_back(line);
            line.clear();
        }
    }
    // A file that ends without a newline leaves its last line here, not yet looked at.
    if (!done && line.starts_with("Input:")) inputs.push_back(line);
    gzclose(f);
    return inputs;
}

// Runs the program several times against a common deadline. Once one run has timed out, later
// calls return at once, and the searches read `timed_out` to tell this from a plain miss.
struct SynctexQuery {
    TexBinary program;
    fs::path cwd;
    Clock::time_point deadline;
    bool timed_out = false;

    // The output of one run; none when it could not start or ran out of time.
    std::optional<std::string> run(std::vector<std::string> args) {
        if (timed_out) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each run gets what earlier ones left over: after 4 s of a 20 s limit, 16 s remain. When
        // nothing is left the value would be zero or negative, so at least 1 ms is passed.
        auto r = run_tex_tool(program.path, args, cwd, program.bin_dir, std::max(left, std::chrono::milliseconds(1)));
        if (!r.ok()) return std::nullopt;
        if (r.value().timed_out) {
            timed_out = true;
            return std::nullopt;
        }
        return std::move(r.value().output);
    }
};

std::string timeout_message() {
    return "SyncTeX did not answer within " + std::to_string(tex_run_timeout().count() / 1000) + " s.";
}

// The program reads its numbers into an int.
int as_int(std::int64_t v) {
    // A plain cast would wrap a large value; with a 32-bit int, 3000000000 becomes 2147483647
    // instead of a negative number.
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Direct, current-folder and suffix rules: the reported input as a
// project-relative path.
std::optional<std::string> map_input_to_project(const std::string& input, const fs::path& root, const fs::path& pdf) {
    // A relative name is taken from the project root, and the path is made canonical before the
    // test, so that ".." or a link cannot pass for a place inside the root.
    const fs::path direct = state::canonical_or_absolute(input.starts_with("/") ? fs::path(input) : root / input);
    if (auto rel = state::rel_path_within_root(root, direct); rel.ok() && state::is_file(direct)) {
        const std::string ext = state::lowercase_extension(direct);
        if (std::find(kInverseExtensions.begin(), kInverseExtensions.end(), ext) != kInverseExtensions.end())
            return rel.value();
    }
    const std::string normalised = state::trim(replace_all(input, '\\', '/'));
    const std::string lowered = state::ascii_lower(normalised);
    // A file of the TeX installation can end like a project file: "/usr/share/texmf/tex/my.sty"
    // would match the project's "my.sty" by the suffix rule below. Such inputs are refused before
    // that rule is reached.
    if (contains(lowered, "texmf")) return std::nullopt;
    // What follows "/./" is the path relative to the folder TeX ran in:
    // "/old/place/./chapters/a.tex" gives "chapters/a.tex". This still works when the project has
    // been moved since the compile.
    if (const auto marker = normalised.find("/./"); marker != std::string::npos) {
        if (auto r = resolve_project_file(pdf, normalised.substr(marker + 3), false); r.ok()) return r.value().rel_path;
    }
    std::vector<std::string> rels;
    for (const auto& f : list_project_text_files(pdf).files) rels.push_back(f.rel_path);
    // Longest first, so that "/old/chapters/intro.tex" maps to "chapters/intro.tex" and not to an
    // "intro.tex" in the root, which is a suffix as well.
    std::stable_sort(rels.begin(), rels.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& rel : rels) {
        const std::string r = state::ascii_lower(rel);
        // The added slash makes the suffix start at a folder boundary; otherwise "myintro.tex"
        // would match "intro.tex".
        if (lowered != r && !lowered.ends_with("/" + r)) continue;
        if (auto resolved = resolve_project_file(pdf, rel, false); resolved.ok()) return resolved.value().rel_path;
    }
    return std::nullopt;
}

// Gives the start of a line counted from 1. An unreadable file, invalid UTF-8 or a line outside
// the file gives an empty snippet, and the search result itself still stands.
std::string quote_line(const fs::path& root, const std::string& rel, std::int64_t line) {
    auto bytes = state::read_file_beneath(root, rel);
    if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return "";
    const auto lines = state::split_lines(bytes.value());
    if (line < 1 || static_cast<std::uint64_t>(line) > lines.size()) return "";
    return state::utf8_prefix(lines[static_cast<std::size_t>(line - 1)], kInverseSnippetChars);
}

}  // namespace

// The set finds repeats and the vector keeps the order, which is the order of asking. The first
// spelling of a name decides its place.
void push_unique_candidate(std::set<std::string>& seen, std::vector<std::string>& list, std::string_view text) {
    std::string t = state::trim(text);
    if (t.empty() || !seen.insert(t).second) return;
    list.push_back(std::move(t));
}

SyncTexForwardResult synctex_forward_search(const fs::path& pdf, std::string_view rel_path, std::int64_t line,
                                            std::int64_t column) {
    using Result = SyncTexForwardResult;
    try {
        const auto project = find_project_main_tex(pdf);
        auto resolved = resolve_rel_path(project.project_dir, rel_path, PROJECT_TEXT_EXTENSIONS, false);
        if (!resolved.ok()) return Result::not_found(resolved.message());
        const fs::path root = resolved.value().root;
        const fs::path pdf_path = state::canonical_or_absolute(pdf);
        // The PDF is named relative to the root because the program is run with the root as its
        // current folder.
        auto pdf_rel = state::rel_path_within_root(root, pdf_path);
        if (!pdf_rel.ok()) return Result::not_found(pdf_rel.message());
        const auto program = find_tex_binary("synctex");
        if (!program) return Result::not_found("synctex binary not found");

        const std::string absolute = state::path_text(state::canonical_or_absolute(resolved.value().target));
        const std::string T = replace_all(absolute, '\\', '/');
        const std::string R = replace_all(resolved.value().rel_path, '\\', '/');
        const std::string t = state::ascii_lower(T), r = state::ascii_lower(R);

        std::set<std::string> seen;
        std::vector<std::string> candidates;
        // The names recorded in the SyncTeX file come first, as they are the spellings the index
        // knows. The ones built further down serve when none of these matches or answers.
        for (const auto& input_line : synctex_input_lines(pdf_path)) {
            const std::string text = state::trim(state::lossy_utf8(input_line));
            const auto first = text.find(':');
            const auto second = first == std::string::npos ? first : text.find(':', first + 1);
            // In "Input:1:./main.tex" the name starts after the second colon, so further colons
            // stay part of it. A line with fewer than two colons is passed over.
            if (second == std::string::npos) continue;
            const std::string name = state::trim(std::string_view(text).substr(second + 1));
            const std::string n = state::ascii_lower(replace_all(name, '\\', '/'));
            // Case and slashes are ignored for the match, but the name is kept as recorded,
            // because that is how it has to be asked for.
            if (n == t || n == r || n.ends_with("/" + r)) push_unique_candidate(seen, candidates, name);
        }
        const std::string P = replace_all(state::path_text(root), '\\', '/');
        // The same file in other spellings: absolute, with the "/./" mark, relative, with a
        // leading "./" and with backslashes. Without backslashes in the path, `T` and `absolute`
        // are equal and the second is dropped as a repeat.
        push_unique_candidate(seen, candidates, T);
        push_unique_candidate(seen, candidates, P + "/./" + R);
        push_unique_candidate(seen, candidates, absolute);
        push_unique_candidate(seen, candidates, R);
        push_unique_candidate(seen, candidates, "./" + R);
        push_unique_candidate(seen, candidates, replace_all(R, '/', '\\'));

        // The time starts here and covers all candidates together, so a long list does not
        // multiply the wait.
        SynctexQuery query{*program, root, Clock::now() + tex_run_timeout()};
        const int line_number = as_int(std::max<std::int64_t>(line, 1));
        const int column_number = as_int(std::max<std::int64_t>(column, 0));
        const std::string position = std::to_string(line_number) + ":" + std::to_string(column_number) + ":";
        std::optional<std::string> hit;
        for (const auto& candidate : candidates) {
            // The program answers from the same index where the library cannot read it.
            auto out = synctex_index_view(pdf_path, candidate, line_number, column_number);
            if (!out) out = query.run({"view", "-i", position + candidate, "-o", pdf_rel.value()});
            // Ends the search, since the remaining candidates could not be put to the program any
            // more.
            if (query.timed_out) return Result::not_found(timeout_message());
            // An answer can be present without holding a position; such a one counts as a miss and
            // the next name is tried.
            if (out && contains(*out, "SyncTeX result begin") && contains(*out, "Page:")) {
                hit = std::move(out);
                break;
            }
        }
        if (!hit) return Result::not_found("No SyncTeX mapping found for this line (recompile with -synctex=1).");
        return forward_result_from_block(synctex_result_block(*hit).value_or(""));
    } catch (const std::exception& e) {
        return Result::not_found(std::string("SyncTeX forward search failed: ") + e.what());
    }
}

SyncTexInverseResult synctex_inverse_search(const fs::path& pdf, std::int64_t page, double x, double y,
                                            std::string_view hint) {
    using Result = SyncTexInverseResult;
    try {
        const fs::path root = state::canonical_or_absolute(find_project_main_tex(pdf).project_dir);
        const fs::path pdf_path = state::canonical_or_absolute(pdf);
        auto pdf_rel = state::rel_path_within_root(root, pdf_path);
        if (!pdf_rel.ok()) return Result::not_found(pdf_rel.message());
        const auto program = find_tex_binary("synctex");
        if (!program) {
            // Without the program the text near the click is the remaining clue, so it is matched
            // against the sources before giving up.
            if (auto match = synctex_text_match(hint, pdf)) return *match;
            return Result::not_found("synctex binary not found");
        }

        std::vector<std::string> candidates = {pdf_rel.value()};
        const std::string stem = stem_or_main(pdf_path);
        for (const char* folder : {"build", "out"}) {
            const fs::path dir = root / folder;
            // A PDF name in these folders is worth asking for only when SyncTeX data of the same
            // stem lies there.
            if (!state::is_file(dir / (stem + ".synctex.gz")) && !state::is_file(dir / (stem + ".synctex"))) continue;
            const std::string name = std::string(folder) + "/" + stem + ".pdf";
            // The PDF itself may lie there; asking twice cannot change the answer.
            if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
        }

        const int page_number = as_int(std::max<std::int64_t>(page, 1));
        // Formatted once, so that the index and the program get the same rounded point: page 3 at
        // 306 and 72.5 is asked as "3:306.00:72.50:".
        const std::string x_text = fixed_two_decimals(x), y_text = fixed_two_decimals(y);
        const std::string query_prefix = std::to_string(page_number) + ":" + x_text + ":" + y_text + ":";
        SynctexQuery query{*program, root, Clock::now() + tex_run_timeout()};
        std::string block;
        for (const auto& candidate : candidates) {
            auto out = synctex_index_edit(root / candidate, page_number, x_text, y_text);
            if (!out) out = query.run({"edit", "-o", query_prefix + candidate});
            if (query.timed_out) return Result::not_found(timeout_message());
            if (!out) continue;
            auto b = synctex_result_block(*out);
            if (!b) continue;
            // The first candidate with a result block settles it. An answer without one leaves
            // `block` empty and the loop goes on.
            block = std::move(*b);
            break;
        }
        if (block.empty()) {
            if (auto match = synctex_text_match(hint, pdf)) return *match;
            // The two messages tell the user whether another spot or a recompile is likely to
            // help.
            const bool has_synctex = state::is_file(fs::path(pdf_path).replace_extension("synctex.gz")) ||
                                     state::is_file(fs::path(pdf_path).replace_extension("synctex"));
            return Result::not_found(has_synctex
                                 ? "No SyncTeX mapping at this spot (try double-clicking directly on text)."
                                 : "No .synctex.gz found \u2014 click Recompile (uses -synctex=1) for exact SyncTeX.");
        }

        const auto place = edit_place_from_block(block);
        if (!place) return Result::not_found("Incomplete SyncTeX edit response.");
        // An input outside the project is refused, and the message names it. A match is returned
        // as a project-relative path.
        const auto rel = map_input_to_project(place->input, root, pdf);
        if (!rel) return Result::not_found("SyncTeX target not inside project directory: " + place->input);
        Result found;
        found.found = true;
        found.rel_path = *rel;
        found.line = place->line;
        found.snippet = quote_line(root, *rel, place->line);
        return found;
    } catch (const std::exception& e) {
        return Result::not_found(std::string("SyncTeX inverse search failed: ") + e.what());
    }
}

// ---- tools ----

common::Result<json> synctex_forward(const json& args) {
    auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path || !state::path_exists(*path)) return common::error_with_data("Invalid PDF path.", json{{"found", false}});
    // A missing line or column counts as 1. A search that finds nothing is still an ordinary tool
    // result, with found=false and its message in the data; an error is returned just for an
    // unusable path.
    const auto result = synctex_forward_search(*path, state::arg_string_or_empty(args, "relPath"),
                                               state::arg_int(args, "line").value_or(1),
                                               state::arg_int(args, "column").value_or(1));
    return state::tool_result(std::string("SyncTeX forward found=") + (result.found ? "true" : "false"), result);
}

common::Result<json> synctex_inverse(const json& args) {
    auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path || !state::path_exists(*path)) return common::error_with_data("Invalid PDF path.", json{{"found", false}});
    // Page 1 and the point 0, 0 stand in for missing arguments, while the hint helps when no exact
    // mapping is found.
    const auto result = synctex_inverse_search(*path, state::arg_int(args, "page").value_or(1),
                                               state::arg_number(args, "x").value_or(0),
                                               state::arg_number(args, "y").value_or(0),
                                               state::arg_string_or_empty(args, "hintText"));
    return state::tool_result(std::string("SyncTeX inverse found=") + (result.found ? "true" : "false"), result);
}

}  // namespace latex
