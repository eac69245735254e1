// Discovery, open_pdf, stat_pdf and read_pdf_chunk through the dispatcher.

#include <gtest/gtest.h>

#include <chrono>

#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::structured_of;
using test_support::TempDir;
namespace fs = std::filesystem;

// Runs the PDF tools through dispatch_tool_call against a temporary data folder. Tests arrange
// what is known beforehand with save_state and then read the effects back from the answer, from
// app->current_pdf or from the state on disk.
class PdfTools : public ::testing::Test {
protected:
    // Must stay above app, whose initializer uses it.
    TempDir tmp;
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);

    json call(const std::string& tool, const json& args) { return dispatch_tool_call(app, tool, args); }
    static std::string text(const json& answer) { return answer.at("content")[0].at("text").get<std::string>(); }
    static bool failed(const json& answer) { return answer.value("isError", false); }

    // Makes a small valid PDF under tmp and can backdate it by age_secs. The lists are ordered by
    // modification time, so tests that depend on the order set ages well apart.
    fs::path pdf(const std::string& rel, int age_secs = 0) {
        const auto p = tmp / rel;
        test_support::write_file(p, test_support::minimal_pdf());
        if (age_secs) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
        return p;
    }
    // Writes the whole document, so keys that are not passed are gone afterwards; a test that
    // still needs its search_roots has to give them again. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void save_state(const json& s) { ASSERT_TRUE(state::write_json_atomic(tmp / "data" / "state.json", s).ok()); }
    // Loads from the data folder each time, so checks made with it see what was recorded on disk.
    json state_doc() { return state::load_state(app->data_dir); }
    static std::vector<std::string> labels(const json& pdfs) {
        std::vector<std::string> out;
        for (const auto& e : pdfs) out.push_back(e["label"].get<std::string>());
        return out;
    }
};

TEST_F(PdfTools, open_pdf_opens_records_and_lists_neighbours) {
    const auto doc = pdf("papers/doc.pdf");
    pdf("papers/other.pdf", 100);
    const auto answer = call("open_pdf", {{"path", doc.string()}, {"page", 3}});
    ASSERT_FALSE(failed(answer)) << answer;
    const auto s = structured_of(answer);
    EXPECT_EQ(s["path"], doc.string());
    EXPECT_EQ(s["name"], "doc.pdf");
    EXPECT_EQ(s["size"], test_support::minimal_pdf().size());
    EXPECT_EQ(s["page"], 3);
    EXPECT_EQ(s["annotations"], json::array());
    EXPECT_EQ(s["editorPrefs"]["fontSize"], 13);
    // doc.pdf comes first because other.pdf was made 100 seconds older.
    EXPECT_EQ(labels(s["pdfs"]), (std::vector<std::string>{"doc.pdf", "other.pdf"}));
    EXPECT_EQ(text(answer), "Opened doc.pdf (" + std::to_string(test_support::minimal_pdf().size()) + " bytes) in Vorlith.");
    EXPECT_EQ(app->current_pdf.get(), doc.string());
    const auto st = state_doc();
    EXPECT_EQ(st["last_pdf"], doc.string());
    EXPECT_EQ(st["recent_pdfs"], json::array({doc.string()}));
    EXPECT_EQ(st["search_roots"][0], (tmp / "papers").string());
}

TEST_F(PdfTools, opened_pdfs_keep_25_recent_and_10_folders_newest_first) {
    std::vector<std::string> opened;
    for (int i = 0; i < 27; ++i) {
        // The 27 files go round 12 folders, f0 to f11, so both limits are passed: 27 files against
        // 25 and 12 folders against 10.
        const auto p = pdf("f" + std::to_string(i % 12) + "/p" + std::to_string(i) + ".pdf");
        ASSERT_FALSE(failed(call("open_pdf", {{"path", p.string()}})));
        opened.push_back(p.string());
    }
    fs::remove(opened[25]);  // vanished files drop out at the next recording
    // Opening p26 again must not list it twice, and it gives the list the new recording at which
    // p25 drops out.
    call("open_pdf", {{"path", opened[26]}});
    const auto st = state_doc();
    json recent = json::array({opened[26]});
    // After 27 openings the list holds p26 down to p2, as p0 and p1 fell off the end. With p25
    // gone that leaves p26 and then p24 to p2, 24 entries in all: the freed place is not refilled.
    for (int i = 24; i >= 2; --i) recent.push_back(opened[i]);
    EXPECT_EQ(st["recent_pdfs"], recent);
    ASSERT_EQ(st["search_roots"].size(), 10u);
    EXPECT_EQ(st["search_roots"][0], (tmp / "f2").string());  // the folder of p26
    // p25 was in f1, since 25 % 12 is 1. Its folder stays a search root although the file itself
    // has vanished.
    EXPECT_EQ(st["search_roots"][1], (tmp / "f1").string());
}

TEST_F(PdfTools, open_pdf_echoes_only_positive_integer_pages) {
    const auto doc = pdf("doc.pdf");
    // Zero, negatives, the float 2.0 and the string "3" are echoed as null; the PDF is opened all
    // the same.
    const std::vector<std::pair<json, json>> cases = {{1, 1}, {3, 3}, {0, nullptr}, {-2, nullptr},
                                                      {2.0, nullptr}, {"3", nullptr}, {nullptr, nullptr}};
    for (const auto& [page, echoed] : cases)
        EXPECT_EQ(structured_of(call("open_pdf", {{"path", doc.string()}, {"page", page}}))["page"], echoed) << page;
}

TEST_F(PdfTools, open_pdf_refuses_what_is_not_a_pdf_file) {
    pdf("near/x.pdf");
    save_state({{"search_roots", {(tmp / "near").string()}}});
    test_support::write_file(tmp / "notes.txt", "text");
    const auto folder = tmp / "near";

    auto answer = call("open_pdf", {{"path", folder.string()}});
    EXPECT_TRUE(failed(answer));
    EXPECT_EQ(text(answer), "PDF file not found: " + folder.string());
    // A path that is not found still brings the list of known PDFs, here from the saved root, so
    // the page has something to offer.
    EXPECT_EQ(labels(structured_of(answer)["pdfs"]), (std::vector<std::string>{"x.pdf"}));

    answer = call("open_pdf", {{"path", (tmp / "missing.pdf").string()}});
    EXPECT_EQ(text(answer), "PDF file not found: " + (tmp / "missing.pdf").string());

    answer = call("open_pdf", {{"path", (tmp / "notes.txt").string()}});
    EXPECT_TRUE(failed(answer));
    // An existing file of the wrong kind gets the error alone, without a pdfs list, unlike the
    // path that was not found.
    EXPECT_EQ(structured_of(answer), (json{{"error", "Not a PDF file: " + (tmp / "notes.txt").string()}}));

    const auto upper = pdf("Paper.PDF");
    EXPECT_EQ(structured_of(call("open_pdf", {{"path", upper.string()}}))["name"], "Paper.PDF");
}

TEST_F(PdfTools, open_pdf_without_path_falls_back) {
    // Nothing known: no PDF.
    auto answer = call("open_pdf", {{"path", "   "}});
    // A path of nothing but spaces counts as no path, and having nothing to open is not an error.
    EXPECT_EQ(text(answer), "Opened Vorlith. No PDF selected yet.");
    EXPECT_TRUE(structured_of(answer)["path"].is_null());
    EXPECT_EQ(structured_of(answer)["size"], 0);
    EXPECT_EQ(structured_of(answer)["annotations"], json::array());

    // The newest discovered PDF, without recording it.
    pdf("root/old.pdf", 500);
    const auto newest = pdf("root/new.pdf");
    save_state({{"search_roots", {(tmp / "root").string()}}});
    answer = call("open_pdf", json::object());
    EXPECT_EQ(structured_of(answer)["path"], newest.string());
    // Falling back to a discovered PDF is not an opening by the user's choice, so last_pdf stays
    // null on disk.
    EXPECT_TRUE(state_doc()["last_pdf"].is_null());

    // A last_pdf that exists wins, even when it is not a PDF.
    test_support::write_file(tmp / "last.txt", "not a pdf");
    // root/new.pdf is still there to be discovered, so getting last.txt shows that last_pdf is
    // tried before discovery.
    save_state({{"last_pdf", (tmp / "last.txt").string()}, {"search_roots", {(tmp / "root").string()}}});
    answer = call("open_pdf", {{"path", nullptr}});
    EXPECT_EQ(structured_of(answer)["path"], (tmp / "last.txt").string());
    EXPECT_EQ(app->current_pdf.get(), (tmp / "last.txt").string());
}

TEST_F(PdfTools, open_pdf_refuses_a_path_with_nul_instead_of_opening_another) {
    const auto last = pdf("last.pdf");
    // With a last PDF on record, a refused path that wrongly counted as no path would open
    // last.pdf and succeed, which the checks below would catch.
    state::record_opened_pdf(*app, last);
    // The NUL arrives once percent-encoded in a file URL and once raw in a plain path. File
    // functions that take C strings would stop at it and open last.pdf in both cases.
    for (const json& path : {json("file://" + last.string() + "%00.txt"), json(last.string() + std::string(1, '\0') + "x")}) {
        const auto answer = call("open_pdf", {{"path", path}});
        EXPECT_TRUE(failed(answer)) << answer;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message holds the odd path.
        EXPECT_EQ(text(answer).rfind("PDF file not found: ", 0), 0u);
    }
    EXPECT_TRUE(failed(call("read_pdf_chunk", {{"path", "file://" + last.string() + "%00"}})));
    EXPECT_EQ(structured_of(call("stat_pdf", {{"path", "file://" + last.string() + "%00"}}))["exists"], false);
}

TEST_F(PdfTools, discovery_walks_roots_once_two_levels_deep_and_skips_hidden_folders) {
    // The root's own name begins with a dot and it is still walked; the rule on hidden folders
    // applies to what lies beneath a root.
    const std::vector<std::string> found = {".root/top.pdf", ".root/sub/two.pdf", ".root/UPPER.PDF"};
    const std::vector<std::string> hidden = {".root/sub/deeper/three.pdf", ".root/.git/h.pdf",
                                             ".root/node_modules/n.pdf", ".root/dist/d.pdf",
                                             ".root/venv/v.pdf", "Docs2/other.pdf"};
    for (const auto& f : found) pdf(f);
    for (const auto& f : hidden) pdf(f);
    test_support::write_file(tmp / ".root/readme.txt", "x");
    // The link points at a PDF that is already found and must not add an entry of its own.
    fs::create_symlink(tmp / ".root/top.pdf", tmp / ".root/link.pdf");
    // The same root twice, once through different case: walked once.
    fs::create_directories(tmp / "docs2");
    // docs2 is empty and comes before Docs2, so if the two count as one root, Docs2/other.pdf
    // stays unlisted. The number 7 stands for a damaged entry, which must be passed over. The call
    // below names .root a second time.
    save_state({{"search_roots", {(tmp / ".root").string(), (tmp / "docs2").string(), (tmp / "Docs2").string(), 7}}});

    const auto answer = call("list_pdfs", {{"root", (tmp / ".root").string()}});
    auto got = labels(structured_of(answer)["pdfs"]);
    // These files are written moments apart, so their order by time is not dependable. Sorting by
    // bytes puts the capitals of UPPER.PDF first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"UPPER.PDF", "sub/two.pdf", "top.pdf"}));
    EXPECT_EQ(text(answer), "Found 3 PDF file(s).");
}

TEST_F(PdfTools, recent_pdf_under_a_root_is_listed_once_by_its_name) {
    const auto a = pdf("root/sub/a.pdf");
    // The list names a.pdf twice and a file that does not exist, and the root leads to a.pdf once
    // more. One entry remains, labelled as a recent file with the bare name and not as sub/a.pdf.
    save_state({{"recent_pdfs", {a.string(), (tmp / "gone.pdf").string(), a.string()}},
                {"search_roots", {(tmp / "root").string()}}});
    const auto pdfs = structured_of(call("list_pdfs", json::object()))["pdfs"];
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfs[0]["label"], "a.pdf");
    EXPECT_EQ(pdfs[0]["path"], a.string());
}

TEST_F(PdfTools, discovery_stops_at_120_entries_newest_first) {
    std::vector<std::string> recent;
    for (int i = 0; i < 5; ++i) recent.push_back(pdf("recent/r" + std::to_string(i) + ".pdf", 10 + i).string());
    for (int i = 0; i < 200; ++i) pdf("many/p" + std::to_string(i) + ".pdf", 1000 + i);
    // The newest file of all, yet it must not appear: the 5 recent files and 115 from many fill
    // the 120 places before this root is reached. The limit thus applies while collecting, and
    // sorting by time comes after.
    pdf("later/never.pdf");
    save_state({{"recent_pdfs", recent},
                {"search_roots", {(tmp / "many").string(), (tmp / "later").string()}}});

    const auto pdfs = structured_of(call("list_pdfs", json::object()))["pdfs"];
    ASSERT_EQ(pdfs.size(), 120u);
    int recent_count = 0;
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        EXPECT_NE(pdfs[i]["label"], "never.pdf");
        if (pdfs[i]["path"].get<std::string>().find("/recent/") != std::string::npos) ++recent_count;
        if (i) {
            // Equal times are allowed, as files may share a timestamp.
            EXPECT_GE(pdfs[i - 1]["mtime"].get<double>(), pdfs[i]["mtime"].get<double>());
        }
    }
    EXPECT_EQ(recent_count, 5);
}

TEST_F(PdfTools, stat_pdf_describes_files_only) {
    const auto doc = pdf("doc.pdf");
    auto answer = call("stat_pdf", {{"path", "file://" + doc.string()}});
    EXPECT_EQ(structured_of(answer)["exists"], true);
    EXPECT_EQ(structured_of(answer)["name"], "doc.pdf");
    EXPECT_EQ(structured_of(answer)["size"], test_support::minimal_pdf().size());
    EXPECT_TRUE(structured_of(answer)["mtime"].is_number_float());
    EXPECT_EQ(text(answer), "doc.pdf: " + std::to_string(test_support::minimal_pdf().size()) + " bytes");
    // A folder, a missing file and a null path get the same answer, and none of them is marked as
    // an error.
    for (const json& path : {json(tmp.path().string()), json((tmp / "nope.pdf").string()), json(nullptr)}) {
        answer = call("stat_pdf", {{"path", path}});
        EXPECT_FALSE(failed(answer));
        EXPECT_EQ(structured_of(answer), (json{{"exists", false}, {"size", 0}, {"mtime", 0}}));
        EXPECT_EQ(text(answer), "File does not exist.");
    }
}

TEST_F(PdfTools, read_pdf_chunk_bounds_offset_and_length) {
    std::string bytes(1'100'000, '\0');
    // 251 is prime, so the bytes run through 251 different values before they repeat. A chunk read
    // from a slightly wrong offset therefore differs from the expected one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    const auto file = tmp / "big.pdf";
    test_support::write_file(file, bytes);
    struct Case {
        json offset, length;
        std::size_t from, count;
        bool done;
    };
    // Without a length 786,432 bytes are read; a length of 0 is raised to 1 and 5,000,000 is cut
    // to 1,048,576. Negative and fractional offsets become 0. From 1,000,000 the default length
    // would pass the end, so the remaining 100,000 bytes come back with done set. An offset beyond
    // the end is returned as given, with no bytes.
    const std::vector<Case> cases = {
        {nullptr, nullptr, 0, 786'432, false},
        {nullptr, 0, 0, 1, false},
        {nullptr, 5'000'000, 0, 1'048'576, false},
        {-5, 10, 0, 10, false},
        {1.5, 10, 0, 10, false},
        {1'000'000, nullptr, 1'000'000, 100'000, true},
        {1'099'999, 1, 1'099'999, 1, true},
        {5'000'000, 10, 5'000'000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset.dump() + " " + c.length.dump());
        const auto answer = call("read_pdf_chunk", {{"path", file.string()}, {"offset", c.offset}, {"length", c.length}});
        ASSERT_FALSE(failed(answer)) << text(answer);
        const auto s = structured_of(answer);
        EXPECT_EQ(s["offset"], c.from);
        EXPECT_EQ(s["bytesRead"], c.count);
        EXPECT_EQ(s["totalSize"], bytes.size());
        EXPECT_EQ(s["done"], c.done);
        const auto decoded = state::base64_decode(s["data"].get<std::string>());
        ASSERT_TRUE(decoded);
        // substr throws when its start lies beyond the end of the string, as 5,000,000 does here,
        // so the empty chunk is compared with an empty string instead.
        EXPECT_EQ(*decoded, c.count ? bytes.substr(c.from, c.count) : std::string());
        EXPECT_EQ(text(answer), "Read " + std::to_string(c.count) + " bytes from big.pdf.");
    }
    // Reading chunks records the file as the last PDF, without open_pdf having been called.
    EXPECT_EQ(state_doc()["last_pdf"], file.string());
}

TEST_F(PdfTools, read_pdf_chunk_of_empty_file_is_done) {
    test_support::write_file(tmp / "empty.pdf", "");
    const auto s = structured_of(call("read_pdf_chunk", {{"path", (tmp / "empty.pdf").string()}}));
    EXPECT_EQ(s["bytesRead"], 0);
    EXPECT_EQ(s["data"], "");
    // The very first read has to report the end, or a caller that loops until done would never
    // stop on an empty file.
    EXPECT_EQ(s["done"], true);
}

TEST_F(PdfTools, read_pdf_chunk_reports_missing_files_and_read_errors) {
    for (const json& path : {json((tmp / "missing.pdf").string()), json(tmp.path().string()), json(nullptr)}) {
        const auto answer = call("read_pdf_chunk", {{"path", path}});
        EXPECT_TRUE(failed(answer));
        EXPECT_EQ(structured_of(answer), (json{{"error", "PDF not found."}}));
    }
    // A regular file whose read fails: it must not pass for the end of the file.
    if (!state::is_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    // The read starts at address 0 of the process, which is normally not mapped, so the file opens
    // but reading from it fails.
    const auto answer = call("read_pdf_chunk", {{"path", "/proc/self/mem"}, {"length", 16}});
    EXPECT_TRUE(failed(answer)) << answer;
    EXPECT_EQ(text(answer).rfind("Failed reading PDF: ", 0), 0u) << text(answer);
    // A done field here could make a caller take the bytes read so far for the whole document.
    EXPECT_FALSE(structured_of(answer).contains("done"));
}

TEST(PdfToolsEndToEnd, whole_pdf_is_read_in_chunks_over_mcp) {
    TempDir tmp;
    const auto file = tmp / "doc.pdf";
    const auto bytes = test_support::minimal_pdf(3);
    test_support::write_file(file, bytes);
    std::string joined;
    for (std::size_t offset = 0;;) {
        // Passes the data folder and not an app, so nothing but the offset kept in this loop ties
        // one chunk to the next.
        const auto r = test_support::mcp_call(tmp / "data", "read_pdf_chunk",
                                              {{"path", file.string()}, {"offset", offset}, {"length", 100}});
        const auto& s = r.at("structuredContent");
        const auto part = state::base64_decode(s.at("data").get<std::string>());
        ASSERT_TRUE(part);
        joined += *part;
        // Moves on by what was actually read, not by the 100 asked for, since the last chunk may
        // be shorter.
        offset += s.at("bytesRead").get<std::size_t>();
        // Stopping on an empty chunk as well keeps a server that never reports done from looping
        // the test forever.
        if (s.at("done").get<bool>() || s.at("bytesRead") == 0) break;
    }
    EXPECT_EQ(joined, bytes);
}

}  // namespace
