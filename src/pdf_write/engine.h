#pragma once
// What the qpdf engine (the module library "pdf_qpdf") offers the writer.
// qpdf and its dependencies are loaded only when marks are first written.

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

class QPDF;
class QPDFObjGen;

namespace pdf_write {

/// A reading of a PDF started before its marks are known: made by
/// `MarksEngine::prepare`, handed to `mark`.
struct MarksPreparation;

/// A PDF with the marks set, in the form the source allows.
struct MarkedPdf {
    enum class Form {
        /// The file already holds exactly these marks: nothing to write.
        Unchanged,
        /// `bytes` is an incremental update to append to the original bytes.
        Appended,
        /// `bytes` is the whole document written anew (a damaged or
        /// encrypted source, which cannot take an update).
        Rewritten,
    };
    Form form = Form::Unchanged;
    std::string bytes;
    /// What the engine read to make it, for the caller to free once its
    /// answer is out.
    std::shared_ptr<void> reading;
};

struct MarksEngine {
    static constexpr const char* kTableId = "pdf_write::MarksEngine/3";
    /// Starts reading the PDF that `read_source` puts into the string it
    /// is given (false where it cannot), on a thread of its own, for a
    /// `mark` call whose marks are still on their way. The string may hold
    /// the room of an earlier reading, to be used again. None where no
    /// thread could be had. Freeing it unused waits for what it started, so
    /// it is freed on the thread that asked, never on a thread that
    /// outlives the program's end.
    std::shared_ptr<MarksPreparation> (*prepare)(std::function<bool(std::string&)> read_source, unsigned parts);
    /// The call's highlights, once they are read and before the call reads
    /// its file: the preparation plans with them meanwhile. They must stay
    /// until the preparation is freed, and be the very value given to `mark`.
    void (*publish)(MarksPreparation* prepared, const nlohmann::json& highlights);
    /// The bytes the preparation read, once it has read them; none where it
    /// could not. They stay as long as the preparation does.
    std::string_view (*prepared_bytes)(MarksPreparation* prepared);
    /// `parts`: how many parts to read a large document's pages in, side
    /// by side; 0 for as many as its size and the machine call for.
    /// `prepared`, when given, is used where it read exactly `pdf`, else
    /// left alone. The result is the same for any parts, prepared or not.
    /// Errors: "Could not read PDF: {}", "PDF has no pages.", "Failed to write PDF: {}".
    common::Result<MarkedPdf> (*mark)(std::string_view pdf, const nlohmann::json& bookmarks,
                                      const nlohmann::json& highlights, unsigned parts, MarksPreparation* prepared);
    std::array<double, 4> (*page_box)(QPDF& doc, const QPDFObjGen& page);
};

}  // namespace pdf_write
