/*
 * Rebuilds the top level of the document's outline as one chain. The old chain is first split by
 * the program's marker key; each new bookmark then either takes over an earlier marked item with
 * the same text or becomes a new object, and the user's items follow. Only after the list is final
 * are the links between neighbours and the outline dictionary's ends and count set, since they
 * depend on every item's place. `changes` is told of an existing object before it is edited.
 */
#include "pdf_write/qpdf/outline.h"

#include <cstdint>
#include <set>
#include <string>

#include "common/text.h"
#include "pdf_write/pdf_write.h"
#include "pdf_write/qpdf/highlights.h"
#include "pdf_write/qpdf/object_text.h"
#include "state/args.h"

namespace pdf_write {

namespace {

constexpr int kMaxOutlineItems = 5000;

Handle make_bookmark(const json& bm, Handle& page, const std::array<double, 4>& box) {
    std::string title = bm.is_object() ? common::trim(state::arg_text_or_empty(bm, "title")) : std::string();
    if (title.empty()) title = "Bookmark";
    auto dest = Handle::newArray();
    dest.appendItem(page);
    dest.appendItem(Handle::newName("/XYZ"));
    // In an /XYZ destination a null leaves the viewer's left position or zoom as it is; only the
    // top is set, from the page's box.
    dest.appendItem(Handle::newNull());
    dest.appendItem(real(box[3]));
    dest.appendItem(Handle::newNull());
    auto item = Handle::newDictionary();
    item.replaceKey("/Title", Handle::newString(encode_text_string(title)));
    item.replaceKey("/Dest", dest);
    // The marker by which `outline_items` tells this item from the user's at the next write.
    item.replaceKey(std::string(kBookmarkKey), Handle::newInteger(1));
    return item;
}

// An outline item without the links that the linking step sets anew.
std::string item_text_without_links(Handle& item) {
    // The keys are removed from a copy, so the item in the document keeps its links. Whatever else
    // it holds still counts: an item that has gained children under /First no longer matches.
    auto copy = item.unsafeShallowCopy();
    for (const char* key : {"/Parent", "/Prev", "/Next"}) copy.removeKey(key);
    return copy.unparse();
}

// The top-level outline items in chain order: the user's, which stay, and
// the program's, which the new bookmarks replace.
struct OutlineItems {
    std::vector<Handle> kept;
    std::vector<Handle> program;
};

OutlineItems outline_items(Handle& outline) {
    OutlineItems items;
    if (!outline.isDictionary()) return items;
    auto item = outline.getKey("/First");
    if (!item.isIndirect()) return items;
    std::set<QPDFObjGen> seen;
    for (int count = 0; count < kMaxOutlineItems; ++count) {
        // A chain that loops back would otherwise list items twice.
        if (!seen.insert(item.getObjGen()).second) break;
        // Without a dictionary there is no /Next to follow, so the chain ends here, with the
        // reference itself kept.
        if (!item.isDictionary()) {
            items.kept.push_back(item);
            break;
        }
        (item.hasKey(std::string(kBookmarkKey)) ? items.program : items.kept).push_back(item);
        auto next = item.getKey("/Next");
        if (!next.isIndirect()) break;
        item = next;
    }
    return items;
}

}  // namespace

void write_bookmarks(QPDF& doc, std::vector<Handle>& pages, const json& bookmarks, Changes& changes,
                     const std::function<std::array<double, 4>(std::size_t)>& box_of) {
    auto root = doc.getTrailer().getKey("/Root");
    if (!root.isIndirect()) return;
    const bool catalog_ok = root.isDictionary();
    auto outline = catalog_ok ? root.getKey("/Outlines") : Handle::newNull();
    const bool existed = outline.isIndirect();
    auto old_items = outline_items(outline);

    std::vector<Handle> items;
    std::size_t reused = 0;
    for (const auto& bm : bookmarks) {
        const std::int64_t number = bm.is_object() && bm.contains("page") ? page_number(bm.at("page")).value_or(1) : 1;
        // Page numbers start at 1; a bookmark outside the document is left out and uses up no
        // earlier item.
        if (number < 1 || static_cast<std::uint64_t>(number) > pages.size()) continue;
        const auto index = static_cast<std::size_t>(number - 1);
        auto made = make_bookmark(bm, pages[index], box_of(index));
        // An earlier call's item that says the same stays, as a highlight does.
        if (reused < old_items.program.size()) {
            // Matched by position, and each candidate is used up whether it matches or not: with
            // A, B before and A, X, B now, A is reused, X is compared with B and added, and the
            // new B is added too, as no candidate is left.
            auto& candidate = old_items.program[reused++];
            if (candidate.isDictionary() && item_text_without_links(candidate) == made.unparse()) {
                items.push_back(candidate);
                continue;
            }
        }
        items.push_back(changes.add(made));
    }
    for (auto& kept : old_items.kept) items.push_back(kept);

    if (items.empty()) {
        // With nothing to list, the catalog's reference goes rather than pointing at an empty
        // outline.
        if (existed && catalog_ok) {
            changes.touch(root, {"/Outlines"});
            root.removeKey("/Outlines");
        }
        return;
    }
    // An outline reference that leads nowhere gets a fresh dictionary, or
    // the items would hang from nothing.
    if (!existed || !outline.isDictionary()) outline = changes.add(Handle::newDictionary());
    else changes.touch(outline, {"/Type", "/First", "/Last", "/Count"});
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (!item.isDictionary()) continue;
        changes.touch(item, {"/Parent", "/Prev", "/Next"});
        item.replaceKey("/Parent", outline);
        // An item taken from the old chain may still point at a neighbour that is now gone or
        // elsewhere, so the ends have their outer links removed.
        if (i == 0) item.removeKey("/Prev");
        else item.replaceKey("/Prev", items[i - 1]);
        if (i + 1 == items.size()) item.removeKey("/Next");
        else item.replaceKey("/Next", items[i + 1]);
    }
    outline.replaceKey("/Type", Handle::newName("/Outlines"));
    outline.replaceKey("/First", items.front());
    outline.replaceKey("/Last", items.back());
    outline.replaceKey("/Count", Handle::newInteger(static_cast<long long>(items.size())));
    if (catalog_ok) {
        changes.touch(root, {"/Outlines"});
        root.replaceKey("/Outlines", outline);
    }
}

}  // namespace pdf_write
