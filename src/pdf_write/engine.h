#pragma once
// What the qpdf engine (the module library "pdf_qpdf") offers the writer.
// qpdf and its dependencies are loaded only when marks are first written.

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

class QPDF;
class QPDFObjGen;

namespace pdf_write {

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
    static constexpr const char* kTableId = "pdf_write::MarksEngine/2";
    /// `parts`: how many parts to read a large document's pages in, side
    /// by side; 0 for as many as its size and the machine call for. The
    /// result is the same for any.
    /// Errors: "Could not read PDF: {}", "PDF has no pages.", "Failed to write PDF: {}".
    common::Result<MarkedPdf> (*mark)(std::string_view pdf, const nlohmann::json& bookmarks,
                                      const nlohmann::json& highlights, unsigned parts);
    std::array<double, 4> (*page_box)(QPDF& doc, const QPDFObjGen& page);
};

}  // namespace pdf_write
