#pragma once
// The program's outline items (bookmarks) set in qpdf's document: the
// user's items stay, the program's earlier ones give way to the new.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "pdf_write/qpdf/changes.h"

namespace pdf_write {

// `box_of` gives the box of the page at an index of `pages`.
void write_bookmarks(QPDF& doc, std::vector<QPDFObjectHandle>& pages, const nlohmann::json& bookmarks, Changes& changes,
                     const std::function<std::array<double, 4>(std::size_t)>& box_of);

}  // namespace pdf_write
