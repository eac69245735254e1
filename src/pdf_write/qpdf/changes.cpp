/*
 * Numbers the objects that a call adds and remembers what edited keys said before, so that an
 * update can be cut down to real differences. Every new object, whether it lives in qpdf's
 * document or as text only, draws its number from the same rising counter. Edits must be announced
 * through touch while the old values are still in place, since changed compares against them.
 * Asking for texts comes last, because it empties the stores it merges.
 */
#include "pdf_write/qpdf/changes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace pdf_write {

namespace {

// The highest object number that PDF readers must take.
constexpr long long kMaxObjectNumber = 8388607;

}  // namespace

Listed listed_in(QPDF& doc) {
    const auto table = doc.getXRefTable();
    const bool packed =
        std::any_of(table.begin(), table.end(), [](const auto& entry) { return entry.second.getType() == 2; });
    return {table.size(), table.empty() ? 0 : table.rbegin()->first.getObj(), packed};
}

Handle Changes::add(Handle direct, std::string text) {
    const auto id = next_id();
    m_doc.replaceObject(id, direct);
    // Fetched again by number, so that the handle kept and returned is the indirect object and
    // prints as a reference.
    auto made = m_doc.getObjectByObjGen(id);
    m_added.push_back(made);
    if (!text.empty()) m_text[id] = std::move(text);
    return made;
}

QPDFObjGen Changes::add_text(std::string text) {
    const auto id = next_id();
    m_fresh.emplace_back(id, std::move(text));
    return id;
}

void Changes::replace_text(const QPDFObjGen& id, std::string text) {
    m_replaced.insert(id);
    m_rewritten.emplace_back(id, std::move(text));
}

void Changes::touch(Handle& object, std::initializer_list<const char*> keys) {
    if (!object.isIndirect()) return;
    if (m_replaced.count(object.getObjGen())) m_conflict = true;
    if (added(object.getObjGen())) {
        // Its text, if it came with one, no longer says what it holds.
        m_text.erase(object.getObjGen());
        return;
    }
    // Only the first touch lists the object, and a key keeps its oldest text: one edited from A to
    // B to A counts as unchanged.
    auto [it, first] = m_before.try_emplace(object.getObjGen());
    if (first) m_touched.push_back(object);
    for (const char* key : keys) it->second.try_emplace(key, value_text(object, key));
}

const Changes::Texts& Changes::texts() {
    if (m_texts) return *m_texts;
    // Each kind holds numbers of its own: the objects added with qpdf's
    // copy, those added as text only (numbered in order), and the
    // document's own, of which an object written twice keeps its last.
    const auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Stable, so that texts for one number stay in call order: 7:a, 9:b, 7:c becomes 7:a, 7:c,
    // 9:b, and the loop below leaves 7:c, 9:b.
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
        // Merging needs both runs sorted; m_fresh already is, as next_id only counts up.
        std::inplace_merge(all.begin(), middle, all.end(), by_number);
    }
    return m_texts.emplace(std::move(all));
}

std::vector<Handle> Changes::changed() {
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

QPDFObjGen Changes::next_id() {
    // Zero means that no number was given out yet, so the table is read at most once, and only
    // when an object is added.
    if (m_next == 0) m_first = m_next = first_free_number(m_doc, m_listed ? *m_listed : listed_in(m_doc).highest);
    if (m_next >= INT32_MAX) throw std::runtime_error("no object number left for a new object");
    return QPDFObjGen(static_cast<int>(m_next++), 0);
}

long long Changes::first_free_number(QPDF& doc, int listed) {
    long long next = static_cast<long long>(listed) + 1;
    if (auto size = doc.getTrailer().getKey("/Size"); size.isInteger()) {
        // With 40 as the highest listed number, a /Size of 50 gives 50, while 30 or 9000000 leaves
        // 41.
        const auto claimed = size.getIntValue();
        if (claimed > next && claimed <= kMaxObjectNumber) next = claimed;
    }
    return next;
}

}  // namespace pdf_write
