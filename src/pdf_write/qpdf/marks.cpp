// The qpdf side of the marks writer, a module library loaded at the first
// write: it reads the PDF, sets the marks and writes what changed as an
// incremental update after the original bytes, or, where the file cannot
// take one, the whole document anew.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "pdf_write/engine.h"
#include "pdf_write/pdf_write.h"
#include "pdf_write/qpdf/kept_threads.h"
#include "pdf_write/qpdf/page_tree.h"
#include "platform/loader/loader.h"

namespace pdf_write {

using json = nlohmann::json;
using Handle = QPDFObjectHandle;

namespace {

constexpr int kMaxBoxLookups = 8;
constexpr int kMaxOutlineItems = 5000;
// The highest object number that PDF readers must take.
constexpr long long kMaxObjectNumber = 8388607;

// A rectangle of a highlight in fractions of the page box, top-left origin.
struct FracRect {
    double x, y, w, h;
};

// The reals of the writer are single precision, written in their shortest
// fixed form (PDF has no exponent notation): at most 48 characters, for a
// negative subnormal.
constexpr std::size_t kRealRoom = 48;
char* put_real(char* out, float value) {
    return std::to_chars(out, out + kRealRoom, value, std::chars_format::fixed).ptr;
}

std::string real_text(double value) {
    char buf[kRealRoom];
    return std::string(buf, put_real(buf, static_cast<float>(value)));
}

Handle real(double value) { return Handle::newReal(real_text(value)); }

// The numbers of one call's highlights, each written once: the highlights
// of a page repeat the same few coordinates. A number is kept in the slot
// its bits hash to, in place of the one there before.
class SharedReals {
public:
    SharedReals() : m_slots(kSlots) {}

    // Appends the text of `value`.
    void append(std::string& out, double value) {
        const auto f = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        auto& slot = m_slots[(bits * 2654435761u) >> (32 - kSlotBits)];
        if (!slot.size || slot.bits != bits) {
            slot.bits = bits;
            slot.size = static_cast<std::uint8_t>(put_real(slot.text, f) - slot.text);
        }
        out.append(slot.text, slot.size);
    }

private:
    static constexpr int kSlotBits = 8;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

    struct Slot {
        std::uint32_t bits = 0;
        std::uint8_t size = 0;  // none kept while 0: every number has a digit
        char text[kRealRoom];
    };
    std::vector<Slot> m_slots;
};

std::optional<std::int64_t> page_number(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>() & INT64_MAX);
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
}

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

std::string_view text_member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

std::string highlight_contents(const json& hl) {
    if (auto comment = common::trim(text_member(hl, "comment")); !comment.empty()) return comment;
    return common::trim(text_member(hl, "quote"));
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

// The text of an array of reals, as qpdf writes one.
void append_array(std::string& out, SharedReals& reals, std::initializer_list<double> values) {
    out += "[ ";
    for (const double v : values) {
        reals.append(out, v);
        out += ' ';
    }
    out += ']';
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

void append_number(std::string& out, long long value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// The text of a reference to an object.
void append_reference(std::string& out, const QPDFObjGen& id) {
    append_number(out, id.getObj());
    out += ' ';
    append_number(out, id.getGen());
    out += " R";
}

std::string reference(const QPDFObjGen& id) {
    std::string out;
    append_reference(out, id);
    return out;
}

// An array's item or a dictionary's value as qpdf writes it where it
// stays unresolved: a reference for an indirect object.
std::string unresolved_text(Handle& object) { return object.isIndirect() ? reference(object.getObjGen()) : object.unparse(); }

// Writes objects as qpdf does, except that the references among a
// dictionary's values stay unresolved: qpdf resolves each to leave out the
// keys whose value is null, which for a page means reading its content
// streams from the file. A reference to nothing reads as null anyway.
class ObjectText {
public:
    void append(std::string& out, Handle& object, bool resolved) {
        // References, integers and names, most of a page, are written here
        // as qpdf writes them, without a string of their own each.
        if (!resolved && object.isIndirect()) {
            append_reference(out, object.getObjGen());
        } else if (object.isInteger()) {
            append_number(out, object.getIntValue());
        } else if (object.isName()) {
            out += name(object.getName());
        } else if (object.isDictionary()) {
            append_dictionary(out, object, nullptr, nullptr);
        } else if (object.isArray()) {
            out += "[ ";
            const int n = object.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                auto item = object.getArrayItem(i);
                append(out, item, false);
                out += ' ';
            }
            out += ']';
        } else {
            out += object.unparse();
        }
    }

    // The text of the dictionary before and after the value of `key`,
    // which goes in between.
    std::pair<std::string, std::string> around(Handle& dict, const std::string& key) {
        static const std::string none;
        std::string out;
        std::size_t at = 0;
        append_dictionary(out, dict, &key, &none, &at);
        return {out.substr(0, at), out.substr(at)};
    }

    void append_dictionary(std::string& out, Handle& dict, const std::string* key, const std::string* value,
                           std::size_t* value_at = nullptr) {
        out += "<< ";
        bool placed = key == nullptr;
        const auto place = [&] {
            placed = true;
            out += name(*key);
            out += ' ';
            if (value_at) *value_at = out.size();
            out += *value;
            out += ' ';
        };
        for (auto& [k, v] : dict.getDictAsMap()) {
            if (!placed && k >= *key) {
                place();
                if (k == *key) continue;
            }
            if (!v.isIndirect() && v.isNull()) continue;
            out += name(k);
            out += ' ';
            append(out, v, false);
            out += ' ';
        }
        if (!placed) place();
        out += ">>";
    }

private:
    // Keys repeat from object to object: each name is escaped once.
    const std::string& name(const std::string& key) {
        auto [it, added] = m_names.try_emplace(key);
        if (added) it->second = Handle::newName(key).unparse();
        return it->second;
    }

    std::unordered_map<std::string, std::string> m_names;
};

std::array<double, 4> page_box_of(Handle dict);

// What the cross-reference sections list: how many objects, and the
// highest number (0 for none). qpdf hands out a copy of the whole table.
struct Listed {
    std::size_t objects = 0;
    int highest = 0;
};
Listed listed_in(QPDF& doc) {
    const auto table = doc.getXRefTable();
    return {table.size(), table.empty() ? 0 : table.rbegin()->first.getObj()};
}

// What one call does to the document: the objects it adds and the objects
// it edits, with the text of each edited key from before the first edit,
// so that an edit that leaves an object as it was is no change. Only the
// keys are compared: the text of a whole page would resolve every object
// it refers to.
class Changes {
public:
    // `listed`: the highest number the cross-reference sections list, as
    // read when the file was opened; read from the document where not
    // given (a file qpdf repairs while it is read lists more).
    explicit Changes(QPDF& doc, std::optional<int> listed = std::nullopt) : m_doc(doc), m_listed(listed) {}

    // A new object of the document; `text`, when given, is what the update
    // writes for it.
    Handle add(Handle direct, std::string text = {}) {
        const auto id = next_id();
        m_doc.replaceObject(id, direct);
        auto made = m_doc.getObjectByObjGen(id);
        m_added.push_back(made);
        if (!text.empty()) m_text[id] = std::move(text);
        return made;
    }

    // A new object that only the update holds, as text: building qpdf's
    // objects for a thousand marks costs more than writing them.
    QPDFObjGen add_text(std::string text) {
        const auto id = next_id();
        m_fresh.emplace_back(id, std::move(text));
        return id;
    }

    // An object of the document that the update writes anew as `text`,
    // while qpdf's copy stays as read.
    void replace_text(const QPDFObjGen& id, std::string text) {
        m_replaced.insert(id);
        m_rewritten.emplace_back(id, std::move(text));
    }

    // Whether an object written anew as text was also edited in qpdf's
    // document, so that the text no longer says all (a file whose outline
    // item is a page): such a file is written whole instead.
    bool conflicting() const { return m_conflict; }

    // Call before editing `keys` of an object of the document.
    void touch(Handle& object, std::initializer_list<const char*> keys) {
        if (!object.isIndirect()) return;
        if (m_replaced.count(object.getObjGen())) m_conflict = true;
        if (added(object.getObjGen())) {
            // Its text, if it came with one, no longer says what it holds.
            m_text.erase(object.getObjGen());
            return;
        }
        auto [it, first] = m_before.try_emplace(object.getObjGen());
        if (first) m_touched.push_back(object);
        for (const char* key : keys) it->second.try_emplace(key, value_text(object, key));
    }

    // The texts of objects the update writes as given, by number; once
    // asked for, nothing more is added.
    using Texts = std::vector<std::pair<QPDFObjGen, std::string>>;
    const Texts& texts() {
        if (m_texts) return *m_texts;
        // Each kind holds numbers of its own: the objects added with qpdf's
        // copy, those added as text only (numbered in order), and the
        // document's own, of which an object written twice keeps its last.
        const auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::stable_sort(m_rewritten.begin(), m_rewritten.end(), by_number);
        Texts rewritten;
        rewritten.reserve(m_rewritten.size());
        for (auto& entry : m_rewritten) {
            if (!rewritten.empty() && rewritten.back().first == entry.first) rewritten.back() = std::move(entry);
            else rewritten.push_back(std::move(entry));
        }
        Texts all;
        all.reserve(m_text.size() + rewritten.size() + m_fresh.size());
        for (auto& [id, text] : m_text) all.emplace_back(id, std::move(text));
        for (auto* run : {&rewritten, &m_fresh}) {
            const auto middle = all.insert(all.end(), std::make_move_iterator(run->begin()), std::make_move_iterator(run->end()));
            std::inplace_merge(all.begin(), middle, all.end(), by_number);
        }
        return m_texts.emplace(std::move(all));
    }

    // The added objects and the touched ones that differ now, by number.
    std::vector<Handle> changed() {
        std::vector<Handle> out = m_added;
        for (auto& object : m_touched) {
            const auto& before = m_before.at(object.getObjGen());
            if (std::any_of(before.begin(), before.end(),
                            [&](const auto& key) { return value_text(object, key.first) != key.second; }))
                out.push_back(object);
        }
        std::sort(out.begin(), out.end(), [](Handle& a, Handle& b) { return a.getObjGen() < b.getObjGen(); });
        return out;
    }

private:
    bool added(const QPDFObjGen& id) const { return id.getGen() == 0 && id.getObj() >= m_first && id.getObj() < m_next; }

    // New objects are numbered here rather than by makeIndirectObject,
    // which first resolves every object of the file to find the next free
    // number: that alone cost more than the rest of a call.
    QPDFObjGen next_id() {
        if (m_next == 0) m_first = m_next = first_free_number(m_doc, m_listed ? *m_listed : listed_in(m_doc).highest);
        if (m_next >= INT32_MAX) throw std::runtime_error("no object number left for a new object");
        return QPDFObjGen(static_cast<int>(m_next++), 0);
    }

    // A reference stays "N G R" here, unresolved; a missing key reads as null.
    static std::string value_text(Handle& object, const std::string& key) { return object.getKey(key).unparse(); }

    // Above every number the cross-reference sections list, and from the
    // trailer's /Size on where that is higher, as long as it stays within
    // the numbers every reader takes (a hostile /Size must not push the
    // numbers past what an int holds).
    static long long first_free_number(QPDF& doc, int listed) {
        long long next = static_cast<long long>(listed) + 1;
        if (auto size = doc.getTrailer().getKey("/Size"); size.isInteger()) {
            const auto claimed = size.getIntValue();
            if (claimed > next && claimed <= kMaxObjectNumber) next = claimed;
        }
        return next;
    }

    QPDF& m_doc;
    std::optional<int> m_listed;
    // The numbers of the objects added: [m_first, m_next).
    long long m_first = 0;
    long long m_next = 0;
    std::vector<Handle> m_added;
    std::vector<Handle> m_touched;
    std::map<QPDFObjGen, std::map<std::string, std::string>> m_before;
    std::map<QPDFObjGen, std::string> m_text;
    Texts m_fresh, m_rewritten;
    std::optional<Texts> m_texts;
    std::set<QPDFObjGen> m_replaced;
    bool m_conflict = false;
};


const std::string kAnnotsKey = "/Annots";
constexpr std::array<double, 4> kLetter{0, 0, 612, 792};

// This call's highlights by page number, from 1, each page's in the call's
// order: a page's group is found without knowing how many pages there are.
class PageGroups {
public:
    explicit PageGroups(const json& highlights) {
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

// The page's text without the key that `around` split it at: the key's
// name and its space end `head`, and the value's space starts `tail`.
std::string without_key(const std::string& head, const std::string& tail, const std::string& key_name) {
    const auto cut = key_name.size() + 1;
    if (head.size() < cut || tail.empty()) throw std::logic_error("page text not split at its key");
    return head.substr(0, head.size() - cut) + tail.substr(1);
}

// The page's plan, as `each_annotation` would find its list, from what was
// read of it.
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

// The plans put into the update, the new highlights numbered in page order.
void put_plans(std::vector<PagePlan>& plans, Changes& changes) {
    for (auto& plan : plans) {
        if (!plan.rewrite) continue;
        const auto list = list_text(plan.items, [&](std::string text) { return changes.add_text(std::move(text)); });
        if (list == plan.existing) continue;
        if (!plan.items.empty()) (plan.head += list) += plan.tail;
        changes.replace_text(plan.id, std::move(plan.head));
    }
}

// A whole rewrite's highlights: the new lists set in qpdf's document.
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

Handle make_bookmark(const json& bm, Handle& page, const std::array<double, 4>& box) {
    std::string title = bm.is_object() ? common::trim(text_member(bm, "title")) : std::string();
    if (title.empty()) title = "Bookmark";
    auto dest = Handle::newArray();
    dest.appendItem(page);
    dest.appendItem(Handle::newName("/XYZ"));
    dest.appendItem(Handle::newNull());
    dest.appendItem(real(box[3]));
    dest.appendItem(Handle::newNull());
    auto item = Handle::newDictionary();
    item.replaceKey("/Title", Handle::newString(encode_text_string(title)));
    item.replaceKey("/Dest", dest);
    item.replaceKey(std::string(kBookmarkKey), Handle::newInteger(1));
    return item;
}

// An outline item without the links that the linking step sets anew.
std::string item_text_without_links(Handle& item) {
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

// `box_of` gives the box of the page at an index of `pages`.
template <class BoxOf>
void write_bookmarks(QPDF& doc, std::vector<Handle>& pages, const json& bookmarks, Changes& changes, BoxOf&& box_of) {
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
        if (number < 1 || static_cast<std::uint64_t>(number) > pages.size()) continue;
        const auto index = static_cast<std::size_t>(number - 1);
        auto made = make_bookmark(bm, pages[index], box_of(index));
        // An earlier call's item that says the same stays, as a highlight does.
        if (reused < old_items.program.size()) {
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

// qpdf writes a cross-reference stream only together with object streams,
// so a source with a stream gets its objects packed into object streams;
// a source with a classic table keeps a table.
std::string rewrite_whole(QPDF& doc, bool source_has_xref_stream) {
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.setDecodeLevel(qpdf_dl_none);
    if (source_has_xref_stream) {
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setCompressStreams(true);
    } else {
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setCompressStreams(false);
    }
    // The same marks written twice give the same file.
    if (!doc.isEncrypted()) writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The offset that the last "startxref" of the file names: where the
// cross-reference section stands that an update's /Prev points back to.
std::optional<std::uint64_t> last_startxref(std::string_view pdf) {
    const auto tail_start = pdf.size() > 1024 ? pdf.size() - 1024 : 0;
    const auto at = pdf.rfind("startxref");
    if (at == std::string_view::npos || at < tail_start) return std::nullopt;
    auto rest = pdf.substr(at + 9);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\r' || rest.front() == '\n' || rest.front() == '\t'))
        rest.remove_prefix(1);
    std::uint64_t offset = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), offset);
    if (ec != std::errc() || end == rest.data() || offset >= pdf.size()) return std::nullopt;
    return offset;
}

// A second file identifier for the update: the first stays (the same
// document), the second follows the content, as a writer of updates should.
std::string update_identifier(std::string_view bytes) {
    // Eight bytes a step: the update of a thousand marks is half a megabyte.
    std::uint64_t lanes[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    const auto mix = [](std::uint64_t h, std::uint64_t word) {
        h = (h ^ word) * 0x9e3779b97f4a7c15ull;
        return h ^ (h >> 29);
    };
    std::size_t i = 0;
    for (; i + 16 <= bytes.size(); i += 16) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes.data() + i, 8);
        std::memcpy(&b, bytes.data() + i + 8, 8);
        lanes[0] = mix(lanes[0], a);
        lanes[1] = mix(lanes[1], b);
    }
    for (; i < bytes.size(); ++i) lanes[0] = mix(lanes[0], static_cast<unsigned char>(bytes[i]));
    lanes[0] = mix(mix(lanes[0], bytes.size()), lanes[1]);
    lanes[1] = mix(lanes[1], lanes[0]);
    std::string out;
    for (const std::uint64_t h : lanes)
        for (int k = 7; k >= 0; --k) out += static_cast<char>((h >> (8 * k)) & 0xFF);
    return out;
}

// `value` in `width` decimal digits, zeros in front, as a table entry has
// it; a value with more digits has no entry that can hold it.
void put_digits(std::string& out, std::uint64_t value, int width) {
    std::uint64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value >= limit) throw std::runtime_error("a cross-reference table cannot hold offset or generation " + std::to_string(value));
    char buf[20];
    for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
    out.append(buf, static_cast<std::size_t>(width));
}

void put_big_endian(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where an update writes an object; each object is written once.
struct XrefEntry {
    int number;
    std::uint64_t offset;
    int generation;
};

// Runs of consecutive object numbers among entries sorted by number, as
// cross-reference sections list them.
std::vector<std::pair<int, int>> number_runs(const std::vector<XrefEntry>& entries) {
    std::vector<std::pair<int, int>> runs;
    for (const auto& e : entries) {
        if (!runs.empty() && runs.back().first + runs.back().second == e.number) ++runs.back().second;
        else runs.emplace_back(e.number, 1);
    }
    return runs;
}

// An incremental update: the changed objects after the original bytes, a
// cross-reference section of the source's kind that lists only them, and
// a trailer whose /Prev points back to the section before.
std::string incremental_update(QPDF& doc, std::string_view pdf, std::vector<Handle>& changed,
                               const Changes::Texts& texts, std::uint64_t prev, bool xref_stream, int listed) {
    std::string out;
    std::size_t expected = 64 * (changed.size() + texts.size()) + 1024;
    for (const auto& [id, given] : texts) expected += given.size();
    out.reserve(expected);
    // Objects must start on a line of their own.
    if (!pdf.empty() && pdf.back() != '\n' && pdf.back() != '\r') out += '\n';
    const auto base = static_cast<std::uint64_t>(pdf.size());
    std::vector<XrefEntry> entries;
    entries.reserve(changed.size() + texts.size() + 1);
    ObjectText text;
    const auto begin_object = [&](const QPDFObjGen& id) {
        entries.push_back({id.getObj(), base + out.size(), id.getGen()});
        append_number(out, id.getObj());
        out += ' ';
        append_number(out, id.getGen());
        out += " obj\n";
    };
    std::set<QPDFObjGen> written;
    for (auto& object : changed) {
        const auto id = object.getObjGen();
        written.insert(id);
        begin_object(id);
        const auto given = std::lower_bound(texts.begin(), texts.end(), id,
                                            [](const auto& entry, const QPDFObjGen& key) { return entry.first < key; });
        if (given != texts.end() && given->first == id) out += given->second;
        else text.append(out, object, true);
        out += "\nendobj\n";
    }
    // The objects that exist only as text.
    for (const auto& [id, given] : texts) {
        if (written.count(id)) continue;
        begin_object(id);
        out += given;
        out += "\nendobj\n";
    }

    auto old_trailer = doc.getTrailer();
    auto trailer = Handle::newDictionary();
    for (const char* key : {"/Root", "/Info"})
        if (old_trailer.hasKey(key)) trailer.replaceKey(key, old_trailer.getKey(key));
    if (auto id = old_trailer.getKey("/ID"); id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
        trailer.replaceKey("/ID", Handle::newArray({id.getArrayItem(0), Handle::newString(update_identifier(out))}));
    trailer.replaceKey("/Prev", Handle::newInteger(static_cast<long long>(prev)));
    long long size = old_trailer.getKey("/Size").isInteger() ? old_trailer.getKey("/Size").getIntValue() : 0;
    std::sort(entries.begin(), entries.end(), [](const XrefEntry& a, const XrefEntry& b) { return a.number < b.number; });
    if (!entries.empty()) size = std::max<long long>(size, entries.back().number + 1);

    if (!xref_stream) {
        const auto xref_at = base + out.size();
        out += "xref\n";
        std::size_t k = 0;
        for (const auto& [first, count] : number_runs(entries)) {
            out += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int n = 0; n < count; ++n, ++k) {
                put_digits(out, entries[k].offset, 10);
                out += ' ';
                put_digits(out, static_cast<std::uint64_t>(entries[k].generation), 5);
                out += " n\r\n";
            }
        }
        trailer.replaceKey("/Size", Handle::newInteger(size));
        out += "trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        return out;
    }

    // The stream is an object of its own, under a number nothing else has,
    // and lists itself.
    int self = std::max(static_cast<int>(size), listed + 1);
    const auto self_at = base + out.size();
    // Above every number written, so the order stays.
    entries.push_back({self, self_at, 0});
    const int offset_width = self_at < (1ull << 32) ? 4 : 8;
    std::string data;
    auto index = Handle::newArray();
    std::size_t k = 0;
    for (const auto& [first, count] : number_runs(entries)) {
        index.appendItem(Handle::newInteger(first));
        index.appendItem(Handle::newInteger(count));
        for (int n = 0; n < count; ++n, ++k) {
            data += '\x01';
            put_big_endian(data, entries[k].offset, offset_width);
            put_big_endian(data, static_cast<std::uint64_t>(entries[k].generation), 2);
        }
    }
    trailer.replaceKey("/Type", Handle::newName("/XRef"));
    trailer.replaceKey("/Size", Handle::newInteger(self + 1));
    trailer.replaceKey("/W", Handle::newArray({Handle::newInteger(1), Handle::newInteger(offset_width), Handle::newInteger(2)}));
    trailer.replaceKey("/Index", index);
    trailer.replaceKey("/Length", Handle::newInteger(static_cast<long long>(data.size())));
    out += std::to_string(self) + " 0 obj\n" + trailer.unparse() + "\nstream\n" + data + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(self_at) + "\n%%EOF\n";
    return out;
}

// The nearest box up the page tree from a page.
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

// Pages a part of the tree should hold at least before it gets a thread,
// and the most threads one call takes.
constexpr long long kPagesPerPart = 64;
constexpr unsigned kMaxParts = 8;

class Crew;

// The bytes a reading started ahead of its call holds. Their room is kept
// for the next such reading once they go, up to a bound: new memory is
// mapped in page by page, which for a large file cost more than reading it.
class SourceBytes {
public:
    SourceBytes() {
        std::lock_guard lock(spare_mutex());
        bytes = std::move(spare());
    }
    ~SourceBytes() {
        if (bytes.capacity() > kKeptRoom) return;
        std::lock_guard lock(spare_mutex());
        if (bytes.capacity() > spare().capacity()) spare() = std::move(bytes);
    }
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;

    std::string bytes;

private:
    static constexpr std::size_t kKeptRoom = 32 << 20;

    // Never destroyed, like the kept threads that may use them.
    static std::mutex& spare_mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::string& spare() {
        static auto* kept = new std::string;
        return *kept;
    }
};

// One reading of the source and what a pass made of it: qpdf's document
// and every handle into it, freed together.
struct Reading {
    // The bytes qpdf reads, where the reading holds them itself (one
    // started before its call came, whose caller may hold them too);
    // first, so that they go last.
    std::shared_ptr<SourceBytes> source;
    std::unique_ptr<QPDF> doc = std::make_unique<QPDF>();
    std::vector<Handle> pages;
    bool xref_stream = false;
    // The offset an update's /Prev names, and whether the file can take an
    // update at all, as read before anything else.
    std::optional<std::uint64_t> prev;
    bool takes_update = false;
    // As read when the file was opened.
    Listed listed;
    std::optional<Changes> changes;
    std::vector<Handle> changed;
    // What read the pages in parts; it waits for its helpers, each freeing
    // its own document. Last, so that it goes first.
    std::shared_ptr<Crew> crew;
};

// An update goes only onto a file that qpdf read as it stands: no repaired
// cross-reference (qpdf warns when it had to rebuild one), and no
// encryption (the new objects would have to be encrypted too).
// Errors: "Could not read PDF: {}".
common::Status open_into(Reading& r, std::string_view pdf) {
    try {
        r.doc->setSuppressWarnings(true);
        r.doc->processMemoryFile("PDF", pdf.data(), pdf.size());
        auto type = r.doc->getTrailer().getKey("/Type");
        r.xref_stream = type.isName() && type.getName() == "/XRef";
        r.prev = last_startxref(pdf);
        r.takes_update = r.prev && !r.doc->isEncrypted() && !r.doc->anyWarnings();
        r.listed = listed_in(*r.doc);
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    return {};
}

// Errors: "Could not read PDF: {}".
common::Result<std::unique_ptr<Reading>> open(std::string_view pdf) {
    auto r = std::make_unique<Reading>();
    TRY_STATUS(open_into(*r, pdf));
    return r;
}

// Errors: "Could not read PDF: {}", "PDF has no pages.".
common::Status read_pages(Reading& r) {
    try {
        r.pages = r.doc->getAllPages();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    if (r.pages.empty()) return common::Error{"PDF has no pages."};
    return {};
}

// The most parts a call reads the pages in: `asked` where given, else as
// many as the machine has cores, up to kMaxParts.
unsigned crew_size(unsigned asked) {
    if (asked) return std::min(asked, kMaxParts);
    return std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxParts);
}

// How many parts to read the pages in: `asked` where given, else one for
// each kPagesPerPart pages the file may hold, as far as the machine has
// cores. The number of objects stands for the pages: reading the tree's own
// count would read its root, which for a flat tree is the largest object of
// the file, before any helper starts.
unsigned part_count(const Reading& r, unsigned asked) {
    if (asked) return std::min(asked, kMaxParts);
    const auto objects = static_cast<long long>(r.listed.objects);
    const auto by_pages = std::max(1ll, objects / (2 * kPagesPerPart));
    return static_cast<unsigned>(std::min<long long>(by_pages, crew_size(0)));
}

// The pages read in parts, side by side: the caller's thread in the
// reading's document, each helper on a kept thread in a document of its own
// over the same bytes (a qpdf document must not be shared between threads,
// separate documents may). Each takes the next part of the tree as it gets
// to it, and reads what the plans need of its pages. Once the marks are
// known (`publish`), each part is planned by whoever gets to it first after
// the parts before it are read, which numbers its pages. Where the tree is
// not plain, a part fails or a document warns, nothing: the caller then
// reads the pages as qpdf does, and meets what made this stop.
class Crew {
public:
    Crew(std::string_view pdf, unsigned size)
        : m_pdf(pdf), m_size(size), m_failed(size), m_taken(size), m_read(static_cast<std::ptrdiff_t>(size) - 1) {}

    // Waits for the helpers to end, their documents freed.
    ~Crew() {
        abandon();
        std::unique_lock lock(m_end_mutex);
        m_ended.wait(lock, [this] { return m_running == 0; });
    }

    // Lets helpers that opened for parts that will not be cut go.
    void abandon() {
        if (!m_started || m_was_cut) return;
        m_was_cut = true;
        m_abort = true;
        m_cut.count_down();
    }

    // Starts the helpers, each opening a document of its own; `read` then
    // gives them their parts.
    void start() {
        m_started = true;
        // Where a helper cannot start, its share is taken here, and the
        // pages are read as qpdf does.
        {
            std::lock_guard lock(m_end_mutex);
            m_running = m_size - 1;
        }
        std::size_t started = 0;
        try {
            std::vector<std::function<void()>> helpers;
            for (unsigned k = 1; k < m_size; ++k) helpers.emplace_back([this, k] { helper(k); });
            started = run_on_kept_threads(std::move(helpers));
        } catch (const std::exception&) {
        }
        const auto missing = static_cast<std::ptrdiff_t>(m_size - 1 - started);
        for (auto k = started + 1; k < m_size; ++k) ended();
        if (missing) {
            m_abort = true;
            m_read.count_down(missing);
        }
    }

    // Reads the parts: the caller's share in the reading's document, the
    // rest on the helpers.
    void read(Reading& r) {
        if (!m_started) start();
        try {
            if (auto cut = cut_page_tree(*r.doc, 4 * m_size)) {
                m_starts = std::move(cut->starts);
                m_cut_nodes = std::move(cut->nodes);
                m_parts.resize(m_starts.size());
                m_facts.resize(m_starts.size());
                m_plans.resize(m_starts.size());
                m_part_read.resize(m_starts.size());
                m_firsts.resize(m_starts.size());
            } else {
                m_abort = true;
            }
        } catch (const std::exception&) {
            m_abort = true;
        }
        m_was_cut = true;
        m_cut.count_down();
        read_parts(0, *r.doc, true);
        plan_ready();
    }

    // The call's marks: from now on the parts read are planned as they
    // are numbered, by whoever is free (`plan_ready`). Until `withdraw`,
    // `groups` must stay.
    void publish(const PageGroups& groups) {
        std::lock_guard lock(m_plan_mutex);
        // Plans made for other marks cannot be told from these: none stand.
        if (m_groups && m_groups != &groups) m_abort = true;
        m_groups = &groups;
    }

    // The marks taken back from a crew whose reading goes unused (or is
    // done), once no one plans with them any more; no plan stands after.
    void withdraw() {
        std::unique_lock lock(m_plan_mutex);
        m_groups = nullptr;
        m_abort = true;
        m_planned.wait(lock, [this] { return m_planners == 0; });
    }

    // Plans the numbered parts no one has taken yet, once the marks are
    // known, a few pages at a time.
    void plan_ready() {
        SharedReals reals;
        for (;;) {
            std::size_t from, to;
            const PageGroups* groups;
            {
                std::lock_guard lock(m_plan_mutex);
                groups = m_groups;
                if (!groups || m_abort || m_plan_next >= m_numbered) return;
                from = to = m_plan_next;
                for (std::size_t pages = 0; to < m_numbered && pages < kPagesPerPlan; ++to) pages += m_facts[to].size();
                m_plan_next = to;
                ++m_planners;
            }
            try {
                for (auto i = from; i < to; ++i) {
                    auto& facts = m_facts[i];
                    m_plans[i].reserve(facts.size());
                    for (std::size_t j = 0; j < facts.size(); ++j)
                        m_plans[i].push_back(plan_page(facts[j], groups->of(m_firsts[i] + j + 1), reals));
                }
            } catch (const std::exception&) {
                m_abort = true;
            }
            std::lock_guard lock(m_plan_mutex);
            --m_planners;
            m_planned.notify_all();
        }
    }

    // The plans of the pages read, for `groups`; none where the parts do
    // not make one plain tree, a part failed or a document warned. On the
    // thread that called `read` or any other after it.
    std::optional<std::vector<PagePlan>> plan(Reading& r, const PageGroups& groups) {
        publish(groups);
        plan_ready();
        m_read.wait();
        plan_ready();
        if (m_abort || r.doc->anyWarnings() || std::any_of(m_failed.begin(), m_failed.end(), [](char f) { return f; }))
            return std::nullopt;
        try {
            if (m_plan_next != m_starts.size()) return std::nullopt;
            std::vector<QPDFObjGen> nodes = std::move(m_cut_nodes);
            std::size_t total = 0;
            // Each helper has let its pages' handles go with its document.
            for (std::size_t i = 0; i < m_parts.size(); ++i) {
                total += m_facts[i].size();
                nodes.insert(nodes.end(), m_parts[i].nodes.begin(), m_parts[i].nodes.end());
            }
            // No pages at all is for getAllPages to report.
            if (total == 0 || !nodes_unique(std::move(nodes))) return std::nullopt;
            std::vector<PagePlan> plans;
            plans.reserve(total);
            for (auto& part : m_plans) std::move(part.begin(), part.end(), std::back_inserter(plans));
            std::vector<Handle> pages;
            pages.reserve(plans.size());
            for (const auto& plan : plans) pages.push_back(r.doc->getObjectByObjGen(plan.id));
            r.pages = std::move(pages);
            return plans;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    void helper(unsigned k) {
        {
            QPDF doc;
            bool ok = true;
            try {
                doc.setSuppressWarnings(true);
                doc.processMemoryFile("PDF", m_pdf.data(), m_pdf.size());
            } catch (const std::exception&) {
                ok = false;
            }
            m_cut.wait();
            read_parts(k, doc, ok);
            plan_ready();
            // The handles go before the document, which goes while the
            // caller puts the plans together.
            for (const auto i : m_taken[k]) m_parts[i].pages.clear();
            m_read.count_down();
        }
        ended();
    }

    void ended() {
        std::lock_guard lock(m_end_mutex);
        --m_running;
        m_ended.notify_all();
    }

    void read_parts(unsigned k, QPDF& doc, bool ok) {
        try {
            ObjectText object_text;
            while (ok && !m_abort) {
                const auto i = m_next.fetch_add(1);
                if (i >= m_starts.size()) break;
                m_taken[k].push_back(i);
                ok = read_tree_part(doc, m_starts[i], m_parts[i]);
                if (!ok) break;
                m_facts[i].reserve(m_parts[i].pages.size());
                for (auto& page : m_parts[i].pages) m_facts[i].push_back(page_facts(page, true, object_text));
                part_read(i);
            }
            ok = ok && !doc.anyWarnings();
        } catch (const std::exception&) {
            ok = false;
        }
        m_failed[k] = !ok;
        if (!ok) m_abort = true;
    }

    // Numbers the pages of the parts read in a row from the first.
    void part_read(std::size_t i) {
        std::lock_guard lock(m_plan_mutex);
        m_part_read[i] = 1;
        for (; m_numbered < m_starts.size() && m_part_read[m_numbered]; ++m_numbered) {
            m_firsts[m_numbered] = m_pages_numbered;
            m_pages_numbered += m_facts[m_numbered].size();
        }
    }

    // The pages one claim plans at least, where that many are numbered:
    // claims of one page each would meet at the lock more than they plan.
    static constexpr std::size_t kPagesPerPlan = 16;

    std::string_view m_pdf;
    const unsigned m_size;
    bool m_started = false;
    bool m_was_cut = false;
    std::vector<TreeStart> m_starts;
    std::vector<QPDFObjGen> m_cut_nodes;
    std::atomic<std::size_t> m_next{0};
    // By start: its pages, in the document of the one that took it, and
    // what the plans need of them.
    std::vector<TreePart> m_parts;
    std::vector<std::vector<PageFacts>> m_facts;
    // By start, and under m_plan_mutex: whether it is read, the number of
    // its first page less one once the parts before it are read too, and
    // its plans. The marks, the parts numbered, the next part to plan, and
    // how many are being planned.
    std::mutex m_plan_mutex;
    std::condition_variable m_planned;
    std::vector<char> m_part_read;
    std::vector<std::size_t> m_firsts;
    std::vector<std::vector<PagePlan>> m_plans;
    const PageGroups* m_groups = nullptr;
    std::size_t m_numbered = 0;
    std::size_t m_pages_numbered = 0;
    std::size_t m_plan_next = 0;
    unsigned m_planners = 0;
    // By member of the crew: whether it failed, and the starts it took.
    std::vector<char> m_failed;
    std::vector<std::vector<std::size_t>> m_taken;
    std::atomic<bool> m_abort{false};
    std::latch m_cut{1};
    // Counts down as each helper is done reading and planning.
    std::latch m_read;
    std::mutex m_end_mutex;
    std::condition_variable m_ended;
    unsigned m_running = 0;
};

// The pages and their plans for an update; `parts` as for part_count.
// Errors: "Could not read PDF: {}", "PDF has no pages.".
common::Result<std::vector<PagePlan>> plan_update(std::string_view pdf, Reading& r, const PageGroups& groups,
                                                  unsigned parts) {
    if (!r.crew)
        if (const auto size = part_count(r, parts); size > 1) {
            r.crew = std::make_shared<Crew>(pdf, size);
            r.crew->publish(groups);
            r.crew->read(r);
        }
    if (r.crew) {
        if (auto plans = r.crew->plan(r, groups)) return std::move(*plans);
        r.crew.reset();
        // qpdf's own reading starts afresh, so that what it meets, and how
        // it words it, does not depend on how far the parts got.
        r.doc = std::make_unique<QPDF>();
        TRY_STATUS(open_into(r, pdf));
    }
    TRY_STATUS(read_pages(r));
    try {
        return plan_pages(r.pages, groups);
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
}

// The marks as an update after the source's bytes; nothing where the
// source cannot take one: see `open_into`, and only dictionaries among the
// changed objects.
std::optional<common::Result<MarkedPdf>> as_update(std::string_view pdf, Reading& r, const json& bookmarks,
                                                   const PageGroups& groups, unsigned parts) {
    if (!r.takes_update) return std::nullopt;
    auto plans = plan_update(pdf, r, groups, parts);
    if (!plans) return plans.error();
    try {
        r.changes.emplace(*r.doc, r.listed.highest);
        put_plans(*plans, *r.changes);
        write_bookmarks(*r.doc, r.pages, bookmarks, *r.changes, [&](std::size_t i) {
            const auto& box = (*plans)[i].box;
            return box ? *box : page_box_of(r.pages[i]);
        });
        r.changed = r.changes->changed();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    try {
        const bool updatable = !r.changes->conflicting() && !r.doc->anyWarnings() &&
                               std::all_of(r.changed.begin(), r.changed.end(), [](Handle& h) { return !h.isStream(); });
        if (!updatable) return std::nullopt;
        if (r.changed.empty() && r.changes->texts().empty()) return MarkedPdf{MarkedPdf::Form::Unchanged, {}};
        auto update =
            incremental_update(*r.doc, pdf, r.changed, r.changes->texts(), *r.prev, r.xref_stream, r.listed.highest);
        // Writing the update may have met objects qpdf had to repair.
        if (r.doc->anyWarnings()) return std::nullopt;
        return MarkedPdf{MarkedPdf::Form::Appended, std::move(update)};
    } catch (const std::exception& e) {
        return common::Error{std::string("Failed to write PDF: ") + e.what()};
    }
}

common::Result<MarkedPdf> rewritten(Reading& r, const json& bookmarks, const json& highlights) {
    try {
        r.changes.emplace(*r.doc);
        set_highlights(*r.doc, r.pages, highlights, *r.changes);
        write_bookmarks(*r.doc, r.pages, bookmarks, *r.changes, [&](std::size_t i) { return page_box_of(r.pages[i]); });
        r.changed = r.changes->changed();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    try {
        return MarkedPdf{MarkedPdf::Form::Rewritten, rewrite_whole(*r.doc, r.xref_stream)};
    } catch (const std::exception& e) {
        return common::Error{std::string("Failed to write PDF: ") + e.what()};
    }
}

}  // namespace

// A reading started on a kept thread before the call's marks are known:
// the source opened, checked for an update, and a large document's pages
// read in parts, its helpers then waiting for the marks. It goes to a call
// only for the very bytes that call reads, so what the call writes is the
// same with it or without.
struct MarksPreparation {
    // What it started ends first: qpdf's documents go on the thread that
    // frees this, and no one plans with its marks once it goes.
    ~MarksPreparation() {
        wait();
        if (m_crew) m_crew->withdraw();
    }

    // The call's highlights, known before the call has read its file: the
    // crew plans what it has read with them meanwhile.
    void publish(const json& highlights) {
        auto groups = std::make_unique<PageGroups>(highlights);
        std::shared_ptr<Crew> crew;
        {
            std::lock_guard lock(m_mutex);
            if (m_groups) return;
            m_groups = std::move(groups);
            m_highlights = &highlights;
            crew = m_crew;
        }
        if (crew) crew->publish(*m_groups);
    }

    // The highlights' groups, where these are the highlights published.
    const PageGroups* groups_for(const json& highlights) {
        std::lock_guard lock(m_mutex);
        return m_highlights == &highlights ? m_groups.get() : nullptr;
    }

    void run(const std::function<bool(std::string&)>& read_source, unsigned parts) noexcept {
        // Kept here whatever becomes of it, so that its bytes stay while a
        // call compares them, and its documents go where this goes.
        std::unique_ptr<Reading> r;
        bool usable = false;
        try {
            r = std::make_unique<Reading>();
            r->source = std::make_shared<SourceBytes>();
            auto& source = r->source->bytes;
            const bool read = read_source(source) && !source.empty();
            {
                // The bytes stay as they are from here on: a call can tell
                // whether they are its own while the rest is read.
                std::lock_guard lock(m_mutex);
                if (read) m_bytes = source;
                m_source = r->source;
                m_read = true;
                m_finished.notify_all();
            }
            if (read) {
                // The helpers open the file while this thread does, as many
                // as a large document would take; a small one lets them go.
                std::shared_ptr<Crew> crew;
                if (const auto size = crew_size(parts); size > 1) {
                    crew = std::make_shared<Crew>(source, size);
                    crew->start();
                    const PageGroups* groups;
                    {
                        std::lock_guard lock(m_mutex);
                        m_crew = crew;
                        groups = m_groups.get();
                    }
                    if (groups) crew->publish(*groups);
                }
                if (open_into(*r, source).ok()) {
                    if (crew && r->takes_update && part_count(*r, parts) > 1) {
                        r->crew = crew;
                        r->crew->read(*r);
                    }
                    usable = true;
                }
                if (crew && r->crew != crew) crew->abandon();
            }
        } catch (const std::exception&) {
            usable = false;
        }
        std::lock_guard lock(m_mutex);
        m_reading = std::move(r);
        m_usable = usable;
        m_done = true;
        m_finished.notify_all();
    }

    // For a reading that could not start.
    void finished() {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_finished.notify_all();
    }

    // The bytes read, once read (none where they could not be), for as
    // long as this stays.
    std::string_view bytes() {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_read || m_done; });
        return m_bytes;
    }

    // The reading, where it read exactly `pdf`. Its crew plans for
    // `groups` meanwhile, and may go on with them until the reading goes.
    std::unique_ptr<Reading> take(std::string_view pdf, const PageGroups& groups) {
        const auto read = bytes();
        // A caller that holds these very bytes has checked them already.
        const bool same = read.data() && ((read.data() == pdf.data() && read.size() == pdf.size()) || read == pdf);
        if (!same) {
            wait();
            return nullptr;
        }
        std::shared_ptr<Crew> crew;
        {
            std::lock_guard lock(m_mutex);
            crew = m_crew;
        }
        if (crew) {
            // What is read is planned here while the rest is read.
            crew->publish(groups);
            crew->plan_ready();
        }
        wait();
        const bool with_crew = m_usable && crew && m_reading->crew == crew;
        if (crew && !with_crew) crew->withdraw();
        if (!m_usable) return nullptr;
        return std::move(m_reading);
    }

private:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_read = false;
    bool m_done = false;
    bool m_usable = false;
    // The highlights published and their groups; they go last.
    const json* m_highlights = nullptr;
    std::unique_ptr<PageGroups> m_groups;
    // The bytes read, once read, kept here as long as this stays.
    std::shared_ptr<SourceBytes> m_source;
    std::string_view m_bytes;
    std::unique_ptr<Reading> m_reading;
    // The crew started for it, used or not; it goes before the reading
    // whose bytes its helpers read.
    std::shared_ptr<Crew> m_crew;
};

namespace {

// qpdf's document goes with the result, for the caller to free on the
// thread that asked once its answer is out, never on a thread of its own:
// qpdf's static objects go when the program ends, and a document freed
// after them would crash the exit.
common::Result<MarkedPdf> mark(std::string_view pdf, const json& bookmarks, const json& highlights, unsigned parts,
                               MarksPreparation* prepared) {
    // Before the reading, whose helpers may plan with them.
    std::optional<PageGroups> own;
    const PageGroups* published = prepared ? prepared->groups_for(highlights) : nullptr;
    const PageGroups& groups = published ? *published : own.emplace(highlights);
    auto r = prepared ? prepared->take(pdf, groups) : nullptr;
    if (!r) r = TRY(open(pdf));
    auto marked = as_update(pdf, *r, bookmarks, groups, parts);
    if (!marked) {
        // The pass for the update has edited qpdf's document: the whole
        // rewrite starts from a fresh reading.
        if (r->changes) {
            // The bytes it reads stay with it, where the reading held them.
            auto fresh = TRY(open(pdf));
            fresh->source = std::move(r->source);
            r = std::move(fresh);
        }
        TRY_STATUS(read_pages(*r));
        marked = rewritten(*r, bookmarks, highlights);
    }
    if (marked->ok()) (*marked)->reading = std::shared_ptr<Reading>(std::move(r));
    return std::move(*marked);
}

std::shared_ptr<MarksPreparation> prepare(std::function<bool(std::string&)> read_source, unsigned parts) {
    std::shared_ptr<MarksPreparation> prepared;
    try {
        prepared = std::make_shared<MarksPreparation>();
        std::vector<std::function<void()>> task;
        task.emplace_back([p = prepared.get(), read = std::move(read_source), parts] { p->run(read, parts); });
        if (run_on_kept_threads(std::move(task)) == 1) return prepared;
    } catch (const std::exception&) {
    }
    if (prepared) prepared->finished();
    return nullptr;
}

void publish(MarksPreparation* prepared, const json& highlights) {
    try {
        prepared->publish(highlights);
    } catch (const std::exception&) {
        // The call groups them itself.
    }
}

std::string_view prepared_bytes(MarksPreparation* prepared) { return prepared->bytes(); }

constexpr MarksEngine kEngine{prepare, publish, prepared_bytes, mark, find_page_box};

}  // namespace

}  // namespace pdf_write

KESTROVA_MODULE_ENTRY const void* kestrova_module_table(const char* table_id) {
    using pdf_write::MarksEngine;
    return std::string_view(table_id) == MarksEngine::kTableId ? &pdf_write::kEngine : nullptr;
}
