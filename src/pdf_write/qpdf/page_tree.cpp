// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include "pdf_write/qpdf/page_tree.h"

#include <algorithm>
#include <unordered_set>

namespace pdf_write {

using Handle = QPDFObjectHandle;

namespace {

// Levels the cut reads at most before the parts take over.
constexpr int kMaxCutLevels = 8;

enum class NodeKind { Pages, Page, Irregular };

// What getAllPages takes a node for, where it would neither warn nor change it.
NodeKind node_kind(Handle& node) {
    if (!node.isIndirect() || !node.isDictionary()) return NodeKind::Irregular;
    if (node.hasKey("/Kids"))
        return node.isDictionaryOfType("/Pages") && node.getKey("/Kids").isArray() ? NodeKind::Pages
                                                                                   : NodeKind::Irregular;
    return node.isDictionaryOfType("/Page") ? NodeKind::Page : NodeKind::Irregular;
}

bool has_box(Handle& node) { return node.getKey("/MediaBox").isRectangle(); }

// The kids of a pages node, each to be read with whether a box is above
// it; false where one is a direct object, which getAllPages would make
// indirect.
template <class Add>
bool each_kid(Handle& node, bool box_above, Add&& add) {
    const bool box = box_above || has_box(node);
    auto kids = node.getKey("/Kids");
    const int n = kids.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        auto kid = kids.getArrayItem(i);
        if (!kid.isIndirect()) return false;
        add(kid, box);
    }
    return true;
}

std::uint64_t key_of(const QPDFObjGen& id) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32) |
           static_cast<std::uint32_t>(id.getGen());
}

}  // namespace

std::optional<TreeCut> cut_page_tree(QPDF& doc, std::size_t wanted) {
    auto root = doc.getTrailer().getKey("/Root");
    if (!root.isDictionary()) return std::nullopt;
    auto top = root.getKey("/Pages");
    // A root with a parent is one getAllPages climbs from.
    if (node_kind(top) != NodeKind::Pages || top.hasKey("/Parent")) return std::nullopt;
    TreeCut cut;
    cut.nodes.push_back(top.getObjGen());
    std::vector<TreeStart> level;
    if (!each_kid(top, false, [&](Handle& kid, bool box) { level.push_back({kid.getObjGen(), box}); }))
        return std::nullopt;
    // A node opened twice would let a level grow without bound.
    std::unordered_set<std::uint64_t> opened{key_of(top.getObjGen())};
    for (int depth = 0; depth < kMaxCutLevels && level.size() < wanted; ++depth) {
        std::vector<TreeStart> next;
        bool opened_any = false;
        for (const auto& start : level) {
            auto node = doc.getObjectByObjGen(start.id);
            switch (node_kind(node)) {
            case NodeKind::Irregular:
                return std::nullopt;
            case NodeKind::Page:
                next.push_back(start);
                break;
            case NodeKind::Pages:
                if (!opened.insert(key_of(start.id)).second) return std::nullopt;
                opened_any = true;
                cut.nodes.push_back(start.id);
                if (!each_kid(node, start.box_above, [&](Handle& kid, bool box) { next.push_back({kid.getObjGen(), box}); }))
                    return std::nullopt;
                break;
            }
        }
        if (!opened_any) break;
        level = std::move(next);
    }
    cut.starts = std::move(level);
    return cut;
}

bool read_tree_part(QPDF& doc, const TreeStart& start, TreePart& part) {
    struct Pending {
        Handle node;
        bool box_above;
    };
    std::vector<Pending> stack{{doc.getObjectByObjGen(start.id), start.box_above}};
    std::unordered_set<std::uint64_t> met;
    std::vector<Pending> kids;
    while (!stack.empty()) {
        auto [node, box_above] = std::move(stack.back());
        stack.pop_back();
        // A node met again is a loop, which would never end.
        if (!met.insert(key_of(node.getObjGen())).second) return false;
        part.nodes.push_back(node.getObjGen());
        switch (node_kind(node)) {
        case NodeKind::Irregular:
            return false;
        case NodeKind::Page:
            // A page with no box anywhere above is one qpdf may give one.
            if (!box_above && !has_box(node)) return false;
            part.pages.push_back(node);
            break;
        case NodeKind::Pages:
            kids.clear();
            if (!each_kid(node, box_above, [&](Handle& kid, bool box) { kids.push_back({kid, box}); })) return false;
            // The first kid on top: the pages come out in the tree's order.
            stack.insert(stack.end(), std::make_move_iterator(kids.rbegin()), std::make_move_iterator(kids.rend()));
            break;
        }
    }
    return true;
}

bool nodes_unique(std::vector<QPDFObjGen> nodes) {
    std::sort(nodes.begin(), nodes.end());
    return std::adjacent_find(nodes.begin(), nodes.end()) == nodes.end();
}

}  // namespace pdf_write
