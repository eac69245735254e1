#pragma once
// The change set of one marks call: what it adds to the document and what
// it edits, so that the update holds only what really changed.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pdf_write {

using Handle = QPDFObjectHandle;

// What the cross-reference sections list: how many objects, the highest
// number (0 for none), and whether any object is packed into an object
// stream. qpdf hands out a copy of the whole table.
struct Listed {
    std::size_t objects = 0;
    int highest = 0;
    bool packed = false;
};
Listed listed_in(QPDF& doc);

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
    Handle add(Handle direct, std::string text = {});

    // A new object that only the update holds, as text: building qpdf's
    // objects for a thousand marks costs more than writing them.
    QPDFObjGen add_text(std::string text);

    // An object of the document that the update writes anew as `text`,
    // while qpdf's copy stays as read.
    void replace_text(const QPDFObjGen& id, std::string text);

    // Whether an object written anew as text was also edited in qpdf's
    // document, so that the text no longer says all (a file whose outline
    // item is a page): such a file is written whole instead.
    bool conflicting() const { return m_conflict; }

    // Call before editing `keys` of an object of the document.
    void touch(Handle& object, std::initializer_list<const char*> keys);

    // The texts of objects the update writes as given, by number; once
    // asked for, nothing more is added.
    using Texts = std::vector<std::pair<QPDFObjGen, std::string>>;
    const Texts& texts();

    // The added objects and the touched ones that differ now, by number.
    std::vector<Handle> changed();

private:
    bool added(const QPDFObjGen& id) const { return id.getGen() == 0 && id.getObj() >= m_first && id.getObj() < m_next; }

    // New objects are numbered here rather than by makeIndirectObject,
    // which first resolves every object of the file to find the next free
    // number: that alone cost more than the rest of a call.
    QPDFObjGen next_id();

    // A reference stays "N G R" here, unresolved; a missing key reads as null.
    static std::string value_text(Handle& object, const std::string& key) { return object.getKey(key).unparse(); }

    // Above every number the cross-reference sections list, and from the
    // trailer's /Size on where that is higher, as long as it stays within
    // the numbers every reader takes (a hostile /Size must not push the
    // numbers past what an int holds).
    static long long first_free_number(QPDF& doc, int listed);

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

}  // namespace pdf_write
