#pragma once
// Objects written as text the way qpdf writes them, so that what an update
// writes by hand and what qpdf would write for the same object agree byte
// for byte.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pdf_write {

using Handle = QPDFObjectHandle;

// The reals of the writer are single precision, written in their shortest
// fixed form (PDF has no exponent notation): at most 48 characters, for a
// negative subnormal.
constexpr std::size_t kRealRoom = 48;
inline char* put_real(char* out, float value) {
    return std::to_chars(out, out + kRealRoom, value, std::chars_format::fixed).ptr;
}

inline std::string real_text(double value) {
    char buf[kRealRoom];
    return std::string(buf, put_real(buf, static_cast<float>(value)));
}

inline Handle real(double value) { return Handle::newReal(real_text(value)); }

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

// The text of an array of reals, as qpdf writes one.
inline void append_array(std::string& out, SharedReals& reals, std::initializer_list<double> values) {
    out += "[ ";
    for (const double v : values) {
        reals.append(out, v);
        out += ' ';
    }
    out += ']';
}

inline void append_number(std::string& out, long long value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// The text of a reference to an object.
inline void append_reference(std::string& out, const QPDFObjGen& id) {
    append_number(out, id.getObj());
    out += ' ';
    append_number(out, id.getGen());
    out += " R";
}

inline std::string reference(const QPDFObjGen& id) {
    std::string out;
    append_reference(out, id);
    return out;
}

// An array's item or a dictionary's value as qpdf writes it where it
// stays unresolved: a reference for an indirect object.
inline std::string unresolved_text(Handle& object) {
    return object.isIndirect() ? reference(object.getObjGen()) : object.unparse();
}

// Writes objects as qpdf does, except that the references among a
// dictionary's values stay unresolved: qpdf resolves each to leave out the
// keys whose value is null, which for a page means reading its content
// streams from the file. A reference to nothing reads as null anyway.
class ObjectText {
public:
    void append(std::string& out, Handle& object, bool resolved);

    // The text of the dictionary before and after the value of `key`,
    // which goes in between.
    std::pair<std::string, std::string> around(Handle& dict, const std::string& key);

    void append_dictionary(std::string& out, Handle& dict, const std::string* key, const std::string* value,
                           std::size_t* value_at = nullptr);

private:
    // Keys repeat from object to object: each name is escaped once.
    const std::string& name(const std::string& key);

    std::unordered_map<std::string, std::string> m_names;
};

}  // namespace pdf_write
