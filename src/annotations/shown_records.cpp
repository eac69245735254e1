/*
 * Produces the compact JSON array of one PDF's records, either from a parsed store or straight
 * from the store's text. The text route checks the text, then streams it through an event reader
 * that copies out the wanted records and passes over the rest. When the reader meets something
 * that parsing would reorder or replace, it stops, and the text is parsed whole and handled by the
 * other route. Both routes must give the same text and counts, so a change to the filter or the
 * counting in one belongs in the other too.
 */
#include "annotations/shown_records.h"

#include <optional>
#include <utility>

#include "annotations/store.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"

namespace annotations {
namespace {

using json = nlohmann::json;

// Reads a store's text for the records under one key and writes the shown
// ones as it goes. Depths count the open containers: the store's members
// are met at 1, the records at 2, a record's own keys at 3.
class TextReader final : public nlohmann::json_sax<json> {
public:
    // Read means no handler stopped the parse for a reason of its own. NotJson is set by
    // parse_error, and Irregular when the copied text could differ from that of a parsed store.
    enum class Outcome { Read, NotJson, Irregular };

    // The key is kept by reference, so the caller's string must outlive the reader. The bracket
    // opened here is closed by take, which moves the result out and so can be used once.
    TextReader(const std::string& key, bool only_pending) : m_key(key), m_only_pending(only_pending) {
        m_out.append('[');
    }

    Outcome outcome() const { return m_outcome; }

    ShownRecords take() {
        m_out.append(']');
        m_result.text = m_out.take_text();
        return std::move(m_result);
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override {
        // This runs before the value is moved into the scalar call, which also clears
        // m_status_next. Depth 3 limits it to the record's own status; a "status" in a nested
        // object does not count.
        if (m_in_record && m_depth == 3 && m_status_next && value == "sent") m_sent = true;
        return scalar(json(std::move(value)));
    }
    bool binary(binary_t&) override { return false; }  // never in a text
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(true); }
    bool end_array() override { return close(false); }

    bool key(string_t& key) override {
        if (m_depth == 1) {
            m_at_key = key == m_key;
            // A parsed store keeps the last of a repeated member.
            if (m_at_key && m_seen_key) return irregular();
            m_seen_key = m_seen_key || m_at_key;
            return true;
        }
        // Keys in other members, or in a PDF member that is an object instead of a list, are
        // passed over without being written.
        if (!m_in_record) return true;
        if (m_depth == 3) m_status_next = key == "status";
        m_writer.key(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        m_outcome = Outcome::NotJson;
        return false;
    }

private:
    bool scalar(const json& value) {
        if (m_depth == 1) m_at_key = false;  // the member is no list
        // A bare value in the list is a record too, so [1, {}] has a total of 2, just as the
        // parsed route counts the array's size.
        if (m_in_list && m_depth == 2) {
            begin_record();
            m_writer.scalar(value);
            return end_record();
        }
        if (m_in_record) {
            if (m_depth == 3) m_status_next = false;
            m_writer.scalar(value);
        }
        return true;
    }

    // The depth rises only at the end, so the tests see the place where the container stands: 1
    // for the PDF's list, 2 for a record. The record must begin before its opening bracket is
    // written.
    bool open(bool object) {
        if (m_depth == 1 && m_at_key) {
            m_at_key = false;
            m_in_list = !object;
        } else if (m_in_list && m_depth == 2) {
            begin_record();
        }
        if (m_in_record) {
            if (m_depth == 3) m_status_next = false;
            object ? m_writer.start_object() : m_writer.start_array();
        }
        ++m_depth;
        return true;
    }

    bool close(bool object) {
        // Lowered first, so the depth is again that of the container's own place. In
        // {"a":[{"x":[1]}]} the inner array closes to 3, the record to 2, which ends it, and the
        // list to 1.
        --m_depth;
        if (m_in_record) {
            object ? m_writer.end_object() : m_writer.end_array();
            if (m_depth == 2) return end_record();
        } else if (m_in_list && m_depth == 1) {
            m_in_list = false;
        }
        return true;
    }

    void begin_record() {
        m_in_record = true;
        m_sent = m_status_next = false;
        // Taken before the comma, so dropping the record removes its comma as well. The comma
        // depends on the records shown so far: if the first is dropped, the second starts right
        // after "[".
        m_record_start = m_out.size();
        if (m_result.count > 0) m_out.append(',');
    }

    bool end_record() {
        m_in_record = false;
        // A parsed object keeps its keys sorted, so a record with keys in another order would be
        // written differently by the parsed route.
        if (!m_writer.in_order()) return irregular();
        ++m_result.total;
        // Whether a record was sent is known only after its keys are read, so it is written first
        // and cut off here. The total has already counted it.
        if (m_only_pending && m_sent) m_out.truncate(m_record_start);
        else ++m_result.count;
        return true;
    }

    bool irregular() {
        m_outcome = Outcome::Irregular;
        // Returning false from a handler makes sax_parse stop at once.
        return false;
    }

    const std::string& m_key;
    const bool m_only_pending;
    // Must stay declared before m_writer, which is constructed from it; members are initialised in
    // the order of their declaration.
    common::JsonSink m_out;
    common::CompactEventWriter m_writer{m_out};
    ShownRecords m_result;
    Outcome m_outcome = Outcome::Read;
    int m_depth = 0;
    bool m_at_key = false;    // the member just named is the PDF's
    bool m_seen_key = false;  // the PDF's member came already
    bool m_in_list = false;   // inside the PDF's list
    bool m_in_record = false;
    bool m_status_next = false;  // the record's key just read is "status"
    bool m_sent = false;
    std::size_t m_record_start = 0;
};

}  // namespace

// A record that is not an object, or has no text status, counts as pending and stays visible under
// the filter.
bool is_sent(const json& record) {
    if (!record.is_object()) return false;
    const auto it = record.find("status");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "sent";
}

ShownRecords shown_records(const json* records, bool only_pending) {
    ShownRecords out;
    if (!records) return out;
    // Counted before filtering: 3 records with one sent give a total of 3 and, with only_pending,
    // a count of 2.
    out.total = records->size();
    common::JsonSink text;
    text.append('[');
    for (const auto& r : *records) {
        if (only_pending && is_sent(r)) continue;
        if (out.count++ > 0) text.append(',');
        common::write_compact_json(text, r);
    }
    text.append(']');
    out.text = text.take_text();
    return out;
}

ShownRecords shown_records_from_text(const std::string& text, const std::string& key, bool only_pending) {
    // What the parser of stored documents refuses holds no records.
    if (!common::is_valid_utf8(text) || !common::within_json_limits(text)) return {};
    TextReader reader(key, only_pending);
    bool read = false;
    try {
        read = json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const json::exception&) {
        return {};
    }
    switch (reader.outcome()) {
        case TextReader::Outcome::Irregular: {
            // The parsed store stays alive until the return value is built, and that value owns
            // its text, so nothing points into the store afterwards.
            const auto store = common::parse_json(text);
            return shown_records(records_under(store ? &*store : nullptr, key), only_pending);
        }
        // An error late in the text also discards the records already copied.
        case TextReader::Outcome::NotJson: return {};
        case TextReader::Outcome::Read: break;
    }
    return read ? reader.take() : ShownRecords{};
}

}  // namespace annotations
