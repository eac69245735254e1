// The one region of a user's instruction file that belongs to the program:
// the block between the two marker lines.

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

namespace {

struct BlockSpan {
    std::size_t start;  // offset of the start marker
    std::size_t end;    // offset just behind the end marker
};

// The program's block: the first end marker that has a start marker before
// it, with the nearest such start marker. Taking the first start marker
// instead would let a stray one of the user's (with no end marker after it)
// pull the user's text between it and the real block into the region that
// is replaced.
std::optional<BlockSpan> find_block(std::string_view text) {
    for (auto end = text.find(kBlockEndMarker); end != std::string_view::npos;
         end = text.find(kBlockEndMarker, end + kBlockEndMarker.size())) {
        // Searched forward: the library's backward search compares at every
        // offset, which shows on files of some size.
        auto start = std::string_view::npos;
        for (auto at = text.find(kBlockStartMarker); at != std::string_view::npos && at + kBlockStartMarker.size() <= end;
             at = text.find(kBlockStartMarker, at + 1))
            start = at;
        if (start != std::string_view::npos) return BlockSpan{start, end + kBlockEndMarker.size()};
    }
    return std::nullopt;
}

std::string without(std::string text, std::string_view marker) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) text.erase(at, marker.size());
    return text;
}

// A block text must not carry the markers: the next sync would pair them
// with ours and leave fragments of the old block behind in the user's file.
std::string block_text(std::optional<std::string_view> block) {
    if (!block) return {};
    return state::trim(without(without(std::string(*block), kBlockStartMarker), kBlockEndMarker));
}

std::string marked(const std::string& block) {
    return std::string(kBlockStartMarker) + "\n" + block + "\n" + std::string(kBlockEndMarker);
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += part;
    }
    return out;
}

// One line break ends the text, added only when it is not there already:
// text after the block keeps its own ending, and repeated syncs do not grow
// the file.
std::string ended(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace

std::string replace_marked_block(std::string_view text, std::optional<std::string_view> block_arg) {
    const auto block = block_text(block_arg);
    const auto span = find_block(text);
    if (!span) {
        if (block.empty()) return std::string(text);
        return ended(joined({state::trim_end(text), marked(block)}));
    }
    const auto before = state::trim_end(text.substr(0, span->start));
    const auto after = state::trim_start(text.substr(span->end));
    if (block.empty()) return ended(joined({before, after}));
    return ended(joined({before, marked(block), after}));
}

}  // namespace styles
