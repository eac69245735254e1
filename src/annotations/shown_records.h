#pragma once
// The records of one PDF that list_annotations shows, written as the
// compact JSON text of their array.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace annotations {

struct ShownRecords {
    std::string text = "[]";
    std::size_t count = 0;  // the records shown
    std::size_t total = 0;  // all records of the PDF
};

/// Whether a record was sent to the AI already ("status" is "sent").
bool is_sent(const nlohmann::json& record);

/// The records of a PDF in a parsed store (null when it has none).
ShownRecords shown_records(const nlohmann::json* records, bool only_pending);

/// The same from the store's text, which is read for these records alone
/// and parsed whole only where the text would read otherwise as a document
/// (keys out of order or repeated). A text that is not a JSON document
/// holds no records, as when it is parsed.
ShownRecords shown_records_from_text(const std::string& text, const std::string& key, bool only_pending);

}  // namespace annotations
