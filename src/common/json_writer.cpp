/*
 * Turns JSON values into compact text that gathers in a JsonSink buffer, which either keeps the
 * text or hands it to a drain each time a piece is full. Writer walks objects and arrays itself
 * and leaves scalars and ordinary binary values to the library's serializer, which writes through
 * SinkAdapter into the same sink, so both kinds of output land in order. Binary values under two
 * private subtypes become base64 text or ready JSON text instead. CompactEventWriter builds the
 * same form from events, with a stack of open containers in place of a value tree. End with flush
 * when there is a drain, with take_text when there is none.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/text.h"

namespace common {
namespace {

using json = nlohmann::json;

// Distinguish our blobs from binary values that came from elsewhere
// (which the JSON library writes as {"bytes": [...], "subtype": ...}).
constexpr std::uint64_t kBase64BlobSubtype = 0x6b76'6236;  // "kvb6"
constexpr std::uint64_t kRawJsonSubtype = 0x6b76'6a73;     // "kvjs"

// The type is tested first because get_binary throws on a value of another type.
bool has_subtype(const json& value, std::uint64_t subtype) {
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == subtype;
}

// Input bytes encoded per step: a multiple of three, so that the pieces
// join into the text of the whole, and small enough to stay in cache.
constexpr std::size_t kEncodeStep = 48 * 1024;

// Holds the sink by reference, so the sink must outlive any serializer that owns this adapter.
class SinkAdapter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit SinkAdapter(JsonSink& out) : m_out(out) {}
    void write_character(char c) override { m_out.append(c); }
    void write_characters(const char* s, std::size_t length) override { m_out.append(std::string_view(s, length)); }

private:
    JsonSink& m_out;
};

// Texts that the library would write unchanged between quotes.
bool is_plain_key(std::string_view key) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second. Either way a non-ASCII key goes to the serializer.
    for (const char c : key)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

// Containers are walked here and everything else is left to the library's
// own serializer, so numbers and escapes come out byte for byte as `dump`.
class Writer {
public:
    // With error_handler_t::replace, invalid UTF-8 in a string comes out as U+FFFD instead of
    // raising an exception halfway through the output.
    Writer(JsonSink& out, bool ensure_ascii)
        : m_out(out),
          m_ensure_ascii(ensure_ascii),
          m_serializer(std::make_shared<SinkAdapter>(out), ' ', json::error_handler_t::replace) {}

    // Recurses once per level of nesting, so stack use grows with the depth of the value.
    void value(const json& v) {
        switch (v.type()) {
            case json::value_t::object: {
                m_out.append('{');
                bool first = true;
                for (const auto& [key, member] : v.get_ref<const json::object_t&>()) {
                    if (!first) m_out.append(',');
                    first = false;
                    // The loop's own `key` hides the method of that name, hence `this->`.
                    this->key(key);
                    m_out.append(':');
                    value(member);
                }
                m_out.append('}');
                return;
            }
            case json::value_t::array: {
                m_out.append('[');
                bool first = true;
                for (const auto& element : v.get_ref<const json::array_t&>()) {
                    if (!first) m_out.append(',');
                    first = false;
                    value(element);
                }
                m_out.append(']');
                return;
            }
            case json::value_t::binary:
                if (is_base64_blob(v)) {
                    blob(v.get_binary());
                    return;
                }
                if (is_raw_json(v)) {
                    raw(v.get_binary());
                    return;
                }
                // Binary values of any other subtype, or of none, fall through to the library's
                // dump below.
                break;
            default:
                break;
        }
        m_serializer.dump(v, false, m_ensure_ascii, 0);
    }

private:
    void key(const std::string& key) {
        if (is_plain_key(key)) {
            m_out.append('"');
            m_out.append(key);
            m_out.append('"');
        } else {
            // Wrapped as a JSON string so that the library adds the quotes and escapes: a"b
            // becomes "a\"b".
            m_serializer.dump(json(key), false, m_ensure_ascii, 0);
        }
    }

    void blob(const json::binary_t& bytes) {
        m_out.append('"');
        // For 100000 bytes the steps are 49152, 49152 and 1696, giving 65536 + 65536 + 2264
        // characters; only the last step can end in padding. An empty blob skips the loop and
        // leaves just the two quotes.
        for (std::size_t at = 0; at < bytes.size(); at += kEncodeStep) {
            const auto n = std::min(kEncodeStep, bytes.size() - at);
            // Asked for anew at each step, since the commit before may have drained the buffer and
            // this call may move it.
            char* dst = m_out.reserve(base64_length(n));
            m_out.commit(base64_encode_to(bytes.data() + at, n, dst));
        }
        m_out.append('"');
    }

    // The text of raw JSON is written without ensure_ascii; outside its
    // strings it is ASCII, so escaping each other character where it stands
    // gives what the library writes with ensure_ascii.
    void raw(const json::binary_t& text) {
        const auto* p = text.data();
        const auto n = text.size();
        // The limit is 0x7F, not 0x80, because the library escapes DEL too under ensure_ascii.
        if (!m_ensure_ascii || std::all_of(p, p + n, [](std::uint8_t c) { return c < 0x7F; })) {
            m_out.append(std::string_view(reinterpret_cast<const char*>(p), n));
            return;
        }
        const std::string_view all(reinterpret_cast<const char*>(p), n);
        for (std::size_t i = 0; i < n;) {
            if (p[i] < 0x7F) {
                m_out.append(static_cast<char>(p[i++]));
                continue;
            }
            // The decoder sets a length of at least 1 even for an invalid byte, so the loop moves
            // on.
            std::size_t length = 1;
            char32_t cp = utf8_decode_at(all, i, length);
            i += length;
            char escaped[16];
            if (cp <= 0xFFFF) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
            } else {
                cp -= 0x10000;
                std::snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (cp >> 10)),
                              static_cast<unsigned>(0xDC00 + (cp & 0x3FF)));
            }
            m_out.append(escaped);
        }
    }

    JsonSink& m_out;
    bool m_ensure_ascii;
    nlohmann::detail::serializer<json> m_serializer;
};

}  // namespace

JsonSink::JsonSink(std::function<bool(std::string_view)> drain, std::size_t piece_bytes)
    : m_drain(std::move(drain)), m_piece(std::max<std::size_t>(piece_bytes, 1)) {}

// `text` must not point into this sink's own buffer, which grow may replace before the copy. The
// drain check follows the copy, so a piece can exceed m_piece: 200 KiB held plus 100 KiB appended
// goes out as one 300 KiB piece.
void JsonSink::append(std::string_view text) {
    if (m_capacity - m_size < text.size()) grow(text.size());
    std::memcpy(m_data.get() + m_size, text.data(), text.size());
    m_size += text.size();
    if (m_drain && m_size >= m_piece) drain_now();
}

// Leaves m_size alone: what the caller writes here counts only after commit.
char* JsonSink::reserve(std::size_t count) {
    if (m_capacity - m_size < count) grow(count);
    return m_data.get() + m_size;
}

void JsonSink::commit(std::size_t used) {
    m_size += std::min(used, m_capacity - m_size);
    if (m_drain && m_size >= m_piece) drain_now();
}

// Doubling keeps repeated appends cheap, and m_piece + more lets a draining sink hold nearly a
// full piece and still take the next text. A sink without drain starts at 256 characters and goes
// to 512 when one more is needed.
void JsonSink::grow(std::size_t more) {
    const std::size_t wanted = std::max({m_size + more, m_capacity * 2, m_piece + more, std::size_t{256}});
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (m_size) std::memcpy(bigger.get(), m_data.get(), m_size);
    m_data = std::move(bigger);
    m_capacity = wanted;
}

// The buffer is emptied even after a failure, so writers need not check for one and memory stays
// bounded while the rest is dropped.
void JsonSink::drain_now() {
    if (!m_failed && m_size > 0 && !m_drain(std::string_view(m_data.get(), m_size))) m_failed = true;
    m_size = 0;
}

// Needed after the last write, as a remainder shorter than a piece waits in the buffer until then.
// Without a drain it keeps the text and returns true.
bool JsonSink::flush() {
    if (m_drain) drain_now();
    return !m_failed;
}

std::string JsonSink::take_text() {
    std::string text(m_data.get(), m_size);
    m_size = 0;
    return text;
}

json base64_blob(std::vector<std::uint8_t> bytes) { return json::binary(std::move(bytes), kBase64BlobSubtype); }

bool is_base64_blob(const json& value) { return has_subtype(value, kBase64BlobSubtype); }

// The text is not parsed here, so it must already be one valid JSON value.
json raw_json(std::string_view compact_text) {
    return json::binary(std::vector<std::uint8_t>(compact_text.begin(), compact_text.end()), kRawJsonSubtype);
}

bool is_raw_json(const json& value) { return has_subtype(value, kRawJsonSubtype); }

void expand_blobs(json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.get_ref<json::object_t&>()) expand_blobs(member);
    } else if (value.is_array()) {
        for (auto& element : value.get_ref<json::array_t&>()) expand_blobs(element);
    } else if (is_base64_blob(value)) {
        const auto& bytes = value.get_binary();
        std::string text(base64_length(bytes.size()), '\0');
        base64_encode_to(bytes.data(), bytes.size(), text.data());
        // `bytes` refers into `value`, so the text is finished before this assignment destroys the
        // blob.
        value = std::move(text);
    } else if (is_raw_json(value)) {
        const auto& bytes = value.get_binary();
        // Parsing ends before the assignment replaces the source bytes. The result needs no
        // further walk, since JSON text never parses into binary values.
        value = json::parse(bytes.begin(), bytes.end());
    }
}

void write_compact_json(JsonSink& out, const json& value, bool ensure_ascii) {
    Writer(out, ensure_ascii).value(value);
}

std::string dump_compact_json(const json& value, bool ensure_ascii) {
    JsonSink out;
    write_compact_json(out, value, ensure_ascii);
    return out.take_text();
}

struct CompactEventWriter::Serializer {
    explicit Serializer(JsonSink& out)
        : serializer(std::make_shared<SinkAdapter>(out), ' ', json::error_handler_t::replace) {}
    nlohmann::detail::serializer<json> serializer;
};

CompactEventWriter::CompactEventWriter(JsonSink& out) : m_out(out), m_serializer(std::make_unique<Serializer>(out)) {}

// Defined here because Serializer is complete only in this file, and unique_ptr needs the complete
// type to delete it.
CompactEventWriter::~CompactEventWriter() = default;

// Writes the comma an array element needs. The outermost value has no level and needs none.
void CompactEventWriter::before_value() {
    if (m_levels.empty()) return;
    auto& level = m_levels.back();
    if (level.object) return;  // its key came first
    if (!level.first) m_out.append(',');
    level.first = false;
}

void CompactEventWriter::scalar(const json& value) {
    before_value();
    m_serializer->serializer.dump(value, false, false, 0);
}

void CompactEventWriter::start_object() {
    // Must precede the push: the comma belongs to the enclosing container, not to the one being
    // opened.
    before_value();
    m_out.append('{');
    m_levels.push_back(Level{true});
}

// Valid only while an object is the innermost open level; its value must follow before the next
// key.
void CompactEventWriter::key(const std::string& key) {
    auto& level = m_levels.back();
    if (!level.first) {
        m_out.append(',');
        // Equal keys count as out of order too, so "a", "a" clears the flag just as "b", "a" does.
        // Once cleared it stays so, while writing goes on; read in_order() after the last event.
        if (!(level.last_key < key)) m_in_order = false;
    }
    level.first = false;
    level.last_key = key;
    if (is_plain_key(key)) {
        m_out.append('"');
        m_out.append(key);
        m_out.append('"');
    } else {
        m_serializer->serializer.dump(json(key), false, false, 0);
    }
    m_out.append(':');
}

void CompactEventWriter::end_object() {
    m_levels.pop_back();
    m_out.append('}');
}

void CompactEventWriter::start_array() {
    before_value();
    m_out.append('[');
    m_levels.push_back(Level{false});
}

void CompactEventWriter::end_array() {
    m_levels.pop_back();
    m_out.append(']');
}

}  // namespace common
