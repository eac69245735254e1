#pragma once
// The highlights of one marks call planned page by page: which of the
// program's earlier marks stay, which are new, and what each page's new
// list of annotations says, as text for an update or as qpdf's objects for
// a whole rewrite.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <algorithm>
#include <vector>

#include "pdf_write/qpdf/changes.h"
#include "pdf_write/qpdf/object_text.h"

namespace pdf_write {

using json = nlohmann::json;

// A page number of the arguments: none for anything but an integer >= 0.
std::optional<std::int64_t> page_number(const json& value);

inline constexpr std::array<double, 4> kLetter{0, 0, 612, 792};

// This call's highlights by page number, from 1, each page's in the call's
// order: a page's group is found without knowing how many pages there are.
class PageGroups {
public:
    explicit PageGroups(const json& highlights);

    using Group = std::span<const json* const>;
    Group of(std::size_t page) const {
        const auto [lo, hi] = std::equal_range(m_pages.begin(), m_pages.end(), static_cast<std::int64_t>(page));
        return Group(m_items.data() + (lo - m_pages.begin()), static_cast<std::size_t>(hi - lo));
    }

private:
    std::vector<std::int64_t> m_pages;
    std::vector<const json*> m_items;
};
using Group = PageGroups::Group;

// What an update writes for one page, made from the page alone: texts, with
// the new highlights still to be numbered. The pages of a large document
// are planned side by side, each part in a qpdf document of its own.
struct PagePlan {
    struct Item {
        std::string ref;    // an annotation that stays, as its reference,
        std::string fresh;  // or the text of a new one
    };
    QPDFObjGen id;
    bool rewrite = false;  // whether the page is written anew
    std::optional<std::array<double, 4>> box;
    std::string existing;  // the page's list as the file has it
    std::vector<Item> items;
    std::string head, tail;  // the page's text around its new list, or without one in `head` alone
};

// The list as the update writes it, each new highlight under the number

// What an update's plan takes from a page, read from the file alone: a
// large document's pages are read this way in parts, side by side, ahead
// of the call's marks. `all` reads what a page written anew needs even
// where nothing says it will be (the marks not known yet).
struct PageFacts {
    QPDFObjGen id;
    bool dictionary = false;
    // No list of annotations, or a direct one: written back as it stands.
    bool plain_list = true;
    // Its annotations as the list refers to them: those of others, and the
    // program's own with their text.
    std::vector<std::string> others;
    std::vector<std::pair<std::string, std::string>> earlier;
    // Where the page may be written anew: how it is referred to, its box,
    // its list as the file has it, and its text around a new list.
    std::string ref;
    std::optional<std::array<double, 4>> box;
    std::string existing;
    std::string head, tail;
};

PageFacts page_facts(Handle& page, bool all, ObjectText& object_text);

// The page's plan, as `each_annotation` would find its list, from what was
// read of it.
PagePlan plan_page(PageFacts& f, Group group, SharedReals& reals);

std::vector<PagePlan> plan_pages(std::vector<Handle>& pages, const PageGroups& groups);

// The plans put into the update, the new highlights numbered in page order.
void put_plans(std::vector<PagePlan>& plans, Changes& changes);

// A whole rewrite's highlights: the new lists set in qpdf's document.
void set_highlights(QPDF& doc, std::vector<Handle>& pages, const json& highlights, Changes& changes);

// The nearest box up the page tree from a page.
std::array<double, 4> page_box_of(Handle dict);

std::array<double, 4> find_page_box(QPDF& doc, const QPDFObjGen& page);

}  // namespace pdf_write
