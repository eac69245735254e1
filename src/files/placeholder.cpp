/*
 * Builds a one-page PDF in memory and writes it to disk. The byte builder filters the title, joins
 * five numbered objects and notes where each begins, so the cross-reference table holds real byte
 * positions. The writer makes the parent folder first, then stores the finished bytes, and returns
 * the system's error text when a step fails.
 */
#include <cerrno>
#include <cstdio>
#include <vector>

#include "files/projects.h"
#include "state/state.h"

namespace files {

namespace {

constexpr std::size_t kMaxTitleChars = 64;

// Only characters that stand in a PDF literal string without escapes.
std::string printable_title(std::string_view title) {
    std::string out;
    for (const char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        // Each byte of a multi-byte UTF-8 character is above 0x7e, so such characters vanish
        // whole: "Été (v2)" becomes "t v2".
        if (c < 0x20 || c > 0x7e || c == '(' || c == ')' || c == '\\') continue;
        out += ch;
        if (out.size() == kMaxTitleChars) break;
    }
    // The search gives npos for an empty text too, so this covers titles with nothing left as well
    // as titles of spaces alone.
    if (out.find_first_not_of(' ') == std::string::npos) return "Cloned LaTeX Project";
    return out;
}

std::string offset10(std::size_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010zu", value);
    return buf;
}

}  // namespace

std::string placeholder_pdf_bytes(std::string_view title) {
    const std::string content = "BT /F1 16 Tf 54 730 Td (" + printable_title(title) +
                                ") Tj 0 -24 Td /F1 11 Tf (Edit .tex files in Code pane and click Compile.) Tj ET\n";
    const std::string objects[] = {
        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n",
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n",
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >> endobj\n",
        "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n",
        "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "endstream endobj\n",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const auto& obj : objects) {
        offsets.push_back(out.size());
        out += obj;
    }
    const std::size_t xref = out.size();
    // Six entries: the free-list head, then the five objects. Another object changes this count
    // and /Size.
    out += "xref\n0 6\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes, hence the space before the newline. The first object
    // follows the 9-byte header, so its entry starts with 0000000009.
    for (const auto off : offsets) out += offset10(off) + " 00000 n \n";
    out += "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

common::Status write_placeholder_pdf(const fs::path& path, std::string_view title) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return common::Error{state::os_error_text(ec)};
    }
    const auto bytes = placeholder_pdf_bytes(title);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return common::Error{state::os_error_text(errno)};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved before fclose, which may set errno itself. fclose also flushes, so a full disk may
    // show only there.
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) return common::Error{state::os_error_text(written ? errno : write_errno)};
    return {};
}

}  // namespace files
