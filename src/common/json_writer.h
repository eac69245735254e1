#pragma once
// The one writer of compact JSON replies (the MCP server's lines, the
// window's IPC answers). It writes exactly what nlohmann's compact dump
// writes, and in addition understands byte blobs: bytes held raw in a value
// and written as a base64 text in place, without a second pass over the
// text and without JSON escaping (base64 needs none).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace common {

/// Where the writer puts its text: kept whole, or handed on to a drain
/// each time a piece has gathered, so that a large reply never sits in
/// memory as a whole.
class JsonSink {
public:
    /// Keeps the whole text; `take_text` gives it.
    JsonSink() = default;
    /// Hands the text to `drain` in pieces of about `piece_bytes`. Once a
    /// drain fails, nothing more is handed on and `flush` answers false.
    explicit JsonSink(std::function<bool(std::string_view)> drain, std::size_t piece_bytes = 256 * 1024);
    JsonSink(const JsonSink&) = delete;
    JsonSink& operator=(const JsonSink&) = delete;

    void append(char c) {
        if (m_size == m_capacity) grow(1);
        m_data[m_size++] = c;
        if (m_drain && m_size >= m_piece) drain_now();
    }
    void append(std::string_view text);

    /// Room for `count` characters at the end, to be filled by the caller
    /// before the next call; `commit` then keeps `used` of them.
    char* reserve(std::size_t count);
    void commit(std::size_t used);

    /// How many characters have gathered, and a way back to fewer: for a
    /// sink without drain, which still holds them.
    std::size_t size() const { return m_size; }
    void truncate(std::size_t size) { m_size = std::min(size, m_size); }

    /// Hands on what has gathered; false when any drain failed.
    bool flush();
    /// The whole text of a sink without drain.
    std::string take_text();

private:
    void grow(std::size_t more);
    void drain_now();

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::function<bool(std::string_view)> m_drain;
    std::size_t m_piece = 0;
    bool m_failed = false;
};

/// A byte string that replies carry as its padded base64 text: a JSON
/// binary value of its own subtype. Only `write_compact_json` writes it as
/// text; `expand_blobs` turns it into a plain string for everyone else.
nlohmann::json base64_blob(std::vector<std::uint8_t> bytes);
bool is_base64_blob(const nlohmann::json& value);

/// A value already written as compact JSON text (as `dump_compact_json`
/// writes it, without `ensure_ascii`), carried as a blob of its own kind
/// and written as it stands: a large answer worked out once and kept (the
/// annotation list) is not written anew on every call.
nlohmann::json raw_json(std::string_view compact_text);
bool is_raw_json(const nlohmann::json& value);

/// Replaces every blob inside `value` by what it stands for: a base64 blob
/// by its text, raw JSON by the value it is the text of.
void expand_blobs(nlohmann::json& value);

/// Writes `value` as `value.dump(-1, ' ', ensure_ascii, error_handler_t::replace)`
/// would, with each base64 blob as its text and raw JSON as it stands.
void write_compact_json(JsonSink& out, const nlohmann::json& value, bool ensure_ascii = false);

/// `write_compact_json` into a text.
std::string dump_compact_json(const nlohmann::json& value, bool ensure_ascii = false);

/// Writes the compact text of one value from the events of a JSON reader,
/// byte for byte as `write_compact_json` writes the value once parsed, as
/// long as `in_order()` holds: a parsed object keeps its keys sorted and of
/// a repeated key only the last, so a text whose keys come otherwise reads
/// differently once parsed.
class CompactEventWriter {
public:
    explicit CompactEventWriter(JsonSink& out);
    ~CompactEventWriter();
    CompactEventWriter(const CompactEventWriter&) = delete;
    CompactEventWriter& operator=(const CompactEventWriter&) = delete;

    /// A null, boolean, number or string.
    void scalar(const nlohmann::json& value);
    void start_object();
    void key(const std::string& key);
    void end_object();
    void start_array();
    void end_array();
    bool in_order() const { return m_in_order; }

private:
    struct Level {
        bool object = false;
        bool first = true;
        std::string last_key;
    };
    struct Serializer;

    void before_value();

    JsonSink& m_out;
    std::unique_ptr<Serializer> m_serializer;
    std::vector<Level> m_levels;
    bool m_in_order = true;
};

}  // namespace common
