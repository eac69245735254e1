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
#include "common/text.h"
#include "state/app_state.h"
#include "state/json_io.h"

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
inline std::string encode_text_string(std::string_view utf8) {
    return "\xFE\xFF" + common::utf16_be(common::lossy_utf8(utf8));
}

/// Sets the marks of `pdf_bytes` and returns the document with them: the
/// original bytes followed by an incremental update of the changed objects
/// (a cross-reference section of the source's kind, a trailer with /Prev),
/// or, for a source that cannot take an update (a cross-reference that had
/// to be repaired, encryption), the whole document written anew in the
/// source's cross-reference form. Errors: "Could not read PDF: {}", "PDF
/// has no pages.".
common::Result<std::string> rewrite_with_marks(const std::string& pdf_bytes, const nlohmann::json& bookmarks,
                                               const nlohmann::json& highlights);

/// What a rewrite wrote: {"ok": true, "bookmarks", "highlights"} with the
/// numbers of marks given.
struct MarksWritten {
    std::size_t bookmarks = 0;
    std::size_t highlights = 0;
};
void to_json(nlohmann::json& j, const MarksWritten& w);

/// Writes the marks (arrays of the page's bookmark and highlight objects)
/// into the PDF at `path` under `files_lock`, through the atomic writer,
/// keeping the file's permission bits; a file that already holds exactly
/// these marks is left alone. Errors: "PDF file not found on disk.",
/// "Could not read PDF: {}", those of `rewrite_with_marks`, and those of
/// `write_failure_error`.
common::Result<MarksWritten> write_pdf_marks(state::AppState& app, const fs::path& path,
                                             const nlohmann::json& bookmarks, const nlohmann::json& highlights);

/// The failure of writing the rewritten file: "Failed to write PDF: {}"
/// when the temporary copy could not be written; when the rename and the
/// copy over the PDF both failed, "Failed to replace PDF: {} ({})." and,
/// when the PDF may be cut short, the sentence naming the rewritten copy
/// that was kept, with its path as "keptCopy" in the data.
common::Error write_failure_error(const state::WriteFailure& failure);

/// Tool: {"path", "bookmarks", "highlights"}.
common::Result<nlohmann::json> write_pdf_native(state::AppState& app, const nlohmann::json& args);

}  // namespace pdf_write
