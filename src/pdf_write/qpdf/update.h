#pragma once
// An incremental update: the changed objects written after the original
// bytes with a cross-reference section of the source's own kind.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_write/qpdf/changes.h"

namespace pdf_write {

// The offset that the last "startxref" of the file names: where the
// cross-reference section stands that an update's /Prev points back to.
std::optional<std::uint64_t> last_startxref(std::string_view pdf);

// An incremental update: the changed objects after the original bytes, a
// cross-reference section of the source's kind that lists only them, and
// a trailer whose /Prev points back to the section before.
std::string incremental_update(QPDF& doc, std::string_view pdf, std::vector<QPDFObjectHandle>& changed,
                               const Changes::Texts& texts, std::uint64_t prev, bool xref_stream, int listed);

}  // namespace pdf_write
