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

/// A PDF string as the writer writes one, the way qpdf writes it: in hex
/// when it holds a byte below 24 other than \n \r \t \b \f (no character
/// in PDFDocEncoding), or when more than a fifth of its bytes are 24 to 31
/// or above 126; otherwise literal, with ( ) \ and those five escaped and
/// the bytes 24 to 31 and 127 to 159 in octal.
inline std::string pdf_string_text(std::string_view bytes) {
    std::size_t outside_ascii = 0;
    bool hex = false;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 126 || (c >= 24 && c < 32)) ++outside_ascii;
        else if (c < 24 && c != '\n' && c != '\r' && c != '\t' && c != '\b' && c != '\f') hex = true;
    }
    hex = hex || 5 * outside_ascii > bytes.size();
    static constexpr char kDigits[] = "0123456789abcdef";
    // Written through a pointer into room enough for the longest form.
    std::string out(hex ? 2 * bytes.size() + 2 : 4 * bytes.size() + 2, '\0');
    char* p = out.data();
    *p++ = hex ? '<' : '(';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (hex) {
            *p++ = kDigits[c >> 4];
            *p++ = kDigits[c & 15];
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case '\n': escape = "n"; break;
            case '\r': escape = "r"; break;
            case '\t': escape = "t"; break;
            case '\b': escape = "b"; break;
            case '\f': escape = "f"; break;
            case '(': escape = "("; break;
            case ')': escape = ")"; break;
            case '\\': escape = "\\"; break;
            default: break;
        }
        if (escape) {
            *p++ = '\\';
            *p++ = *escape;
        } else if (c < 32 || (c >= 127 && c < 160)) {
            *p++ = '\\';
            *p++ = static_cast<char>('0' + (c >> 6));
            *p++ = static_cast<char>('0' + ((c >> 3) & 7));
            *p++ = static_cast<char>('0' + (c & 7));
        } else {
            *p++ = ch;
        }
    }
    *p++ = hex ? '>' : ')';
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

/// `pdf_string_text(encode_text_string(utf8))`, with plain ASCII, what most
/// marks say, written without the detour: each of its characters is a code
/// unit with a zero high byte, which puts the string in hex.
inline std::string text_string_text(std::string_view utf8) {
    for (const char ch : utf8)
        if (static_cast<unsigned char>(ch) >= 0x80) return pdf_string_text(encode_text_string(utf8));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(6 + 4 * utf8.size(), '0');
    out.replace(0, 5, "<feff");
    char* p = out.data() + 5;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        p[2] = kDigits[c >> 4];
        p[3] = kDigits[c & 15];
        p += 4;
    }
    *p = '>';
    return out;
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

/// A write_pdf_native call on `path` (its "path" argument) is on its way,
/// its marks still being read: the file's reading starts meanwhile. The
/// call uses it only where the file still holds the bytes read; unclaimed,
/// it goes once the answer in hand is out. Does nothing where the file is
/// not there to read.
void prepare_write_pdf_native(const std::string& path_arg);

}  // namespace pdf_write
