/*
 * Pins the exact byte layout of the generated one-title PDF, the filtering of its title, and its
 * validity according to qpdf. Layout matters because the cross-reference table finds objects by
 * byte offset, so a changed byte before an object has to show up in those numbers.
 */
#include <gtest/gtest.h>

#include "files/projects.h"
#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Takes the text between "Td (" and the next ") Tj"; the 4 is the length of the opening mark. It
// relies on titles being drawn without parentheses of their own.
std::string drawn_title(const std::string& pdf) {
    const auto start = pdf.find("Td (") + 4;
    return pdf.substr(start, pdf.find(") Tj", start) - start);
}

TEST(PlaceholderPdf, lays_out_fixed_objects_around_the_title) {
    struct Case {
        std::string title;
        std::size_t file_size, content_length, xref_offset;
        std::string drawn;
    };
    // The numbers move with the drawn title. "Cloned Project: Thesis" has 22 characters and the
    // default title 20, so file size, stream length and table offset are each 2 smaller in the
    // other rows.
    const std::vector<Case> cases = {
        {"Cloned Project: Thesis", 670, 126, 487, "Cloned Project: Thesis"},
        {"", 668, 124, 485, "Cloned LaTeX Project"},
        {"   ", 668, 124, 485, "Cloned LaTeX Project"},
    };
    for (const auto& c : cases) {
        const auto pdf = files::placeholder_pdf_bytes(c.title);
        EXPECT_EQ(pdf.size(), c.file_size) << c.title;
        EXPECT_NE(pdf.find("<< /Length " + std::to_string(c.content_length) + " >>"), std::string::npos);
        EXPECT_NE(pdf.find("startxref\n" + std::to_string(c.xref_offset) + "\n%%EOF\n"), std::string::npos);
        EXPECT_EQ(pdf.substr(c.xref_offset, 5), "xref\n");
        EXPECT_EQ(drawn_title(pdf), c.drawn);
        // These offsets hold for every row because the title sits in the fifth object, after all
        // five starting points.
        const std::size_t offsets[] = {9, 58, 115, 241, 311};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(pdf.substr(offsets[i], 8), std::to_string(i + 1) + " 0 obj ") << c.title;
    }
}

TEST(PlaceholderPdf, keeps_only_plain_printable_characters) {
    // The accented letter is two bytes in UTF-8 and both are dropped. Parentheses and the
    // backslash have a special meaning in a PDF string and are dropped as well.
    EXPECT_EQ(drawn_title(files::placeholder_pdf_bytes("R\xC3\xA9sum\xC3\xA9 (draft)\\")), "Rsum draft");
    // A title of blanks alone is replaced by the default, but blanks around other text are kept.
    EXPECT_EQ(drawn_title(files::placeholder_pdf_bytes("  pad  ")), "  pad  ");
    // Long titles are cut to 64 characters.
    const std::string letters(100, 'q');
    EXPECT_EQ(drawn_title(files::placeholder_pdf_bytes(letters + "(")), std::string(64, 'q'));
}

TEST(PlaceholderPdf, writes_a_valid_pdf_into_new_folders) {
    test_support::TempDir dir;
    const auto path = dir / "a" / "b" / "main.pdf";
    ASSERT_TRUE(files::write_placeholder_pdf(path, "Self Test").ok());
    // The folders a and b did not exist before the write. This needs qpdf on the machine; exit
    // code 0 means it reported neither errors nor warnings.
    platform::process::Command check{.program = "qpdf", .args = {"--check", path.string()}};
    const auto run = platform::process::run(check);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
}

}  // namespace
