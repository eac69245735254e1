// These tests run the PDF marking code on PDFs built in memory and read the results back with
// qpdf. Builder functions make a plain document and then damage, update or regroup it by editing
// its bytes or page tree. The fixture-based tests write such a PDF into a temporary directory,
// send a tool call through the dispatcher and reopen the file to inspect highlights and outline
// items. Others load the marking engine itself and compare the bytes it returns for different part
// counts and read-ahead timing, or call single helpers directly. The byte comparisons rely on
// builders that give equal output for equal options.
#define POINTERHOLDER_TRANSITION 4

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/release.h"
#include "dispatch/dispatch.h"
#include "pdf_write/engine.h"
#include "pdf_write/pdf_write.h"
#include "platform/loader/loader.h"
#include "platform/process/process.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using Handle = QPDFObjectHandle;
using test_support::TempDir;
namespace fs = std::filesystem;

// What a generated fixture holds besides its pages.
struct FixtureOptions {
    // Tests that use highlights on pages 2 and 3 rely on this default when they pass no page
    // count.
    int pages = 3;
    // When true the file gets object streams and a cross-reference stream, otherwise a classic
    // table. The builders that search for "xref" or "trailer" need the classic form.
    bool xref_stream = false;
    // Spliced into the page dictionary as PDF source text, so it must be a valid array. The
    // expected coordinates in the tests are worked out from 595 by 842.
    std::string media_box = "[0 0 595 842]";
    bool user_annotation = false;              // NM "user-note" on page 1
    std::vector<std::string> outline;          // titles; "P:" prefix marks a program item
    bool linearize = false;
    bool encrypt = false;                      // empty user password
};

// Builds the document through qpdf's object model and returns the finished file as bytes. Nothing
// touches the disk; callers write the bytes themselves or feed them to another builder first.
std::string make_pdf(const FixtureOptions& o) {
    QPDF doc;
    doc.emptyPDF();
    for (int i = 0; i < o.pages; ++i) {
        auto page = Handle::parse("<< /Type /Page /MediaBox " + o.media_box + " /Resources << >> >>");
        // The content only saves and restores the graphics state, so the page has a valid stream
        // that draws nothing.
        page.replaceKey("/Contents", Handle::newStream(&doc, "q Q\n"));
        // The false argument appends after the existing pages, which keeps page numbers equal to
        // loop order.
        doc.addPage(doc.makeIndirectObject(page), false);
    }
    // Taken after the loop so that pages[0] is page 1; the handles refer to the document's own
    // objects, so a key set through them ends up in the file.
    auto pages = doc.getAllPages();
    if (o.user_annotation) {
        auto annot = Handle::parse("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /NM (user-note) >>");
        pages[0].replaceKey("/Annots", Handle::newArray({doc.makeIndirectObject(annot)}));
    }
    if (!o.outline.empty()) {
        auto outline = doc.makeIndirectObject(Handle::parse("<< /Type /Outlines >>"));
        std::vector<Handle> items;
        for (const auto& t : o.outline) {
            auto item = Handle::newDictionary();
            // "P:old" becomes an item titled "old" with the marker key /KSBookmark, as if an
            // earlier call had made it; "A" stays a user's item without the key.
            const bool program = t.rfind("P:", 0) == 0;
            item.replaceKey("/Title", Handle::newString(program ? t.substr(2) : t));
            item.replaceKey("/Parent", outline);
            if (program) item.replaceKey("/KSBookmark", Handle::newInteger(1));
            items.push_back(doc.makeIndirectObject(item));
        }
        // Siblings are linked in a second pass because /Next needs the following item to exist as
        // an indirect object already. The first item gets no /Prev and the last no /Next, which is
        // how a reader finds the ends.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
            if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
        }
        outline.replaceKey("/First", items.front());
        outline.replaceKey("/Last", items.back());
        // The list is flat, so the number of open items equals the number of top-level ones.
        outline.replaceKey("/Count", Handle::newInteger(static_cast<long long>(items.size())));
        doc.getRoot().replaceKey("/Outlines", outline);
    }
    QPDFWriter w(doc);
    w.setOutputMemory();
    // Without a fixed ID the trailer would differ from one build to the next, and files made from
    // the same options could not be compared byte for byte.
    w.setStaticID(true);
    // Generating object streams makes qpdf write a cross-reference stream as well, since a classic
    // table cannot point into an object stream. Disabling them gives the plain table that the
    // byte-editing builders look for.
    w.setObjectStreamMode(o.xref_stream ? qpdf_o_generate : qpdf_o_disable);
    if (o.linearize) w.setLinearization(true);
    // With an empty user password the file opens without asking for one, so it counts as readable
    // input although its strings and streams are encrypted.
    if (o.encrypt) w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
    // The bytes are copied into a string with an explicit length, because PDF data can hold NUL
    // bytes.
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The PDF with an update of another program after it: a new /Info
// dictionary, a classic cross-reference section and a trailer with /Prev.
std::string with_foreign_update(const std::string& pdf) {
    // The document is opened just to learn the root object and the next free number; the update
    // itself is put together as text. The input must end with a classic section, as the new one is
    // chained to it.
    QPDF doc;
    doc.processMemoryFile("in", pdf.data(), pdf.size());
    // /Size is one above the highest object number, so it serves as the number of the new /Info
    // object. With /Size 9, the new object is 9 and the new trailer says 10.
    const auto size = doc.getTrailer().getKey("/Size").getIntValue();
    const auto root = doc.getRoot().getObjGen();
    // Adding 10 skips the nine letters of "startxref" and the newline. The rest of the file is
    // kept here, and the later number conversion stops at the end of the digits.
    const auto prev = pdf.substr(pdf.rfind("startxref") + 10);
    std::string out = pdf;
    // Offsets are taken from the length of the output just before each piece is appended, so they
    // must be read before the text is added.
    const auto info_at = out.size();
    out += std::to_string(size) + " 0 obj\n<< /Producer (another program) >>\nendobj\n";
    const auto xref_at = out.size();
    // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space, a
    // letter and a two-byte line end. The extra byte holds the terminating NUL, which is left out
    // when the entry is appended.
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", info_at);
    // The subsection header names the first object number and the count, here a single object.
    out += "xref\n" + std::to_string(size) + " 1\n" + std::string(entry, 20);
    out += "trailer\n<< /Size " + std::to_string(size + 1) + " /Root " + std::to_string(root.getObj()) + " " +
           std::to_string(root.getGen()) + " R /Info " + std::to_string(size) + " 0 R /Prev " +
           std::to_string(std::stoll(prev)) + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// The PDF with its last "startxref" pointing at the wrong place, which
// qpdf reads only by rebuilding the cross-reference table.
std::string with_broken_startxref(std::string pdf) {
    // Only the digits after the keyword are replaced. They come after every object and the table,
    // so a change in their length moves none of the offsets recorded there.
    const auto at = pdf.rfind("startxref") + 10;
    const auto end = pdf.find('\n', at);
    return pdf.replace(at, end - at, "17");
}

// The PDF with a trailer whose /Size is `size`, not one above its highest
// object (qpdf reads it with a warning, so it is written anew): new objects
// must still take numbers nothing else has, and numbers that fit.
std::string with_trailer_size(std::string pdf, const std::string& size) {
    // The search starts at the last trailer, so a /Size elsewhere in the file is not hit. The
    // trailer follows the table, so a longer or shorter number leaves the object offsets and the
    // startxref value correct.
    const auto at = pdf.find("/Size ", pdf.rfind("trailer"));
    const auto end = pdf.find_first_not_of("0123456789", at + 6);
    return pdf.replace(at + 6, end - at - 6, size);
}

// The PDF with the cross-reference entry of its user annotation pointing
// a few bytes past the object: qpdf meets the fault only when the marks
// read that annotation, and then repairs the table.
std::string with_misplaced_annotation(std::string pdf) {
    // Searching backwards from the annotation's name finds the header of the object that contains
    // it. The input must therefore have been made with user_annotation set and without object
    // streams.
    const auto obj_at = pdf.rfind(" 0 obj", pdf.find("(user-note)"));
    // The object number runs from the start of that line to " 0 obj".
    const auto line = pdf.rfind('\n', obj_at) + 1;
    const auto number = std::stoul(pdf.substr(line, obj_at - line));
    // The skip of 6 covers "\nxref\n" and lands on the subsection header; the next line end leads
    // to the entry of object 0.
    const auto table = pdf.find('\n', pdf.rfind("\nxref\n") + 6) + 1;  // after the "0 N" line
    // Entries have a fixed width and the table starts at object 0, so object 7 lies 140 bytes in.
    // This would not hold for a table split into several subsections.
    const auto entry = table + 20 * number;
    char offset[11];
    // The offset is rewritten in the same ten digits, for instance 0000000123 as 0000000126, so
    // nothing else in the file moves and this entry alone is wrong.
    std::snprintf(offset, sizeof offset, "%010lu", std::stoul(pdf.substr(entry, 10)) + 3);
    return pdf.replace(entry, 10, offset);
}

// What `with_page_tree` breaks in the tree it builds.
enum class TreeFault { none, page_twice, page_without_type, loop };

// The PDF with its pages under a tree of nodes of `fanout` kids each, the
// media box moved up onto the root, which the pages inherit.
std::string with_page_tree(const std::string& pdf, std::size_t fanout, TreeFault fault) {
    // Nodes are built from the pages upwards until one level fits under the root. With 300 pages
    // and a fanout of 6, the levels hold 50, then 9, then 2 nodes, and those 2 become the root's
    // kids.
    QPDF doc;
    doc.processMemoryFile("in", pdf.data(), pdf.size());
    auto top = doc.getRoot().getKey("/Pages");
    auto pages = doc.getAllPages();
    // The box is read before the pages lose theirs. One box is put on the root for all, so pages
    // of different sizes would come out with the size of the first.
    const auto box = pages.front().getKey("/MediaBox");
    // `level` holds handles to the same objects as `pages`, so edits through either reach the
    // document. `nodes` collects the new nodes from the lowest level up, which the fault cases
    // below rely on.
    std::vector<Handle> level = pages, nodes;
    for (auto& page : level) page.removeKey("/MediaBox");
    while (level.size() > fanout) {
        std::vector<Handle> next;
        for (std::size_t i = 0; i < level.size(); i += fanout) {
            auto node = doc.makeIndirectObject(Handle::parse("<< /Type /Pages >>"));
            std::vector<Handle> kids(level.begin() + static_cast<std::ptrdiff_t>(i),
                                     level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + fanout)));
            long long count = 0;
            for (auto& kid : kids) {
                kid.replaceKey("/Parent", node);
                // /Count is the number of pages below a node, not of direct kids. A kid that is
                // itself a node brings its own total and a page counts as 1, so a second-level
                // node over six full nodes gets 36.
                count += kid.hasKey("/Count") ? kid.getKey("/Count").getIntValue() : 1;
            }
            node.replaceKey("/Kids", Handle::newArray(kids));
            node.replaceKey("/Count", Handle::newInteger(count));
            next.push_back(node);
            nodes.push_back(node);
        }
        level = std::move(next);
    }
    for (auto& kid : level) kid.replaceKey("/Parent", top);
    // The root's /Count stays as it was, because regrouping does not alter the number of pages.
    top.replaceKey("/Kids", Handle::newArray(level));
    top.replaceKey("/MediaBox", box);
    switch (fault) {
    case TreeFault::none:
        break;
    case TreeFault::page_twice:
        // The first node made already holds the first page, so that page is now listed twice under
        // one parent while /Count still says otherwise. This and the loop case need more pages
        // than the fanout, or there would be no node to change.
        nodes.front().getKey("/Kids").appendItem(pages.front());
        break;
    case TreeFault::page_without_type:
        // A page in the middle is chosen; of 300 pages it is the one at index 150, page 151.
        pages[pages.size() / 2].removeKey("/Type");
        break;
    case TreeFault::loop:
        // The last node made is on the highest level below the root. Listing the root among its
        // kids brings a walk down the tree back to where it began.
        nodes.back().getKey("/Kids").appendItem(top);
        break;
    }
    QPDFWriter w(doc);
    w.setOutputMemory();
    w.setStaticID(true);
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// A PDF read back for checks.
struct Reread {
    // qpdf reads from this memory without copying it, and loads objects as they are asked for. The
    // bytes are declared before the document so that they are filled first and destroyed last.
    std::string bytes;
    QPDF doc;
    explicit Reread(const fs::path& path) : bytes(test_support::read_file(path)) {
        doc.processMemoryFile("out", bytes.data(), bytes.size());
    }
    // Pages count from 1 here, and a number outside the document throws. A page without /Annots
    // gives an empty list, so callers can check for "no marks" without a special case.
    std::vector<Handle> annots(int page) {
        auto page_handle = doc.getAllPages().at(static_cast<std::size_t>(page - 1));
        auto a = page_handle.getKey("/Annots");
        return a.isArray() ? a.getArrayAsVector() : std::vector<Handle>{};
    }
    // Names come in the order of the page's array, so comparing the list also checks that user
    // annotations keep their place ahead of new marks.
    std::vector<std::string> names(int page) {
        std::vector<std::string> out;
        for (auto& a : annots(page)) out.push_back(a.getKey("/NM").getStringValue());
        return out;
    }
    std::vector<std::string> outline_titles() {
        std::vector<std::string> out;
        auto outline = doc.getRoot().getKey("/Outlines");
        if (!outline.isDictionary()) return out;
        // The walk ends when /Next is missing, as qpdf then returns a null object, which is not a
        // dictionary. Nested items are not visited.
        for (auto item = outline.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
            auto title = item.getKey("/Title").getStringValue();
            // Titles that begin with the UTF-16 byte order mark are decoded, so titles written by
            // the tool and the fixture's plain ones can be compared in the same form.
            if (title.rfind("\xFE\xFF", 0) == 0) title = item.getKey("/Title").getUTF8Value();
            out.push_back(title);
        }
        return out;
    }
};

// A fresh directory holds both the application state and the PDF. The members depend on each other
// in this order: `app` and `pdf` are built from `dir`.
struct PdfWriterTest : ::testing::Test {
    TempDir dir;
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    fs::path pdf = dir / "paper.pdf";

    // Calls go through the dispatcher rather than into the writer, so argument checks and the
    // shape of error results are tested along with the PDF itself.
    json call(const json& args) { return dispatch_tool_call(app, "write_pdf_native", args); }
    // Both lists are passed even when empty. An empty list is a request to have no such marks, so
    // each write states the complete set the file should end up with.
    json write(const json& bookmarks, const json& highlights) {
        return call({{"path", pdf.string()}, {"bookmarks", bookmarks}, {"highlights", highlights}});
    }
    void fixture(const FixtureOptions& o) { test_support::write_file(pdf, make_pdf(o)); }
};

// The page is taken as raw JSON so that tests can pass values of the wrong kind or range, such as
// 3.0 or -1.
json hl(json page, std::string id, json rects) { return {{"page", page}, {"id", id}, {"rects", rects}}; }
// The numbers are fractions of the page measured from its top left corner, so this rectangle spans
// 10% to 60% across and 10% to 15% down.
const json kRect = json::array({{{"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.05}}});

std::vector<double> numbers(Handle array) {
    std::vector<double> out;
    for (auto& v : array.getArrayAsVector()) out.push_back(v.getNumericValue());
    return out;
}

TEST_F(PdfWriterTest, maps_fractions_to_page_space_and_writes_text_strings) {
    fixture({});
    json h = hl(2, "a1", kRect);
    // A comment of blanks counts as none, so the quote is expected as the annotation's text
    // further down.
    h["comment"] = "  ";
    h["quote"] = "abc";
    const auto r = write(json::array({{{"page", 2}, {"title", "Results"}}}), json::array({h}));
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_EQ(r["structuredContent"], (json{{"ok", true}, {"bookmarks", 1}, {"highlights", 1}}));

    Reread out(pdf);
    auto annots = out.annots(2);
    ASSERT_EQ(annots.size(), 1u);
    auto& a = annots[0];
    EXPECT_EQ(a.getKey("/Type").getName(), "/Annot");
    EXPECT_EQ(a.getKey("/Subtype").getName(), "/Highlight");
    // The name is put together from a fixed prefix, the highlight's id and its index among the
    // highlights of that page.
    EXPECT_EQ(a.getKey("/NM").getStringValue(), "kestrova-a1-0");
    const auto colour = numbers(a.getKey("/C"));
    ASSERT_EQ(colour.size(), 3u);
    EXPECT_NEAR(colour[0], 1, 1e-6);
    EXPECT_NEAR(colour[1], 0.85, 1e-6);
    EXPECT_NEAR(colour[2], 0.2, 1e-6);
    EXPECT_NEAR(a.getKey("/CA").getNumericValue(), 0.35, 1e-6);
    EXPECT_EQ(a.getKey("/F").getIntValue(), 4);
    // The length is given because the text contains NUL bytes: two for the byte order mark and two
    // for each of three letters make 8.
    EXPECT_EQ(a.getKey("/Contents").getStringValue(), std::string("\xFE\xFF\0a\0b\0c", 8));
    // PDF space has its origin at the bottom left, so y is turned over. Left is 0.1 * 595 = 59.5
    // and right 0.6 * 595 = 357; top is 842 - 84.2 = 757.8 and bottom 842 - 126.3 = 715.7. The
    // corners run top left, top right, bottom left, bottom right.
    const std::vector<double> quads = {59.5, 757.8, 357, 757.8, 59.5, 715.7, 357, 715.7};
    const auto got = numbers(a.getKey("/QuadPoints"));
    ASSERT_EQ(got.size(), quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i) EXPECT_NEAR(got[i], quads[i], 1e-3) << i;
    // /Rect takes the same box as left, bottom, right, top.
    const auto rect = numbers(a.getKey("/Rect"));
    EXPECT_NEAR(rect[0], 59.5, 1e-3);
    EXPECT_NEAR(rect[1], 715.7, 1e-3);
    EXPECT_NEAR(rect[2], 357, 1e-3);
    EXPECT_NEAR(rect[3], 757.8, 1e-3);
    // The annotation must point back to the page that lists it; comparing object numbers shows
    // that it is the same object and not a copy.
    EXPECT_EQ(a.getKey("/P").getObjGen(), out.doc.getAllPages()[1].getObjGen());

    auto item = out.doc.getRoot().getKey("/Outlines").getKey("/First");
    EXPECT_EQ(item.getKey("/Title").getUTF8Value(), "Results");
    auto dest = item.getKey("/Dest");
    EXPECT_EQ(dest.getArrayItem(0).getObjGen(), out.doc.getAllPages()[1].getObjGen());
    EXPECT_EQ(dest.getArrayItem(1).getName(), "/XYZ");
    // Item 3 of an /XYZ destination is the top coordinate, so the bookmark opens at the upper edge
    // of the 842-high page.
    EXPECT_NEAR(dest.getArrayItem(3).getNumericValue(), 842, 1e-6);
    EXPECT_EQ(item.getKey("/KSBookmark").getIntValue(), 1);
}

TEST_F(PdfWriterTest, numbers_highlights_per_page_and_ignores_unusable_pages) {
    fixture({.pages = 5});
    // The width is a string, so this highlight yields no usable rectangle and no annotation, but
    // it still takes up an index on its page.
    const json bad_rect = json::array({{{"x", 0.1}, {"y", 0.1}, {"w", "wide"}, {"h", 0.1}}});
    // On the five-page fixture these cover a coordinate far out of range, pages 0, -1 and 9, a
    // page given as a floating-point number, and an entry that is not an object. Each is skipped
    // without failing the call.
    json highlights = json::array({hl(2, "a", kRect), hl(2, "b", bad_rect), hl(2, "c", kRect), hl(5, "d", kRect),
                                   hl(5, "huge", json::array({{{"x", 1e300}, {"y", 0}, {"w", 1}, {"h", 1}}})),
                                   hl(0, "zero", kRect), hl(-1, "neg", kRect), hl(3.0, "float", kRect),
                                   hl(9, "beyond", kRect), "not an object"});
    highlights.push_back({{"page", 1}, {"rect", kRect[0]}});  // single "rect", no id
    const auto r = write(json::array(), highlights);
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    // The reported figure is the length of the list that was sent, 11, although only four
    // annotations reach the file.
    EXPECT_EQ(r["structuredContent"]["highlights"], highlights.size());

    Reread out(pdf);
    EXPECT_EQ(out.names(1), (std::vector<std::string>{"kestrova-hl-0"}));
    // "b" was dropped but used index 1, so "c" is numbered 2. Numbering just the written marks
    // would give it 1 and change the names of existing marks.
    EXPECT_EQ(out.names(2), (std::vector<std::string>{"kestrova-a-0", "kestrova-c-2"}));
    EXPECT_TRUE(out.names(3).empty());
    EXPECT_EQ(out.names(5), (std::vector<std::string>{"kestrova-d-0"}));
    // Every highlight carries the full style, also when several share a
    // page or a document.
    const std::vector<double> yellow = {1, 0.85, 0.2};
    // These are the pages that received marks. The size checks come first because the loop indexes
    // into the colour array.
    for (const int page : {1, 2, 5})
        for (auto& a : out.annots(page)) {
            const auto color = numbers(a.getKey("/C"));
            ASSERT_EQ(color.size(), yellow.size()) << page;
            for (std::size_t i = 0; i < yellow.size(); ++i) EXPECT_NEAR(color[i], yellow[i], 1e-6) << page;
            EXPECT_NEAR(a.getKey("/CA").getNumericValue(), 0.35, 1e-6) << page;
            EXPECT_EQ(a.getKey("/F").getIntValue(), 4) << page;
            EXPECT_EQ(a.getKey("/Type").getName(), "/Annot") << page;
            EXPECT_EQ(numbers(a.getKey("/QuadPoints")).size(), 8u) << page;
        }
}

TEST_F(PdfWriterTest, bookmark_defaults_for_page_and_title) {
    fixture({});
    // Of these five on a three-page file, the one for page 7 is dropped. The others are kept: a
    // blank title or a bare string becomes "Bookmark", and a missing or fractional page does not
    // discard the item.
    const json bookmarks = json::array({{{"title", "No page"}},
                                        {{"page", 2}, {"title", "   "}},
                                        {{"page", 7}, {"title", "Beyond"}},
                                        {{"page", 2.5}, {"title", "Fraction"}},
                                        "just text"});
    ASSERT_FALSE(write(bookmarks, json::array()).value("isError", false));
    Reread out(pdf);
    EXPECT_EQ(out.outline_titles(), (std::vector<std::string>{"No page", "Bookmark", "Fraction", "Bookmark"}));
    auto outline = out.doc.getRoot().getKey("/Outlines");
    EXPECT_EQ(outline.getKey("/Count").getIntValue(), 4);
    const auto page1 = out.doc.getAllPages()[0].getObjGen();
    for (auto item = outline.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
        // Two items carry the default title. The one without /Next is the last, which came from
        // the bare string and must lead to page 1.
        if (item.getKey("/Title").getUTF8Value() == "Bookmark" && !item.hasKey("/Next")) {
            EXPECT_EQ(item.getKey("/Dest").getArrayItem(0).getObjGen(), page1);
        }
    }
}

TEST_F(PdfWriterTest, replaces_program_outline_items_and_keeps_the_users) {
    fixture({.outline = {"A", "P:old", "B"}});
    ASSERT_FALSE(write(json::array({{{"page", 1}, {"title", "X"}}, {{"page", 3}, {"title", "Y"}}}), json::array())
                     .value("isError", false));
    Reread out(pdf);
    // New items go in front in the order given, followed by the user's own in their old order; the
    // earlier marked item "old" is gone.
    EXPECT_EQ(out.outline_titles(), (std::vector<std::string>{"X", "Y", "A", "B"}));
    auto outline = out.doc.getRoot().getKey("/Outlines");
    EXPECT_EQ(outline.getKey("/Count").getIntValue(), 4);
    std::vector<Handle> items;
    for (auto item = outline.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) items.push_back(item);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items.front().hasKey("/Prev"));
    EXPECT_FALSE(items.back().hasKey("/Next"));
    // Dropping "old" from between "A" and "B" and putting two items in front touches most of the
    // links, so every parent and backward link is checked along with both ends.
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].getKey("/Parent").getObjGen(), outline.getObjGen());
        if (i > 0) {
            EXPECT_EQ(items[i].getKey("/Prev").getObjGen(), items[i - 1].getObjGen());
        }
    }
    EXPECT_EQ(outline.getKey("/Last").getObjGen(), items.back().getObjGen());
}

TEST_F(PdfWriterTest, empty_lists_remove_every_program_mark_only) {
    fixture({.user_annotation = true, .outline = {"P:old"}});
    // The bookmark has no title, which gives it the default one checked below. This first call
    // also replaces the fixture's "old" item.
    ASSERT_FALSE(write(json::array({{{"page", 2}}}), json::array({hl(1, "x", kRect), hl(2, "y", kRect)}))
                     .value("isError", false));
    {
        Reread out(pdf);
        EXPECT_EQ(out.names(1), (std::vector<std::string>{"user-note", "kestrova-x-0"}));
        EXPECT_EQ(out.outline_titles(), (std::vector<std::string>{"Bookmark"}));
    }
    ASSERT_FALSE(write(json::array(), json::array()).value("isError", false));
    Reread out(pdf);
    EXPECT_EQ(out.names(1), (std::vector<std::string>{"user-note"}));
    // Page 2 had only the tool's highlight, so the key itself must go instead of leaving an empty
    // array. The same applies to the outline, whose one item was the tool's.
    auto page2 = out.doc.getAllPages()[1];
    EXPECT_FALSE(page2.hasKey("/Annots"));
    EXPECT_FALSE(out.doc.getRoot().hasKey("/Outlines"));
}

TEST_F(PdfWriterTest, keeps_cross_reference_form_and_is_stable_when_run_twice) {
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "xref stream" : "xref table");
        fixture({.xref_stream = stream});
        const json bookmarks = json::array({{{"page", 1}, {"title", "Intro"}}});
        const json highlights = json::array({hl(1, "h", kRect)});
        // With a stream, qpdf packs the first rewrite's new objects into
        // object streams in its own order, so the bytes settle one run later.
        std::vector<std::string> runs;
        // The first run adds marks to a bare file; the later ones meet the very marks they are
        // asked to write.
        for (int i = 0; i < 3; ++i) {
            ASSERT_FALSE(write(bookmarks, highlights).value("isError", false));
            runs.push_back(test_support::read_file(pdf));
        }
        EXPECT_EQ(runs[1], runs[2]);
        if (!stream) {
            EXPECT_EQ(runs[0], runs[1]);
        }
        {
            Reread out(pdf);
            EXPECT_EQ(out.names(1), (std::vector<std::string>{"kestrova-h-0"}));
            EXPECT_EQ(out.outline_titles(), (std::vector<std::string>{"Intro"}));
        }
        const auto& second = runs[2];
        // The dictionary of a cross-reference stream is stored as plain text, so a search of the
        // bytes is enough to find it.
        EXPECT_EQ(second.find("/Type /XRef") != std::string::npos, stream);
        // The leading line break matters: without it the search would also match the end of
        // "startxref".
        EXPECT_EQ(second.find("\nxref\n") != std::string::npos, !stream);
        // No temporary copy is left beside the PDF.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().native());
        // Directory order is unspecified, so the names are sorted before they are compared. "data"
        // is the state directory.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"data", "paper.pdf"}));

        // qpdf exits with 0 only if it found neither errors nor warnings, so a file that is
        // readable after repair would fail here.
        platform::process::Command check{.program = "qpdf", .args = {"--check", pdf.string()}};
        const auto run = platform::process::run(check);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
    }
}

// Each kind of source that can take an update keeps its bytes, followed by
// only what changed under a cross-reference section of the source's kind;
// a damaged or encrypted one is written anew. Every result passes qpdf's
// check and reads back with the marks, also after a second set of marks.
TEST_F(PdfWriterTest, appends_an_update_to_sound_sources_and_rewrites_the_others) {
    struct Case {
        const char* name;
        std::string source;
        // True if the result must begin with the source's exact bytes, false if the whole file is
        // expected to be written anew.
        bool appended;
        bool xref_stream;  // of the source's last section
    };
    // Produces a source that already carries marks from an earlier call, among them one on page 3.
    // It uses EXPECT because gtest's ASSERT macros return without a value, which a lambda
    // returning a string does not allow.
    const auto marked_once = [&] {
        fixture({.user_annotation = true, .outline = {"A", "P:old"}});
        EXPECT_FALSE(write(json::array({{{"page", 3}, {"title", "Old"}}}), json::array({hl(3, "old", kRect)}))
                         .value("isError", false));
        return test_support::read_file(pdf);
    };
    const auto earlier = marked_once();
    const std::vector<Case> cases = {
        {"classic table", make_pdf({.user_annotation = true}), true, false},
        {"cross-reference stream with object streams", make_pdf({.xref_stream = true, .user_annotation = true}), true, true},
        {"earlier marks", earlier, true, false},
        {"linearized", make_pdf({.user_annotation = true, .linearize = true}), true, false},
        {"updated by another program", with_foreign_update(make_pdf({.user_annotation = true})), true, false},
        {"trailer size below its objects", with_trailer_size(make_pdf({.user_annotation = true}), "2"), false, false},
        {"trailer size at the largest int", with_trailer_size(make_pdf({.user_annotation = true}), "2147483647"), false,
         false},
        {"damaged cross-reference", with_broken_startxref(make_pdf({.user_annotation = true})), false, false},
        {"damage met while reading the marks", with_misplaced_annotation(make_pdf({.user_annotation = true})), false,
         false},
        {"encrypted", make_pdf({.user_annotation = true, .encrypt = true}), false, false},
    };
    const json bookmarks = json::array({{{"page", 2}, {"title", "Intro"}}});
    const json highlights = json::array({hl(1, "h", kRect), hl(2, "i", kRect)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(pdf, c.source);
        // The second round starts from the first round's output, so an update is also put on top
        // of an update.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first marks" : "second marks");
            const auto before = test_support::read_file(pdf);
            const auto r = write(bookmarks, round == 0 ? highlights : json::array({hl(2, "j", kRect)}));
            ASSERT_FALSE(r.value("isError", false)) << r.dump();
            const auto after = test_support::read_file(pdf);
            if (c.appended) {
                ASSERT_GT(after.size(), before.size());
                EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the original bytes changed";
                const auto update = after.substr(before.size());
                // The new section has to be of the same kind as the one it continues, and /Prev
                // links it to that older section.
                EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, c.xref_stream);
                EXPECT_EQ(update.find("\nxref\n") != std::string::npos, !c.xref_stream);
                EXPECT_NE(update.find("/Prev "), std::string::npos);
                // Of the pages only those whose marks changed are written again
                // (the earlier marks had one on page 3 as well).
                std::size_t pages = 0;
                // In these fixtures each page has its own /MediaBox, so counting the key in the
                // appended text counts the pages written again.
                for (auto at = update.find("/MediaBox"); at != std::string::npos; at = update.find("/MediaBox", at + 1)) ++pages;
                // The first round adds marks to pages 1 and 2, and for the earlier-marks source
                // also removes one from page 3, which makes 3. In the second round page 1 loses
                // its mark and page 2 swaps "i" for "j", which makes 2.
                EXPECT_EQ(pages, round == 0 && c.source == earlier ? 3u : 2u);
            } else if (round == 0) {
                // This is checked in the first round alone, as the rewritten result is a different
                // source for the second round.
                EXPECT_NE(after.compare(0, std::min(after.size(), before.size()), before), 0);
            }

            platform::process::Command check{.program = "qpdf", .args = {"--check", pdf.string()}};
            const auto run = platform::process::run(check);
            ASSERT_TRUE(run.ok());
            EXPECT_EQ(run->exit_code, 0) << run->out << run->err;

            Reread out(pdf);
            if (round == 0) {
                EXPECT_EQ(out.names(1), (std::vector<std::string>{"user-note", "kestrova-h-0"}));
                EXPECT_EQ(out.names(2), (std::vector<std::string>{"kestrova-i-0"}));
            } else {
                // The second call names just "j" on page 2, so "h" disappears from page 1 while
                // the user's note stays.
                EXPECT_EQ(out.names(1), (std::vector<std::string>{"user-note"}));
                EXPECT_EQ(out.names(2), (std::vector<std::string>{"kestrova-j-0"}));
            }
            EXPECT_TRUE(out.names(3).empty());
            const auto titles = out.outline_titles();
            EXPECT_EQ(titles.front(), "Intro");
            // Both rounds send the same bookmark, and it must be replaced and not added a second
            // time.
            EXPECT_EQ(std::count(titles.begin(), titles.end(), "Intro"), 1);
        }
    }
}

TEST_F(PdfWriterTest, refuses_bad_input_and_leaves_the_file_alone) {
    test_support::write_file(pdf, "not a pdf at all\n");
    const auto r = call({{"path", pdf.string()}});
    EXPECT_TRUE(r.value("isError", false));
    // Only the start of the message is compared, since the rest comes from the PDF reader.
    EXPECT_EQ(r["structuredContent"]["error"].get<std::string>().rfind("Could not read PDF: ", 0), 0u) << r.dump();
    EXPECT_EQ(test_support::read_file(pdf), "not a pdf at all\n");
    // The copy begun before the file was found unreadable is gone too.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(state::is_write_temporary(e.path().filename().native())) << e.path();

    struct Case {
        json args;
        std::string error;
    };
    // A missing path and a blank one share an error. A directory exists on disk but is reported
    // like a missing file.
    const std::vector<Case> cases = {
        {json::object(), "Invalid PDF path."},
        {{{"path", "   "}}, "Invalid PDF path."},
        {{{"path", (dir / "missing.pdf").string()}}, "PDF file not found on disk."},
        {{{"path", dir.path().string()}}, "PDF file not found on disk."},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.args)["structuredContent"]["error"], c.error) << c.args.dump();
}

TEST_F(PdfWriterTest, failed_temporary_write_leaves_pdf_unchanged) {
    // The PDF's name fits, that of its temporary sibling does not.
    pdf = dir / (std::string(246, 'p') + ".pdf");
    // The path has to be set before the fixture is written. The name is 246 + 4 = 250 bytes, under
    // the usual limit of 255; a suffix like the ".tmp_0a1b2c" used further down adds 11 and makes
    // 261.
    fixture({});
    const auto before = test_support::read_file(pdf);
    const auto r = write(json::array(), json::array({hl(1, "x", kRect)}));
    EXPECT_TRUE(r.value("isError", false));
    EXPECT_EQ(r["structuredContent"]["error"].get<std::string>().rfind("Failed to write PDF: ", 0), 0u) << r.dump();
    EXPECT_EQ(test_support::read_file(pdf), before);
}

TEST_F(PdfWriterTest, rewritten_file_keeps_its_permission_bits) {
    fixture({});
    // Owner-only access differs from what a new file gets under a common umask, so the bits match
    // afterwards only if they were carried over to the replacement.
    fs::permissions(pdf, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(write(json::array(), json::array({hl(1, "x", kRect)})).value("isError", false));
    EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

// The rewrite goes through a fresh temporary name of its own: a link
// planted at a name next to the PDF is never written through, and two
// programs rewriting one PDF at once do not trip over each other's file.
TEST_F(PdfWriterTest, rewrites_through_a_fresh_temporary_of_its_own) {
    fixture({});
    // The links below all lead to this file, so a write through any of them would change its
    // content.
    test_support::write_file(dir / "victim", "keep");
    for (const char* planted : {"paper.pdf.kestrova.tmp", "paper.pdf.tmp", ".paper.pdf.tmp"})
        fs::create_symlink(dir / "victim", dir / planted);
    ASSERT_FALSE(write(json::array(), json::array({hl(1, "x", kRect)})).value("isError", false));
    EXPECT_EQ(test_support::read_file(dir / "victim"), "keep");

    std::atomic<int> failures{0};
    const auto writer = [&] {
        // Each with its own state, as two processes would be.
        auto own = state::AppState::create(dir / "data", std::nullopt);
        // Both threads ask for the same single mark, so whichever replacement comes last, the
        // result is the same. Together they make 80 calls on one path.
        for (int i = 0; i < 40; ++i) {
            const json r = dispatch_tool_call(own, "write_pdf_native",
                                              {{"path", pdf.string()}, {"highlights", json::array({hl(1, "x", kRect)})}});
            // Failures are counted in an atomic and checked after both threads have joined.
            if (r.value("isError", false)) ++failures;
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    // Reading the file back shows that it is whole and that repeated writes did not pile up marks.
    Reread reread(pdf);
    EXPECT_EQ(reread.names(1).size(), 1u);
}

// A large document's pages are read in parts side by side, each part in a
// document of its own, and may be read before the marks are known: the
// file written must depend on neither.
TEST(PdfMarksInParts, any_number_of_parts_writes_the_same_file) {
    // The engine is loaded as a module and called through its interface, which lets the test
    // choose the number of parts and inspect the returned form and bytes without any file.
    const auto engine = platform::loader::load<pdf_write::MarksEngine>("pdf_qpdf");
    ASSERT_TRUE(engine.ok()) << engine.message();
    using Form = pdf_write::MarkedPdf::Form;
    constexpr int kPages = 300;
    json highlights = json::array(), bookmarks = json::array();
    for (int p = 1; p <= kPages + 1; ++p) {  // the last for a page there is not
        auto mark = hl(p, "h" + std::to_string(p), kRect);
        // Some marks have a comment, some do not, and every seventh page has two, so the work
        // differs from page to page and an error in joining the parts would change the output.
        if (p % 3 == 0) mark["comment"] = "note " + std::to_string(p);
        highlights.push_back(mark);
        if (p % 7 == 0) highlights.push_back(hl(p, "second", kRect));
        if (p % 50 == 1) bookmarks.push_back({{"page", p}, {"title", "Part " + std::to_string(p)}});
    }
    // With no preparation passed, the engine reads the pages within the call itself. One part
    // serves as the reference for all other ways.
    const auto mark = [&](const std::string& pdf, unsigned parts, pdf_write::MarksPreparation* prepared = nullptr) {
        return (*engine)->mark(pdf, bookmarks, highlights, parts, prepared);
    };
    // The reader callback keeps its own copy of the text, because one caller below passes a
    // temporary string and the reading must not depend on how long that lives.
    const auto prepare = [&](const std::string& pdf, unsigned parts) {
        auto prepared = (*engine)->prepare(
            [pdf](std::string& into) {
                into = pdf;
                return true;
            },
            parts);
        EXPECT_TRUE(prepared);
        return prepared;
    };
    const auto flat = make_pdf({.pages = kPages, .user_annotation = true});
    // For an appended result `bytes` holds just the update, so the source followed by it is the
    // complete marked file. The cases below use that to build an already marked source.
    const auto once = mark(flat, 1);
    ASSERT_TRUE(once.ok()) << once.message();

    struct Case {
        const char* name;
        std::string source;
        std::optional<Form> form;  // none: an error
    };
    const std::vector<Case> cases = {
        {"flat tree", flat, Form::Appended},
        {"cross-reference stream with object streams", make_pdf({.pages = kPages, .xref_stream = true}), Form::Appended},
        {"nested tree, box inherited", with_page_tree(flat, 6, TreeFault::none), Form::Appended},
        {"the same marks again", flat + once->bytes, Form::Unchanged},
        {"three pages", make_pdf({.pages = 3, .user_annotation = true}), Form::Appended},
        {"a page twice in the tree", with_page_tree(flat, 6, TreeFault::page_twice), Form::Rewritten},
        {"a page without a type", with_page_tree(flat, 6, TreeFault::page_without_type), Form::Rewritten},
        {"damage met while reading the marks", with_misplaced_annotation(flat), Form::Rewritten},
        {"a tree that loops", with_page_tree(flat, 6, TreeFault::loop), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference result is made anew for each source; all other ways must match its form
        // and bytes, or its error message.
        const auto alone = mark(c.source, 1);
        ASSERT_EQ(alone.ok(), c.form.has_value()) << (alone.ok() ? "" : alone.message());
        if (alone.ok()) {
            EXPECT_EQ(alone->form, *c.form);
        }
        // In parts, read ahead or not, with the marks known before the call
        // reads its file or only then.
        struct Way {
            unsigned parts;
            bool ahead, published;
        };
        // The ways that publish also read ahead, so the preparation passed to publish exists
        // whenever it is used. The {1, true, false} entry covers marks that become known only with
        // the call.
        for (const auto way : {Way{2, false, false}, Way{3, false, false}, Way{8, false, false}, Way{1, true, false},
                               Way{3, true, true}, Way{8, true, true}}) {
            SCOPED_TRACE(std::to_string(way.parts) + (way.ahead ? " parts, read ahead" : " parts"));
            const auto prepared = way.ahead ? prepare(c.source, way.parts) : nullptr;
            if (way.published) (*engine)->publish(prepared.get(), highlights);
            const auto other = mark(c.source, way.parts, prepared.get());
            ASSERT_EQ(other.ok(), alone.ok());
            if (!alone.ok()) {
                EXPECT_EQ(other.message(), alone.message());
                continue;
            }
            EXPECT_EQ(other->form, alone->form);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files.
            EXPECT_TRUE(other->bytes == alone->bytes) << "the written bytes differ";
        }
    }

    // A reading of other bytes than the call's is left alone, and one that
    // no call takes goes without waiting for anything.
    const auto other = prepare(flat + once->bytes, 8);
    (*engine)->publish(other.get(), highlights);
    const auto fresh = mark(flat, 8, other.get());
    ASSERT_TRUE(fresh.ok()) << fresh.message();
    EXPECT_TRUE(fresh->bytes == once->bytes);
    // Each preparation is dropped at once, perhaps while its reading is still going on.
    for (int i = 0; i < 3; ++i) prepare(flat, 8).reset();

    // Writes of several callers at once each get threads of their own, and
    // none waits for another's.
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    // Three callers with four rounds each make 12 overlapping calls of 8 parts, all compared with
    // the one-part result.
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                const auto r = mark(flat, 8);
                if (!r.ok() || r->bytes != once->bytes) ++wrong;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong, 0);
}

// The engine picks how many parts to read a file in (none but one for a
// file packed into object streams, where each helper would unpack them all
// again) and reads a prepared file's pages ahead even in one part: what it
// writes is what the helpers' reading writes, on every kind of call.
TEST(PdfMarksInParts, the_parts_the_engine_picks_write_what_the_helpers_write) {
    const auto engine = platform::loader::load<pdf_write::MarksEngine>("pdf_qpdf");
    ASSERT_TRUE(engine.ok()) << engine.message();
    constexpr int kPages = 300;
    json many = json::array(), bookmarks = json::array();
    for (int p = 1; p <= kPages; ++p) {
        many.push_back(hl(p, "m" + std::to_string(p), kRect));
        if (p % 50 == 1) bookmarks.push_back({{"page", p}, {"title", "Part " + std::to_string(p)}});
    }
    // One mark on a single page, against a mark on each of the 300 pages in `many`, covers calls
    // that change little of a large file.
    const json one = json::array({hl(7, "only", kRect)});
    const json none = json::array();
    const auto packed = make_pdf({.pages = kPages, .xref_stream = true, .user_annotation = true});
    const auto flat = make_pdf({.pages = kPages, .user_annotation = true});
    // The update it returns is later put after `packed` to form a source with two sections, whose
    // single mark sits on page 7.
    const auto earlier = (*engine)->mark(packed, none, one, 1, nullptr);
    ASSERT_TRUE(earlier.ok()) << earlier.message();
    ASSERT_EQ(earlier->form, pdf_write::MarkedPdf::Form::Appended);

    struct Case {
        const char* name;
        std::string source;
        // A reference, so the lists declared above must outlive the cases; the bookmarks are held
        // by value.
        const json& highlights;
        json bookmarks;
    };
    const std::vector<Case> cases = {
        {"object streams, no marks", packed, none, json::array()},
        {"object streams, one page", packed, one, json::array()},
        {"object streams, many pages", packed, many, bookmarks},
        {"an earlier update, many pages", packed + earlier->bytes, many, bookmarks},
        {"an earlier update, its marks gone", packed + earlier->bytes, none, json::array()},
        {"no object streams, many pages", flat, many, bookmarks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight parts without a preparation give the result that the engine's own choice has to
        // equal.
        const auto helpers = (*engine)->mark(c.source, c.bookmarks, c.highlights, 8, nullptr);
        ASSERT_TRUE(helpers.ok()) << helpers.message();
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "read ahead" : "not read ahead");
            std::shared_ptr<pdf_write::MarksPreparation> prepared;
            if (ahead) {
                prepared = (*engine)->prepare(
                    [&](std::string& into) {
                        into = c.source;
                        return true;
                    },
                    0);
                ASSERT_TRUE(prepared);
                (*engine)->publish(prepared.get(), c.highlights);
            }
            // A part count of 0 leaves the choice to the engine, here and in the preparation
            // above.
            const auto picked = (*engine)->mark(c.source, c.bookmarks, c.highlights, 0, prepared.get());
            ASSERT_TRUE(picked.ok()) << picked.message();
            EXPECT_EQ(picked->form, helpers->form);
            EXPECT_TRUE(picked->bytes == helpers->bytes) << "the written bytes differ";
        }
    }
}

// The MCP server starts reading the file of a large write_pdf_native call
// before the call comes: the call marks the file as it finds it, whether
// it still holds what was read ahead or not, and a read-ahead no call
// takes goes with the answer.
TEST(PdfWriterReadAhead, marks_the_file_as_the_call_finds_it) {
    TempDir dir;
    auto app = state::AppState::create(dir / "data", std::nullopt);
    const auto pdf = dir / "paper.pdf";
    json highlights = json::array();
    for (int p = 1; p <= 300; ++p) highlights.push_back(hl(p, "h" + std::to_string(p), kRect));
    const json args = {{"path", pdf.string()}, {"highlights", highlights}};
    // The two files differ by the user's annotation on page 1, so a result based on the wrong one
    // would show in the bytes.
    const auto read_ahead = make_pdf({.pages = 300});
    const auto found = make_pdf({.pages = 300, .user_annotation = true});

    // The same call with nothing read ahead.
    test_support::write_file(pdf, found);
    ASSERT_FALSE(dispatch_tool_call(app, "write_pdf_native", args).value("isError", false));
    const auto expected = test_support::read_file(pdf);
    // A marked file is longer than its source, which confirms that the reference call did write
    // something.
    ASSERT_GT(expected.size(), found.size());

    // In the first pass the file holds the same bytes before and after the read-ahead; in the
    // second it is replaced in between.
    for (const auto* ahead : {&found, &read_ahead}) {
        SCOPED_TRACE(ahead == &found ? "the file as read ahead" : "the file changed after the read-ahead");
        test_support::write_file(pdf, *ahead);
        // The scope stands for one answer of the server and has to enclose both the preparation
        // and the call that may take it.
        common::AnswerScope answering;
        prepare_tool_call("write_pdf_native", pdf.string());
        // Written after the preparation began, so that the call has to notice which content it
        // really finds.
        test_support::write_file(pdf, found);
        const auto r = dispatch_tool_call(app, "write_pdf_native", args);
        ASSERT_FALSE(r.value("isError", false)) << r.dump();
        EXPECT_TRUE(test_support::read_file(pdf) == expected) << "the written file differs";
    }
    {
        // Here no call follows, and leaving the scope must end the read-ahead without touching the
        // file, which still holds the last result.
        common::AnswerScope answering;
        prepare_tool_call("write_pdf_native", pdf.string());
    }
    EXPECT_TRUE(test_support::read_file(pdf) == expected);
}

TEST(PdfReplace, failed_copy_names_the_kept_rewritten_copy) {
    // The fields are the failed step, the first error, the error of the fallback copy and the path
    // where the rewritten file was left. The message puts the second error in brackets and names
    // the path, which also appears in the data.
    const state::WriteFailure replace{state::WriteStep::Replace, "Is a directory (os error 21)",
                                      "Device or resource busy (os error 16)", fs::path("/p/a.pdf.tmp_0a1b2c")};
    const auto kept = pdf_write::write_failure_error(replace);
    EXPECT_EQ(kept.message,
              "Failed to replace PDF: Is a directory (os error 21) (Device or resource busy (os error 16)). "
              "The rewritten PDF is kept at /p/a.pdf.tmp_0a1b2c.");
    EXPECT_EQ(kept.data, (json{{"keptCopy", "/p/a.pdf.tmp_0a1b2c"}}));

    // A failure before the replacement step has no second error and no kept file, so the message
    // is short and there is no data.
    const state::WriteFailure temporary{state::WriteStep::Temporary, "No space left on device (os error 28)"};
    const auto untouched = pdf_write::write_failure_error(temporary);
    EXPECT_EQ(untouched.message, "Failed to write PDF: No space left on device (os error 28)");
    EXPECT_TRUE(untouched.data.is_null());

    // A PDF that could not even be opened is whole: no copy was kept.
    const state::WriteFailure refused{state::WriteStep::Replace, "Permission denied (os error 13)",
                                      "Device or resource busy (os error 16)", std::nullopt};
    const auto whole = pdf_write::write_failure_error(refused);
    EXPECT_EQ(whole.message,
              "Failed to replace PDF: Permission denied (os error 13) (Device or resource busy (os error 16)).");
    EXPECT_TRUE(whole.data.is_null());
}

TEST(PdfPageBox, takes_the_nearest_box_up_the_page_tree) {
    struct Case {
        const char* name;
        std::string pages_extra;  // keys of the Pages node
        std::string page_extra;   // keys of the page
        std::array<double, 4> want;
    };
    // At each node the crop box is tried before the media box, and only then does the search move
    // to the parent; that is why an own media box wins over an inherited crop box. An array of
    // three items or one with a string in it is passed over, and with no box at all the result is
    // 612 by 792, US Letter in points.
    const std::vector<Case> cases = {
        {"own media box", "", "/MediaBox [0 0 595 842]", {0, 0, 595, 842}},
        {"own crop box first", "", "/MediaBox [0 0 595 842] /CropBox [10 10 500 800]", {10, 10, 500, 800}},
        {"own media box over inherited crop box", "/CropBox [1 1 2 2]", "/MediaBox [0 0 300 400]", {0, 0, 300, 400}},
        {"inherited", "/MediaBox [0 0 100 200]", "", {0, 0, 100, 200}},
        {"malformed boxes skipped", "/MediaBox [0 0 100 200]", "/MediaBox [0 0 5] /CropBox [0 0 (a) 4]", {0, 0, 100, 200}},
        {"none anywhere", "", "", {0, 0, 612, 792}},
    };
    for (const auto& c : cases) {
        QPDF doc;
        const std::string text = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                 "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 " + c.pages_extra + " >> endobj\n"
                                 "3 0 obj << /Type /Page /Parent 2 0 R " + c.page_extra + " >> endobj\n"
                                 "trailer << /Root 1 0 R >>\n%%EOF\n";
        // The text has no cross-reference table, so qpdf rebuilds one and would print warnings.
        // They have to be turned off before the text is processed.
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("box", text.data(), text.size());
        EXPECT_EQ(pdf_write::page_box(doc, doc.getAllPages()[0].getObjGen()), c.want) << c.name;
    }
}

// The writer's text of a string must be qpdf's own, byte for byte: a mark
// read back from the file is compared with the text the writer would write.
TEST(PdfStringText, writes_every_string_as_qpdf_does) {
    // The fixed strings cover nested brackets, control characters, an embedded NUL and bytes above
    // ASCII. In the last two such a byte makes up one in five and one in four, since its share can
    // decide between literal and hex form.
    std::vector<std::string> cases = {"", "plain", "kestrova-ann_1_0-0", "(nested (parens)) and \\ back",
                                      "tab\there\nand\rthere\b\f", std::string("nul\0inside", 10), "\x01",
                                      "caf\xc3\xa9 na\xc3\xafve", "\x7f\x80\x9f\xa0\xff", "\xe9\xe9\xe9\xe9",
                                      "abcd\xe9", "abc\xe9"};
    cases.push_back(pdf_write::encode_text_string("Check this claim."));
    cases.push_back(pdf_write::encode_text_string("\xe2\x82\xac \xf0\x9f\x98\x80"));
    // And a few thousand strings of random bytes, weighted toward the bytes
    // where the rules change.
    std::uint32_t x = 2463534242u;
    // A xorshift generator with a fixed seed gives the same strings on every run, so a failure can
    // be repeated. The seed is not zero, as zero would yield nothing but zeros.
    const auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    // Written as single characters because a string literal would end at the NUL.
    const std::string edges = {'\n', '\r', '\t', '\b', '\f', '(', ')', '\\', '\x00', '\x01',
                               '\x17', '\x18', '\x1f', ' ', '\x7e', '\x7f', '\x80', '\x9f', '\xa0', '\xff'};
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 23. About two in three characters are letters and the rest come
        // from the list of edge bytes.
        std::string s(next() % 24, ' ');
        for (auto& c : s) c = next() % 3 ? static_cast<char>('a' + next() % 26) : edges[next() % edges.size()];
        // Half of them without the bytes that force hex, so that the literal form gets as many.
        if (i % 2) for (auto& c : s) if (c == '\0' || c == '\x01' || c == '\x17') c = 'z';
        cases.push_back(s);
    }
    for (const auto& c : cases) {
        // ASSERT stops at the first mismatch, so a broken rule does not report thousands of
        // strings.
        ASSERT_EQ(pdf_write::pdf_string_text(c), QPDFObjectHandle::newString(c).unparse()) << c;
        // A mark's text as its own string, plain ASCII or not.
        ASSERT_EQ(pdf_write::text_string_text(c), pdf_write::pdf_string_text(pdf_write::encode_text_string(c))) << c;
    }
}

TEST(PdfTextString, encodes_utf16_big_endian_with_byte_order_mark) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Lengths are given where the expected text contains NUL bytes. An empty string still gets the
    // byte order mark. The last input, U+1F600, lies above the 16-bit range: less 0x10000 it is
    // 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
    const std::vector<Case> cases = {
        {"", "\xFE\xFF"},
        {"abc", std::string("\xFE\xFF\0a\0b\0c", 8)},
        {"\xC3\xA9", std::string("\xFE\xFF\0\xE9", 4)},
        {"\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf_write::encode_text_string(c.in), c.out) << c.in;
}

}  // namespace
