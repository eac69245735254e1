/*
 * Builds PDF text by recursion: a container writes its brackets itself and passes each child back
 * to `append`, where an indirect child ends as a reference, so nested text stays finite even when
 * objects point at each other. Both ways of writing a dictionary share one loop, which can also
 * set one key's value on the way through.
 */
#include "pdf_write/qpdf/object_text.h"

namespace pdf_write {

void ObjectText::append(std::string& out, Handle& object, bool resolved) {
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

std::pair<std::string, std::string> ObjectText::around(Handle& dict, const std::string& key) {
    // The value is written empty and its offset is the split: for /B in << /A 1 /C 3 >> the halves
    // are "<< /A 1 /B " and " /C 3 >>".
    static const std::string none;
    std::string out;
    std::size_t at = 0;
    append_dictionary(out, dict, &key, &none, &at);
    return {out.substr(0, at), out.substr(at)};
}

void ObjectText::append_dictionary(std::string& out, Handle& dict, const std::string* key, const std::string* value,
                                   std::size_t* value_at) {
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
        // The map is sorted by key, so the new entry goes in before the first key not below it,
        // and an old value under the same key is dropped.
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

const std::string& ObjectText::name(const std::string& key) {
    auto [it, added] = m_names.try_emplace(key);
    if (added) it->second = Handle::newName(key).unparse();
    return it->second;
}

}  // namespace pdf_write
