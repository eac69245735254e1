// The one region of a user's instruction file that belongs to the program:
// the block between the two marker lines.

#include <vector>

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

namespace {

struct BlockSpan {
    std::size_t start;  // offset of the start marker
    std::size_t end;    // offset just behind the end marker
};

// The program's blocks, in order. Each is the first end marker (after the
// block before it) that has a start marker before it, with the nearest such
// start marker. Taking the first start marker instead would let a stray one
// of the user's (with no end marker after it) pull the user's text between
// it and the real block into the region that is replaced. One pass over
// each kind of marker: a file full of stray markers costs linear time.
std::vector<BlockSpan> find_blocks(std::string_view text) {
    std::vector<BlockSpan> blocks;
    std::size_t from = 0;  // where the current block may start
    auto next_start = text.find(kBlockStartMarker);
    auto start = std::string_view::npos;
    for (auto end = text.find(kBlockEndMarker); end != std::string_view::npos;
         end = text.find(kBlockEndMarker, end + kBlockEndMarker.size())) {
        while (next_start != std::string_view::npos && next_start + kBlockStartMarker.size() <= end) {
            if (next_start >= from) start = next_start;
            next_start = text.find(kBlockStartMarker, next_start + 1);
        }
        if (start == std::string_view::npos) continue;
        blocks.push_back({start, end + kBlockEndMarker.size()});
        from = blocks.back().end;
        start = std::string_view::npos;
    }
    return blocks;
}

std::string without(std::string_view text, std::string_view marker) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at - from));
        from = at + marker.size();
    }
    out.append(text.substr(from));
    return out;
}

// A block text must not carry the markers: the next sync would pair them
// with ours and leave fragments of the old block behind in the user's file.
std::string block_text(std::optional<std::string_view> block) {
    if (!block) return {};
    return state::trim(without(without(*block, kBlockStartMarker), kBlockEndMarker));
}

// The line break of the file: that of its first line, so a file written
// with CRLF keeps CRLF in what the program adds.
std::string_view line_break_of(std::string_view text) {
    const auto at = text.find('\n');
    return at != std::string_view::npos && at > 0 && text[at - 1] == '\r' ? "\r\n" : "\n";
}

// The block's own lines with the file's line break.
std::string with_breaks(std::string_view text, std::string_view eol) {
    if (eol == "\n") return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string marked(const std::string& block, std::string_view eol) {
    return std::string(kBlockStartMarker) + std::string(eol) + with_breaks(block, eol) + std::string(eol) +
           std::string(kBlockEndMarker);
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view eol) {
    std::string out;
    for (auto part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) (out += eol) += eol;
        out += part;
    }
    return out;
}

// One line break ends the text, added only when it is not there already:
// text after the block keeps its own ending, and repeated syncs do not grow
// the file.
std::string ended(std::string text, std::string_view eol) {
    if (!text.empty() && text.back() != '\n') text += eol;
    return text;
}

}  // namespace

std::string replace_marked_block(std::string_view text, std::optional<std::string_view> block_arg) {
    const auto block = block_text(block_arg);
    const auto spans = find_blocks(text);
    const auto eol = line_break_of(text);
    if (spans.empty()) {
        if (block.empty()) return std::string(text);
        const auto kept = state::trim_end(text);
        return ended(joined({kept, marked(block, eol)}, eol), eol);
    }
    const auto before = state::trim_end(text.substr(0, spans.front().start));
    if (!block.empty()) {
        const auto after = state::trim_start(text.substr(spans.front().end));
        const auto inserted = marked(block, eol);
        return ended(joined({before, inserted, after}, eol), eol);
    }
    // Taking the block out takes out every block of the program's, older
    // copies included.
    std::vector<std::string> pieces{before};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto until = i + 1 < spans.size() ? spans[i + 1].start : text.size();
        const auto piece = text.substr(spans[i].end, until - spans[i].end);
        pieces.push_back(i + 1 < spans.size() ? state::trim(piece) : state::trim_start(piece));
    }
    return ended(joined(std::vector<std::string_view>(pieces.begin(), pieces.end()), eol), eol);
}

}  // namespace styles
