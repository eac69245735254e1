#pragma once
// Writes the program's highlights and bookmarks into a PDF file in place,
// replacing the marks an earlier call wrote and leaving the user's own
// annotations and outline items alone.

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

class QPDF;
class QPDFObjGen;

namespace pdf_write {

namespace fs = std::filesystem;

/// Annotation names ("NM") of the program's highlights begin with this.
inline constexpr std::string_view kMarkPrefix = "kestrova-";

/// The key that marks the program's outline items.
inline constexpr std::string_view kBookmarkKey = "/KSBookmark";

/// The page's box [x0 y0 x1 y1]: the first CropBox or MediaBox that is an
/// array of four numbers, on the page or up its Parent chain (at most 8
/// dictionaries); [0 0 612 792] when none is found.
std::array<double, 4> page_box(QPDF& doc, const QPDFObjGen& page);

/// FE FF and the text as big-endian UTF-16: a PDF text string.
std::string encode_text_string(std::string_view utf8);

/// Sets the marks of `pdf_bytes` and returns the rewritten document, in the
/// source's cross-reference form. Errors: "Could not read PDF: {}", "PDF
/// has no pages.".
common::Result<std::string> rewrite_with_marks(const std::string& pdf_bytes, const nlohmann::json& bookmarks,
                                               const nlohmann::json& highlights);

/// Moves `tmp` over `target`; when the rename fails, copies it over
/// instead. When the copy fails too the temporary file is kept, since it
/// is then the only whole copy, and the error names it.
common::Status replace_with_fallback(const fs::path& tmp, const fs::path& target);

/// The copy half of `replace_with_fallback`, given the rename's failure.
common::Status copy_over_after_failed_rename(const fs::path& tmp, const fs::path& target,
                                             const std::error_code& rename_error);

/// Tool: {"path", "bookmarks", "highlights"}.
nlohmann::json write_pdf_native(state::AppState& app, const nlohmann::json& args);

}  // namespace pdf_write
