// Workspace folders: the scan, opening a folder, the start payload, and
// the refresh and close tools.

#include <gtest/gtest.h>

#include <chrono>

#include "files/files.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Gives each test its own temporary folder and an app whose data folder lies inside it, so saved
// state cannot leak from one test to the next. tmp must stay declared before app, whose
// initializer uses it.
class Workspace : public ::testing::Test {
protected:
    TempDir tmp;
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);

    // Any file whose extension is .pdf in whatever case gets a minimal PDF as content, and bytes
    // is then ignored. A positive age_secs moves the modification time into the past, which lets a
    // test fix which file is newer without sleeping.
    fs::path put(const std::string& rel, int age_secs = 0, const std::string& bytes = "x") {
        const auto p = tmp / rel;
        test_support::write_file(p, state::lowercase_extension(p) == ".pdf" ? test_support::minimal_pdf() : bytes);
        if (age_secs) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
        return p;
    }
    json call(const std::string& tool, const json& args) { return dispatch_tool_call(app, tool, args); }
    // Goes through the tool call, not the files functions, so the state changes of a real open
    // happen too. at() throws when the answer has no structuredContent, which fails the test at
    // that point.
    json open_folder(const fs::path& folder) {
        return call("open_local_folder", {{"folderPath", folder.string()}}).at("structuredContent");
    }
    /// The scan as the answers carry it.
    struct ScanJson {
        json pdfs, tex_files;
    };
    // Converts the scan's lists to JSON so that the tests check the key names and values a client
    // receives, such as relPath and isMain.
    static ScanJson scan_json(const fs::path& folder) {
        const auto scan = files::scan_workspace(folder);
        return {scan.pdfs, scan.tex_files};
    }
    // Keeps the order of the list, so a test can check the ranking; wrap the result in sorted()
    // where order is not the point.
    static std::vector<std::string> rel_paths(const json& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e[key].get<std::string>());
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(Workspace, scan_goes_five_levels_deep_and_skips_hidden_and_build_folders) {
    // deep5.tex sits exactly on the limit: a, b, c and d are levels 1 to 4 and the file is level
    // 5. The mixed-case extensions must be recognised as well.
    for (const char* f : {".ws/a/b/c/d/deep5.tex", ".ws/top.TEX", ".ws/Paper.Pdf", ".ws/sub/n.MD", ".ws/sub/x.cls"})
        put(f);
    // Each of these is left out for one reason: deep6.tex is on level 6, image.png has an
    // extension that is not listed, and the others lie in a hidden or build folder, at the top or
    // further down.
    for (const char* f : {".ws/a/b/c/d/e/deep6.tex", ".ws/node_modules/m.tex", ".ws/x/dist/d.tex", ".ws/target/t.pdf",
                          ".ws/.git/g.tex", ".ws/sub/__pycache__/p.txt", ".ws/image.png", ".ws/venv/v.md"})
        put(f);
    // Both targets are listed under their own names, so a scan that accepted links would show the
    // same file twice.
    fs::create_symlink(tmp / ".ws/Paper.Pdf", tmp / ".ws/link.pdf");
    fs::create_symlink(tmp / ".ws/top.TEX", tmp / ".ws/link.tex");

    const auto scan = scan_json(tmp / ".ws");
    EXPECT_EQ(rel_paths(scan.pdfs, "label"), (std::vector<std::string>{"Paper.Pdf"}));
    EXPECT_EQ(scan.pdfs[0]["path"], (tmp / ".ws/Paper.Pdf").string());
    EXPECT_EQ(sorted(rel_paths(scan.tex_files, "relPath")),
              (std::vector<std::string>{"a/b/c/d/deep5.tex", "sub/n.MD", "sub/x.cls", "top.TEX"}));
    for (const auto& e : scan.tex_files) {
        const auto ext = e["ext"].get<std::string>();
        // Only ext is lowered: top.TEX keeps its spelling in relPath, and absPath must still name
        // the file as it is on disk.
        EXPECT_EQ(ext, state::ascii_lower(ext));
        EXPECT_EQ(e["absPath"], (tmp / ".ws" / e["relPath"].get<std::string>()).string());
    }
}

TEST_F(Workspace, scan_orders_text_files_top_first_main_first_tex_first) {
    for (const char* f : {"w/sub/main.tex", "w/notes.md", "w/intro.tex", "w/main.tex", "w/B.tex", "w/a.bib"}) put(f);
    const auto scan = scan_json(tmp / "w");
    // Depth is compared before the name main, so sub/main.tex comes last. At the top main.tex
    // leads, the other .tex files follow by name, and then a.bib and notes.md by name, although
    // a.bib would sort before intro.tex.
    EXPECT_EQ(rel_paths(scan.tex_files, "relPath"),
              (std::vector<std::string>{"main.tex", "B.tex", "intro.tex", "a.bib", "notes.md", "sub/main.tex"}));
    EXPECT_EQ(scan.tex_files[0]["isMain"], true);
    // The sixth entry is sub/main.tex: isMain goes by the file name, even where depth has put the
    // file last.
    EXPECT_EQ(scan.tex_files[5]["isMain"], true);
    EXPECT_EQ(scan.tex_files[1]["isMain"], false);
}

TEST_F(Workspace, scan_lists_text_files_up_to_five_mebibytes) {
    fs::create_directories(tmp / "w");
    // 5 * 1024 * 1024 is 5,242,880, and that size is still accepted; one byte more is not.
    // resize_file sets the length without the test having to build the content in memory.
    for (const auto& [name, size] : {std::pair{"exact.txt", 5'242'880}, std::pair{"over.txt", 5'242'881}}) {
        test_support::write_file(tmp / "w" / name, "");
        fs::resize_file(tmp / "w" / name, size);
    }
    const auto scan = scan_json(tmp / "w");
    EXPECT_EQ(rel_paths(scan.tex_files, "relPath"), (std::vector<std::string>{"exact.txt"}));
    EXPECT_EQ(scan.tex_files[0]["size"], 5'242'880);
}

TEST_F(Workspace, oversized_text_file_does_not_take_one_of_the_300_places) {
    fs::create_directories(tmp / "w");
    test_support::write_file(tmp / "w/over.tex", "");
    fs::resize_file(tmp / "w/over.tex", 5'242'881);
    // Together with over.tex the folder now holds 301 text files, 300 of them small enough. If the
    // size were checked after the cut to 300, over.tex could use up a place and leave 299.
    for (int i = 0; i < 300; ++i) put("w/t" + std::to_string(i) + ".tex");
    auto scan = scan_json(tmp / "w");
    EXPECT_EQ(scan.tex_files.size(), 300u);
    for (const auto& e : scan.tex_files) EXPECT_NE(e["relPath"], "over.tex");
    put("w/one_more.tex");
    // Now 301 files are small enough, so this time the cap itself has to drop one.
    EXPECT_EQ(scan_json(tmp / "w").tex_files.size(), 300u);
}

TEST_F(Workspace, scan_caps_pdfs_at_250) {
    // Each file is a second older than the one before, which gives the 260 files distinct times to
    // be ordered by.
    for (int i = 0; i < 260; ++i) put("w/p" + std::to_string(i) + ".pdf", i);
    const auto scan = scan_json(tmp / "w");
    ASSERT_EQ(scan.pdfs.size(), 250u);
    for (std::size_t i = 1; i < scan.pdfs.size(); ++i)
        EXPECT_GE(scan.pdfs[i - 1]["mtime"].get<double>(), scan.pdfs[i]["mtime"].get<double>());
}

// Without a usable preferred PDF the choice goes by the name main.pdf first, then by depth, then
// by age. The cases set these rules against each other: build/main.pdf wins although it is both
// deeper and 900 seconds older than paper.pdf.
TEST_F(Workspace, folder_opens_its_default_or_preferred_pdf) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> pdfs;  // relative path, age in seconds
        std::optional<std::string> preferred;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"main.pdf at any depth wins", {{"paper.pdf", 0}, {"build/main.pdf", 900}}, std::nullopt, "build/main.pdf"},
        {"shallower beats newer", {{"paper.pdf", 900}, {"out/draft.pdf", 0}}, std::nullopt, "paper.pdf"},
        {"newer of two at the top", {{"a.pdf", 900}, {"b.pdf", 100}}, std::nullopt, "b.pdf"},
        {"preferred inside the folder", {{"a.pdf", 900}, {"b.pdf", 100}}, "a.pdf", "a.pdf"},
        {"preferred outside is ignored", {{"a.pdf", 900}, {"b.pdf", 100}}, "../elsewhere.pdf", "b.pdf"},
        {"vanished preferred is ignored", {{"a.pdf", 900}, {"b.pdf", 100}}, "gone.pdf", "b.pdf"},
    };
    // Lies beside the case folders, where "../elsewhere.pdf" leads. Because it exists, that case
    // is refused for its place and not for a missing file.
    put("elsewhere.pdf");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = "case" + std::to_string(n++);
        // Each case has a folder of its own, but app is shared, so the checks on current_pdf and
        // workspace_folder also show that a new open replaces what the case before had set.
        const auto folder = tmp / name;
        for (const auto& [rel, age] : c.pdfs) put(name + "/" + rel, age);
        std::optional<fs::path> preferred;
        if (c.preferred) preferred = state::absolutize_path(folder / *c.preferred);
        const json payload = files::open_folder_payload(*app, folder, preferred).value();
        EXPECT_EQ(payload["path"], (folder / c.chosen).string());
        EXPECT_EQ(payload["folderPath"], folder.string());
        EXPECT_EQ(payload["folderName"], folder.filename().string());
        EXPECT_EQ(payload["pdfs"].size(), c.pdfs.size());
        // The payload carries the PDF list twice, at the top level and inside workspaceFolder, and
        // the two must agree.
        EXPECT_EQ(payload["workspaceFolder"]["pdfs"], payload["pdfs"]);
        EXPECT_EQ(app->current_pdf.get(), (folder / c.chosen).string());
        EXPECT_EQ(app->workspace_folder.get(), folder);
    }
}

TEST_F(Workspace, tex_only_folder_opens_without_pdf_and_clears_current_pdf) {
    put("t/draft.tex");
    // Without a PDF set beforehand, the last check would pass even if opening the folder left
    // current_pdf alone.
    app->current_pdf.set("/somewhere/else.pdf");
    const auto payload = open_folder(tmp / "t");
    // path is present and null, whereas name, size and mtime are absent altogether. A reader of
    // the payload has to handle both forms.
    EXPECT_TRUE(payload["path"].is_null());
    EXPECT_FALSE(payload.contains("name") || payload.contains("size") || payload.contains("mtime"));
    EXPECT_EQ(payload["annotations"], json::array());
    EXPECT_EQ(payload["cancelled"], false);
    EXPECT_EQ(payload["workspaceFolder"]["texFiles"].size(), 1u);
    EXPECT_EQ(payload["workspaceTexFiles"][0]["relPath"], "draft.tex");
    EXPECT_FALSE(app->current_pdf.get().has_value());
}

TEST_F(Workspace, opening_a_folder_puts_it_first_in_search_roots) {
    json roots = json::array();
    for (int i = 0; i < 10; ++i) {
        const auto dir = tmp / ("old" + std::to_string(i));
        if (i != 3) fs::create_directories(dir);  // old3 no longer exists
        roots.push_back(dir.string());
    }
    fs::create_directories(tmp / "w");
    // The folder about to be opened is already a root, in sixth place, so opening it must move it
    // to the front and not list it twice.
    roots[5] = (tmp / "w").string();
    // Written by hand after app was created, with a key that opening a folder has no use for. The
    // open must build on what the file holds now, or keep would be lost.
    ASSERT_TRUE(state::write_json_atomic(tmp / "data/state.json", {{"search_roots", roots}, {"keep", 1}}).ok());
    open_folder(tmp / "w");
    const auto s = state::load_state(app->data_dir);
    json expected = {(tmp / "w").string()};
    // 3 is missing because that folder does not exist, 5 because its place was taken by w, which
    // now leads. The others keep their order.
    for (int i : {0, 1, 2, 4, 6, 7, 8, 9}) expected.push_back((tmp / ("old" + std::to_string(i))).string());
    EXPECT_EQ(s["search_roots"], expected);
    EXPECT_EQ(s["last_workspace_folder"], (tmp / "w").string());
    EXPECT_EQ(s["keep"], 1);
}

TEST_F(Workspace, restart_restores_the_last_folder_with_its_last_pdf) {
    // The newer of the two, so it is what the folder opens by default. Getting notes.pdf after the
    // restart therefore shows that the last PDF was remembered.
    put("proj/a.pdf", 500);
    const auto notes = put("proj/notes.pdf", 900);
    open_folder(tmp / "proj");
    call("open_pdf", {{"path", notes.string()}});

    // A second AppState on the same data folder stands for a restart: it knows only what the first
    // one wrote to disk.
    auto restarted = state::AppState::create(tmp / "data", std::nullopt);
    auto p = files::initial_payload(*restarted);
    EXPECT_EQ(p["workspaceFolder"]["path"], (tmp / "proj").string());
    EXPECT_EQ(p["path"], notes.string());
    EXPECT_EQ(p["pdfs"].size(), 2u);
    EXPECT_EQ(restarted->workspace_folder.get(), tmp / "proj");

    // A folder without PDF does not bring the last PDF, which lies elsewhere.
    put("texonly/draft.tex");
    dispatch_tool_call(restarted, "open_local_folder", {{"folderPath", (tmp / "texonly").string()}});
    p = files::initial_payload(*state::AppState::create(tmp / "data", std::nullopt));
    EXPECT_EQ(p["workspaceFolder"]["path"], (tmp / "texonly").string());
    EXPECT_EQ(p["workspaceFolder"]["texFiles"].size(), 1u);
    EXPECT_TRUE(p["path"].is_null());
}

TEST_F(Workspace, close_forgets_the_folder_for_the_next_start) {
    const auto a = put("proj/a.pdf");
    open_folder(tmp / "proj");
    // An argument the tool does not use must not make the call fail.
    const auto closed = call("close_local_folder", {{"ignored", true}});
    EXPECT_EQ(closed, (json{{"structuredContent", {{"closed", true}}}}));
    EXPECT_FALSE(app->workspace_folder.get().has_value());
    EXPECT_FALSE(app->current_pdf.get().has_value());
    const auto s = state::load_state(app->data_dir);
    // The folder key is removed while last_pdf stays as null, and the list of recent PDFs survives
    // the close.
    EXPECT_FALSE(s.contains("last_workspace_folder"));
    EXPECT_TRUE(s["last_pdf"].is_null());
    EXPECT_EQ(s["recent_pdfs"], json::array({a.string()}));

    // The next start shows what open_pdf opens without a path: the newest PDF found.
    const auto p = files::initial_payload(*state::AppState::create(tmp / "data", std::nullopt));
    EXPECT_FALSE(p.contains("workspaceFolder"));
    EXPECT_EQ(p["path"], a.string());
    EXPECT_TRUE(p.contains("editorPrefs"));
}

TEST_F(Workspace, start_target_wins_over_the_last_folder) {
    put("proj/a.pdf");
    const auto b = put("single/b.pdf");
    open_folder(tmp / "proj");
    // The second argument of create is the start target. A folder is opened as the workspace; a
    // PDF is opened alone, without bringing back proj as the workspace folder.
    auto with_folder = state::AppState::create(tmp / "data", tmp / "single");
    EXPECT_EQ(files::initial_payload(*with_folder)["folderPath"], (tmp / "single").string());
    auto with_file = state::AppState::create(tmp / "data", b);
    const auto p = files::initial_payload(*with_file);
    EXPECT_EQ(p["path"], b.string());
    EXPECT_FALSE(p.contains("workspaceFolder"));
    put("notes.md");
    auto with_other = state::AppState::create(tmp / "data", tmp / "notes.md");
    // A file of another type gives a payload with an error text. It neither throws nor falls back
    // to the last folder.
    EXPECT_EQ(files::initial_payload(*with_other)["error"], "Unsupported file type: .md");
}

TEST_F(Workspace, refresh_scans_without_changing_anything) {
    put("w/a.pdf");
    put("w/main.tex");
    // The blanks around the path must be trimmed, or no such folder would be found.
    const auto answer = call("refresh_workspace_folder", {{"path", "  " + (tmp / "w").string() + " "}});
    const auto s = answer.at("structuredContent");
    EXPECT_FALSE(answer.contains("isError"));
    EXPECT_EQ(s["folderPath"], (tmp / "w").string());
    EXPECT_EQ(s["folderName"], "w");
    EXPECT_EQ(s["pdfs"].size(), 1u);
    EXPECT_EQ(s["workspaceTexFiles"].size(), 1u);
    EXPECT_FALSE(app->workspace_folder.get().has_value());
    // The data folder was new, so a missing state.json shows that neither creating app nor the
    // refresh has saved anything.
    EXPECT_FALSE(fs::exists(tmp / "data/state.json"));

    // Without a path the open folder is scanned.
    app->workspace_folder.set(tmp / "w");
    EXPECT_EQ(call("refresh_workspace_folder", json::object())["structuredContent"]["folderPath"], (tmp / "w").string());
}

TEST_F(Workspace, refresh_without_a_folder_answers_an_error_object) {
    put("w/file.tex");
    const json no_folder = {{"structuredContent", {{"error", "No workspace folder opened."}}}};
    EXPECT_EQ(call("refresh_workspace_folder", json::object()), no_folder);
    EXPECT_EQ(call("refresh_workspace_folder", {{"path", (tmp / "w/file.tex").string()}}), no_folder);
    // The text before the null byte names a real folder. Handed on as a C string the path would
    // end there and w would be scanned, so the whole path has to be refused. The byte is added as
    // a std::string because a literal would stop at it.
    EXPECT_EQ(call("refresh_workspace_folder", {{"path", (tmp / "w").string() + std::string(1, '\0') + "x"}}), no_folder);
}

TEST(WorkspaceEndToEnd, folder_dialog_counts_as_dismissed_without_a_display) {
    TempDir tmp;
    // Without folderPath the tool asks through a dialog. Where none can be shown the call must
    // still return, with the same answer as a dismissed dialog, and the next call with a path must
    // work.
    EXPECT_EQ(test_support::mcp_call(tmp / "data", "open_local_folder", json::object()),
              (json{{"structuredContent", {{"cancelled", true}}}}));
    test_support::write_file(tmp / "proj/a.pdf", test_support::minimal_pdf());
    const auto opened = test_support::mcp_call(tmp / "data", "open_local_folder", {{"folderPath", (tmp / "proj").string()}});
    EXPECT_EQ(opened["structuredContent"]["path"], (tmp / "proj/a.pdf").string());
}

}  // namespace
