#include "pdf_write/qpdf/highlights.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <tuple>

#include "common/text.h"
#include "pdf_write/pdf_write.h"
#include "state/args.h"

namespace pdf_write {

std::optional<std::int64_t> page_number(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>() & INT64_MAX);
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
}

namespace {

constexpr int kMaxBoxLookups = 8;

// A rectangle of a highlight in fractions of the page box, top-left origin.
struct FracRect {
    double x, y, w, h;
};

std::optional<std::int64_t> object_page(const json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto it = item.find("page");
    if (it == item.end()) return std::nullopt;
    return page_number(*it);
}

// One pass over the members (a thousand marks have thousands of rectangles);
// any other member is left alone.
std::optional<FracRect> frac_rect(const json& value) {
    if (!value.is_object()) return std::nullopt;
    FracRect r{};
    int found = 0;
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (key.size() != 1) continue;
        double* slot = key[0] == 'x' ? &r.x : key[0] == 'y' ? &r.y : key[0] == 'w' ? &r.w : key[0] == 'h' ? &r.h : nullptr;
        if (!slot) continue;
        if (!member.is_number()) return std::nullopt;
        *slot = member.get<double>();
        ++found;
    }
    if (found != 4) return std::nullopt;
    return r;
}

std::vector<FracRect> highlight_rects(const json& hl) {
    std::vector<FracRect> rects;
    if (const auto it = hl.find("rects"); it != hl.end() && it->is_array())
        for (const auto& r : *it)
            if (auto fr = frac_rect(r)) rects.push_back(*fr);
    if (rects.empty())
        if (const auto it = hl.find("rect"); it != hl.end())
            if (auto fr = frac_rect(*it)) rects.push_back(*fr);
    return rects;
}

std::string highlight_contents(const json& hl) {
    if (auto comment = common::trim(state::arg_text_or_empty(hl, "comment")); !comment.empty()) return comment;
    return common::trim(state::arg_text_or_empty(hl, "quote"));
}

bool is_program_annotation(Handle& element) {
    if (!element.isIndirect() || !element.isDictionary()) return false;
    auto nm = element.getKey("/NM");
    if (!nm.isString()) return false;
    return nm.getStringValue().starts_with(kMarkPrefix);
}

// A rectangle in the page's user space.
struct PageRect {
    double left, right, top, bottom;
};

// The highlight's rectangles mapped onto the page box; empty when it has
// none, or when one lands outside what a single-precision real can hold.
std::vector<PageRect> page_rects(const json& hl, const std::array<double, 4>& box) {
    const double w = std::max(box[2] - box[0], 1.0);
    const double h = std::max(box[3] - box[1], 1.0);
    std::vector<PageRect> out;
    for (const auto& r : highlight_rects(hl)) {
        const PageRect p{box[0] + r.x * w, box[0] + (r.x + r.w) * w, box[3] - r.y * h, box[3] - (r.y + r.h) * h};
        for (const double v : {p.left, p.right, p.top, p.bottom})
            if (!std::isfinite(static_cast<float>(v))) return {};
        out.push_back(p);
    }
    return out;
}

// A new highlight annotation as qpdf writes a dictionary, keys in order:
// the same text whether the update writes it or qpdf parses it for a
// whole rewrite, and equal to an earlier one read back that says the same.
std::string highlight_text(SharedReals& reals, const json& hl, std::size_t n, const std::string& page_ref,
                           const std::vector<PageRect>& rects) {
    PageRect bounds = rects.front();
    for (const auto& r : rects) {
        bounds.left = std::min(bounds.left, r.left), bounds.bottom = std::min(bounds.bottom, r.bottom);
        bounds.right = std::max(bounds.right, r.right), bounds.top = std::max(bounds.top, r.top);
    }
    const auto id_it = hl.find("id");
    const std::string_view id =
        id_it != hl.end() && id_it->is_string() ? std::string_view(id_it->get_ref<const std::string&>()) : "hl";
    std::string text;
    text.reserve(192 + 80 * rects.size());
    text += "<< /C ";
    append_array(text, reals, {1.0, 0.85, 0.2});
    text += " /CA ";
    reals.append(text, 0.35);
    if (const auto contents = highlight_contents(hl); !contents.empty())
        ((text += " /Contents ") += text_string_text(contents));
    text += " /F 4 /NM ";
    std::string name(kMarkPrefix);
    ((name += id) += '-') += std::to_string(n);
    text += pdf_string_text(name);
    ((text += " /P ") += page_ref) += " /QuadPoints [ ";
    for (const auto& r : rects)
        for (const double v : {r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom}) {
            reals.append(text, v);
            text += ' ';
        }
    text += "] /Rect ";
    append_array(text, reals, {bounds.left, bounds.bottom, bounds.right, bounds.top});
    text += " /Subtype /Highlight /Type /Annot >>";
    return text;
}

const std::string kAnnotsKey = "/Annots";


// This call's highlights on a page (`group`), in order, against the
// program's earlier marks on it (`earlier` of them): each either the next
// earlier mark, where that says exactly the same (`matches`), which then
// stands for it (`same`), or a new one (`fresh`, as text). Writing the same
// marks again then changes nothing, and an update holds only what really
// changed.
template <class Matches, class Same, class Fresh>
void match_highlights(Group group, SharedReals& reals, const std::array<double, 4>& box,
                      const std::string& page_ref, std::size_t earlier, Matches&& matches, Same&& same, Fresh&& fresh) {
    std::size_t n = 0, reused = 0;
    for (const json* hl : group) {
        const auto index = n++;
        const auto rects = page_rects(*hl, box);
        if (rects.empty()) continue;
        auto text = highlight_text(reals, *hl, index, page_ref, rects);
        if (reused < earlier) {
            const auto i = reused++;
            if (matches(i, text)) {
                same(i);
                continue;
            }
        }
        fresh(std::move(text));
    }
}

// Whether a page's list is written back as it stands where nothing of ours
// is on the page, before or now: no list, or a direct one.
bool plain_list(Handle& existing) { return existing.isNull() || (existing.isArray() && !existing.isIndirect()); }

// One page's new list of annotations, in order: the annotations of others
// (`kept`), then this call's highlights, as `match_highlights` finds them
// (an earlier mark that stands for one is `kept` too). False where the page
// has nothing of ours before or now, in a plain list.
template <class Kept, class Fresh>
bool each_annotation(Handle& page, Handle& existing, Group group, SharedReals& reals,
                     const std::array<double, 4>& box, Kept&& kept, Fresh&& fresh) {
    std::vector<Handle> others, earlier;
    if (existing.isArray())
        for (auto& element : existing.getArrayAsVector())
            (is_program_annotation(element) ? earlier : others).push_back(element);
    if (group.empty() && earlier.empty() && plain_list(existing)) return false;
    for (auto& annot : others) kept(annot);
    if (group.empty()) return true;
    match_highlights(
        group, reals, box, unresolved_text(page), earlier.size(),
        [&](std::size_t i, const std::string& text) {
            return earlier[i].isDictionary() && earlier[i].unparseResolved() == text;
        },
        [&](std::size_t i) { kept(earlier[i]); }, fresh);
    return true;
}

// `number` gives it; "null" for none, as a missing key reads.
template <class Number>
std::string list_text(std::vector<PagePlan::Item>& items, Number&& number) {
    if (items.empty()) return "null";
    std::string list = "[ ";
    for (auto& item : items) {
        if (item.fresh.empty()) list += item.ref;
        else append_reference(list, number(std::move(item.fresh)));
        list += ' ';
    }
    list += ']';
    return list;
}

}  // namespace

PageGroups::PageGroups(const json& highlights) {
    std::vector<std::pair<std::int64_t, const json*>> all;
    for (const auto& hl : highlights)
        if (const auto n = object_page(hl); n && *n >= 1) all.emplace_back(*n, &hl);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_pages.reserve(all.size());
    m_items.reserve(all.size());
    for (const auto& [n, hl] : all) {
        m_pages.push_back(n);
        m_items.push_back(hl);
    }
}

PageFacts page_facts(Handle& page, bool all, ObjectText& object_text) {
    PageFacts f;
    f.id = page.getObjGen();
    if (!page.isDictionary()) return f;
    f.dictionary = true;
    auto existing = page.getKey(kAnnotsKey);
    if (existing.isArray())
        for (auto& element : existing.getArrayAsVector()) {
            if (is_program_annotation(element)) f.earlier.emplace_back(unresolved_text(element), element.unparseResolved());
            else f.others.push_back(unresolved_text(element));
        }
    f.plain_list = plain_list(existing);
    if (!all && f.earlier.empty() && f.plain_list) return f;
    if (all) f.box = page_box_of(page);
    f.ref = unresolved_text(page);
    f.existing = unresolved_text(existing);
    std::tie(f.head, f.tail) = object_text.around(page, kAnnotsKey);
    return f;
}

namespace {

// The page's text without the key that `around` split it at: the key's
// name and its space end `head`, and the value's space starts `tail`.
std::string without_key(const std::string& head, const std::string& tail, const std::string& key_name) {
    const auto cut = key_name.size() + 1;
    if (head.size() < cut || tail.empty()) throw std::logic_error("page text not split at its key");
    return head.substr(0, head.size() - cut) + tail.substr(1);
}

}  // namespace

PagePlan plan_page(PageFacts& f, Group group, SharedReals& reals) {
    PagePlan plan;
    plan.id = f.id;
    if (!f.dictionary || (group.empty() && f.earlier.empty() && f.plain_list)) return plan;
    plan.rewrite = true;
    plan.box = f.box;
    for (auto& ref : f.others) plan.items.push_back({std::move(ref), {}});
    bool any_fresh = false;
    match_highlights(
        group, reals, f.box.value_or(kLetter), f.ref, f.earlier.size(),
        [&](std::size_t i, const std::string& text) { return f.earlier[i].second == text; },
        [&](std::size_t i) { plan.items.push_back({std::move(f.earlier[i].first), {}}); },
        [&](std::string text) {
            any_fresh = true;
            plan.items.push_back({{}, std::move(text)});
        });
    plan.existing = std::move(f.existing);
    // Without new highlights the list is known already.
    if (!any_fresh && list_text(plan.items, [](std::string) { return QPDFObjGen(); }) == plan.existing) {
        plan.rewrite = false;
        return plan;
    }
    if (plan.items.empty()) {
        plan.head = without_key(f.head, f.tail, Handle::newName(kAnnotsKey).unparse());
    } else {
        plan.head = std::move(f.head);
        plan.tail = std::move(f.tail);
    }
    return plan;
}

std::vector<PagePlan> plan_pages(std::vector<Handle>& pages, const PageGroups& groups) {
    SharedReals reals;
    ObjectText object_text;
    std::vector<PagePlan> plans;
    plans.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto group = groups.of(i + 1);
        auto facts = page_facts(pages[i], !group.empty(), object_text);
        plans.push_back(plan_page(facts, group, reals));
    }
    return plans;
}

void put_plans(std::vector<PagePlan>& plans, Changes& changes) {
    for (auto& plan : plans) {
        if (!plan.rewrite) continue;
        const auto list = list_text(plan.items, [&](std::string text) { return changes.add_text(std::move(text)); });
        if (list == plan.existing) continue;
        if (!plan.items.empty()) (plan.head += list) += plan.tail;
        changes.replace_text(plan.id, std::move(plan.head));
    }
}

void set_highlights(QPDF& doc, std::vector<Handle>& pages, const json& highlights, Changes& changes) {
    SharedReals reals;
    const PageGroups groups(highlights);
    for (std::size_t number = 1; number <= pages.size(); ++number) {
        auto& page = pages[number - 1];
        if (!page.isDictionary()) continue;
        auto existing = page.getKey(kAnnotsKey);
        const auto group = groups.of(number);
        std::vector<Handle> annots;
        const bool rewrite = each_annotation(
            page, existing, group, reals, group.empty() ? kLetter : page_box_of(page),
            [&](Handle& kept) { annots.push_back(kept); },
            [&](std::string text) {
                auto parsed = Handle::parse(&doc, text);
                annots.push_back(changes.add(parsed, std::move(text)));
            });
        if (!rewrite) continue;
        changes.touch(page, {"/Annots"});
        if (annots.empty()) page.removeKey(kAnnotsKey);
        else page.replaceKey(kAnnotsKey, Handle::newArray(annots));
    }
}

std::array<double, 4> page_box_of(Handle dict) {
    for (int i = 0; i < kMaxBoxLookups; ++i) {
        if (!dict.isDictionary()) break;
        for (const char* key : {"/CropBox", "/MediaBox"}) {
            auto box = dict.getKey(key);
            if (!box.isArray() || box.getArrayNItems() != 4) continue;
            std::array<double, 4> out{};
            bool numbers = true;
            for (int k = 0; k < 4 && numbers; ++k) {
                auto item = box.getArrayItem(k);
                numbers = item.isNumber();
                if (numbers) out[static_cast<std::size_t>(k)] = item.getNumericValue();
            }
            if (numbers) return out;
        }
        auto parent = dict.getKey("/Parent");
        if (!parent.isIndirect()) break;
        dict = parent;
    }
    return kLetter;
}

std::array<double, 4> find_page_box(QPDF& doc, const QPDFObjGen& page) { return page_box_of(doc.getObjectByObjGen(page)); }

}  // namespace pdf_write
