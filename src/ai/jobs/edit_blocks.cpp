/*
 * Turns a model's reply into file edits without touching the disk. Parsing cuts the reply into
 * blocks and the prose around them; applying resolves each block's path within the project, reads
 * the file at its first matching block and carries the running text from one block to the next.
 * The order of blocks therefore matters, as a later one searches text that earlier ones have
 * changed. A failed block adds an error and the rest still run, so the caller gets edits and
 * errors side by side.
 */
#include "ai/jobs/edit_blocks.h"

#include <optional>

#include "latex/latex.h"
#include "state/beneath.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

namespace {

// Left open at the end because the path follows; the next closing marker ends that path.
constexpr std::string_view kFile = "<<<FILE:";
constexpr std::string_view kClose = ">>>";
constexpr std::string_view kSearch = "<<<SEARCH>>>";
constexpr std::string_view kReplace = "<<<REPLACE>>>";
constexpr std::string_view kEnd = "<<<END>>>";

// Strips line breaks only, so indentation at the edges survives for the exact match: "\n  a\n"
// becomes "  a".
std::string trim_line_breaks(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

ParsedReply parse_edit_blocks(std::string_view reply) {
    ParsedReply out;
    std::string prose;
    std::string_view rest = reply;
    for (;;) {
        const auto start = rest.find(kFile);
        if (start == std::string_view::npos) {
            prose += rest;
            break;
        }
        prose += rest.substr(0, start);
        const auto path_begin = start + kFile.size();
        const auto close = rest.find(kClose, path_begin);
        if (close == std::string_view::npos) {
            // Without its closing part the text stays in the prose from the marker on, and parsing
            // stops there.
            prose += rest.substr(start);
            break;
        }
        const auto body_begin = close + kClose.size();
        const auto end = rest.find(kEnd, body_begin);
        if (end == std::string_view::npos) {
            prose += rest.substr(start);
            break;
        }
        const auto body = rest.substr(body_begin, end - body_begin);
        const auto search = body.find(kSearch);
        // REPLACE is looked for only behind SEARCH, so a block with the two in reverse order
        // counts as incomplete and yields no edit.
        const auto replace = search == std::string_view::npos ? std::string_view::npos : body.find(kReplace, search + kSearch.size());
        if (replace != std::string_view::npos) {
            const auto search_begin = search + kSearch.size();
            out.blocks.push_back({state::trim(rest.substr(path_begin, close - path_begin)),
                                  trim_line_breaks(body.substr(search_begin, replace - search_begin)),
                                  trim_line_breaks(body.substr(replace + kReplace.size()))});
        }
        // Each round moves past an END marker, so the rest shrinks and the loop comes to an end.
        rest = rest.substr(end + kEnd.size());
    }
    out.prose = state::trim(prose);
    return out;
}

EditApplyResult apply_edit_blocks(const fs::path& path, const std::vector<EditBlock>& blocks) {
    EditApplyResult result;
    const auto root = latex::find_project_main_tex(path).project_dir;
    // Blocks usually name few files: each way of writing a path is checked once.
    std::map<std::string, std::optional<latex::ResolvedPath>> checked;
    for (const auto& block : blocks) {
        // A path that fails to resolve is remembered as an empty optional, so it is not checked
        // again, yet each block naming it still adds its own error.
        auto [known, fresh] = checked.try_emplace(block.file);
        if (fresh) {
            if (auto resolved = latex::resolve_rel_path(root, block.file, latex::PROJECT_TEXT_EXTENSIONS, false); resolved.ok())
                known->second = resolved.release_value();
        }
        if (!known->second) {
            result.errors.push_back("Invalid target path '" + block.file + "'");
            continue;
        }
        const auto& rel = known->second->rel_path;
        // Keyed by the resolved path, so two spellings of one file share a single running text.
        auto it = result.edits.find(rel);
        if (it == result.edits.end()) {
            // A file that cannot be read as UTF-8 text matches nothing.
            auto bytes = state::read_file_beneath(known->second->root, known->second->rel_path);
            std::string text = bytes.ok() && state::is_valid_utf8(*bytes) ? bytes.release_value() : std::string();
            // An empty search text would be found at position 0 and put the replacement at the top
            // of the file, so it counts as no match.
            const auto at = block.search.empty() ? std::string::npos : text.find(block.search);
            if (at == std::string::npos) {
                result.errors.push_back("SEARCH snippet did not match in " + rel);
                continue;
            }
            auto after = text;
            after.replace(at, block.search.size(), block.replace);
            // The entry is made only after a match, so a file whose blocks all fail does not
            // appear among the edits.
            result.edits.emplace(rel, FileEdit{std::move(text), std::move(after)});
            continue;
        }
        // A reference into the map, so the replacement below updates the stored text while before
        // keeps what was read. Replacing "a" with "c" twice in "a b a" gives "c b a", then "c b
        // c".
        auto& current = it->second.after;
        const auto at = block.search.empty() ? std::string::npos : current.find(block.search);
        if (at == std::string::npos) {
            result.errors.push_back("SEARCH snippet did not match in " + rel);
            continue;
        }
        current.replace(at, block.search.size(), block.replace);
    }
    return result;
}

}  // namespace ai
