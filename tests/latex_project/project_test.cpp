// Project folder, main-file choice, the file list and relative-path checks.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "latex_project/fixture.h"

namespace latex_test {
namespace {

// Checks how a path is turned into a project folder and a main .tex file, how the project's text
// files are listed, and how a relative path from a caller is cleaned or refused. The main-file
// tests build their own folders, while the rest use the shared fixture and mostly call the latex
// functions directly. The last part deals with symbolic links: a path must not lead outside the
// project, neither through a link that is already there nor through one swapped in during a call.
// Those tests also look at the outside folder, since an error reply alone would not prove that
// nothing was written.
const std::string kDoc = "\\documentclass{article}\n\\begin{document}x\\end{document}\n";

// Repeats a whole string, which std::string(n, c) cannot do for a character of more than one byte.
// Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One folder layout and the main file it should lead to. The folder has its own name here because
// that name can serve as the stem to match.
struct MainCase {
    const char* name;
    std::string folder;  // the project folder's own name
    std::vector<std::pair<std::string, std::string>> files;
    std::string input;   // relative to the folder; "" names the folder itself
    // Relative to the folder; empty means that no main file may be found.
    std::string expected_main;
};

TEST(ProjectMainFile, picks_main_file_by_stem_name_and_documentclass) {
    // The cases follow the order of the rules: a matching stem, then the name main, then
    // \documentclass, then the smallest path, with top-level files taken before deeper ones. The
    // window cases differ in units: after 4000 one-byte characters \documentclass starts just
    // outside, so a.tex wins by path, while 3000 two-byte characters are 6000 bytes but still
    // leave it inside, so b.tex wins. The build folder is searched, unlike node_modules, .git and
    // dist.
    const std::vector<MainCase> cases = {
        {"input stem beats main", "p", {{"main.tex", ""}, {"paper.tex", ""}, {"paper.pdf", "%PDF"}}, "paper.pdf",
         "paper.tex"},
        {"stem compared ignoring case", "p", {{"main.tex", ""}, {"Paper.TEX", ""}}, "paper.pdf", "Paper.TEX"},
        {"folder name is the stem", "thesis", {{"main.tex", ""}, {"thesis.tex", ""}}, "", "thesis.tex"},
        {"folder stem drops its last dot part", "paper.v2", {{"main.tex", ""}, {"paper.tex", ""}}, "", "paper.tex"},
        {"only subfolders: whole pool, main by name", "p", {{"chapters/intro.tex", kDoc}, {"src/Main.tex", ""}}, "",
         "src/Main.tex"},
        {"top level wins over deeper main", "p", {{"notes.tex", ""}, {"src/main.tex", kDoc}}, "", "notes.tex"},
        {"documentclass decides", "p", {{"a.tex", "x"}, {"b.tex", kDoc}}, "", "b.tex"},
        {"no documentclass: smallest path", "p", {{"b.tex", "x"}, {"a.tex", "y"}}, "", "a.tex"},
        {"documentclass past 4000 characters does not count", "p",
         {{"a.tex", "x"}, {"b.tex", repeat("x", 4000) + kDoc}}, "", "a.tex"},
        {"the window counts characters, not bytes", "p",
         {{"a.tex", "x"}, {"b.tex", repeat("\xC3\xA9", 3000) + kDoc}}, "", "b.tex"},
        {"a file that is not UTF-8 is passed over", "p", {{"z.tex", "\xFF" + kDoc}, {"y.tex", "x"}}, "", "y.tex"},
        {"skipped folders hold no candidates", "p",
         {{"node_modules/m.tex", kDoc}, {".git/g.tex", kDoc}, {"dist/d.tex", kDoc}, {"build/out.tex", ""}}, "",
         "build/out.tex"},
        {"no tex at all", "p", {{"refs.bib", ""}, {"notes.md", ""}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so files of an earlier case cannot become candidates.
        test_support::TempDir tmp;
        const fs::path dir = tmp / c.folder;
        fs::create_directories(dir);
        for (const auto& [rel, text] : c.files) test_support::write_file(dir / rel, text);
        // The input file need not exist: paper.pdf is created in the first case but not in the
        // second, and its stem counts in both.
        const auto project = latex::find_project_main_tex(c.input.empty() ? dir : dir / c.input);
        EXPECT_EQ(project.project_dir, dir);
        if (c.expected_main.empty()) {
            EXPECT_FALSE(project.main_tex.has_value());
        } else {
            // Must be an ASSERT, because the next line dereferences the optional. A failure ends
            // the whole test, so the later cases do not run.
            ASSERT_TRUE(project.main_tex.has_value());
            EXPECT_EQ(*project.main_tex, dir / c.expected_main);
        }
    }
}

TEST(ProjectMainFile, missing_path_gives_its_parent_and_no_main) {
    test_support::TempDir tmp;
    // Neither x nor x/y exists, so the parent is taken from the path text alone.
    const auto project = latex::find_project_main_tex(tmp / "x/y/z.tex");
    EXPECT_EQ(project.project_dir, tmp / "x/y");
    EXPECT_FALSE(project.main_tex.has_value());
}

// A PDF not yet built, named through a linked folder: the candidates are
// canonical, so "directly in the project folder" must be judged against the
// folder's canonical form too.
TEST(ProjectMainFile, linked_folder_of_a_missing_pdf_keeps_the_top_level_pool) {
    test_support::TempDir tmp;
    // Canonical from the start, so the expected path still matches when the temp folder itself is
    // reached through a link.
    const fs::path real = fs::canonical(tmp.path()) / "real";
    test_support::write_file(real / "thesis.tex", "x");
    // This file is the trap. If thesis.tex were not seen as top level, the whole pool would be
    // used, and chapters/a.tex would win as the smallest path, since neither file has a
    // \documentclass and the stem "draft" matches none.
    test_support::write_file(real / "chapters" / "a.tex", "y");
    fs::create_directory_symlink(real, tmp / "link");
    const auto project = latex::find_project_main_tex(tmp / "link" / "draft.pdf");
    ASSERT_TRUE(project.main_tex.has_value());
    EXPECT_EQ(*project.main_tex, real / "thesis.tex");
}

// Hidden and dist folders are skipped below the root, but the rule must not apply to the root, or
// a project kept in such a place would look empty.
TEST(ProjectMainFile, hidden_or_dist_root_is_still_walked) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / ".hidden/dist/paper.tex", kDoc);
    const auto project = latex::find_project_main_tex(tmp / ".hidden/dist");
    ASSERT_TRUE(project.main_tex.has_value());
    EXPECT_EQ(*project.main_tex, tmp / ".hidden/dist/paper.tex");
}

using ProjectFiles = ProjectFixture;

TEST_F(ProjectFiles, lists_text_files_main_first_then_tex_then_by_lowercased_path) {
    // The mix covers what the list leaves out: other file types and the contents of node_modules
    // and .git. Files under build stay in.
    files({{"main.tex", kDoc},
           {"Appendix.tex", ""},
           {"refs.bib", ""},
           {"b.sty", ""},
           {"chapters/a.tex", ""},
           {"README.TXT", ""},
           {"build/y.tex", ""},
           {"figure.png", ""},
           {"main.aux", ""},
           {"main.pdf", ""},
           {"node_modules/x.tex", ""},
           {".git/h.md", ""}});
    // A link to a file that is already listed must not add a second entry.
    fs::create_symlink(project / "main.tex", project / "alias.tex");

    const json list = latex::list_project_text_files(project);
    std::vector<std::string> order;
    for (const auto& f : list["files"]) order.push_back(f["relPath"]);
    // After the main file come the other .tex files, then the rest. Sorting by the raw bytes would
    // put README.TXT before b.sty, because capitals come first; lowercased, it falls between b.sty
    // and refs.bib.
    const std::vector<std::string> expected = {"main.tex",  "Appendix.tex", "build/y.tex", "chapters/a.tex",
                                               "b.sty",     "README.TXT",   "refs.bib"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(list["mainTex"], "main.tex");
    EXPECT_EQ(list["hasTex"], true);
    EXPECT_EQ(list["projectRootName"], "paper");
    EXPECT_EQ(list["projectRoot"], project.string());
    EXPECT_EQ(list["files"][0]["isMain"], true);
    EXPECT_EQ(list["files"][1]["isMain"], false);
    // The extension is lowercased while the name keeps its spelling.
    EXPECT_EQ(list["files"][5]["ext"], ".txt");
    EXPECT_EQ(list["files"][5]["name"], "README.TXT");
    EXPECT_EQ(list["files"][0]["size"], kDoc.size());
    // One billion seconds after the Unix epoch falls in 2001, so a zero or a time counted from a
    // much later epoch would fail here.
    EXPECT_GT(list["files"][0]["mtime"].get<double>(), 1e9);
}

TEST_F(ProjectFiles, file_above_five_mebibytes_is_unlisted_but_can_be_main) {
    // The limit is inclusive: 5242880 bytes are still listed, and one byte more is not.
    files({{"big.tex", std::string(5 * 1024 * 1024 + 1, '%')}, {"edge.bib", std::string(5 * 1024 * 1024, '%')}});
    const json list = latex::list_project_text_files(project);
    ASSERT_EQ(list["files"].size(), 1u);
    EXPECT_EQ(list["files"][0]["relPath"], "edge.bib");
    // The main file is chosen without regard to the size limit, while hasTex speaks of the listed
    // files, so the two can differ.
    EXPECT_EQ(list["mainTex"], "big.tex");
    EXPECT_EQ(list["hasTex"], false);
}

TEST_F(ProjectFiles, empty_project_has_no_main) {
    // The fixture names this folder but does not create it; in other tests that happens when files
    // are written.
    fs::create_directories(project);
    const json list = latex::list_project_text_files(project);
    EXPECT_TRUE(list["files"].empty());
    EXPECT_TRUE(list["mainTex"].is_null());
    EXPECT_EQ(list["hasTex"], false);
}

// One input for resolve_rel_path with its outcome; ok tells which of the two meanings expected
// has.
struct RelCase {
    std::string input;
    bool allow_missing;
    std::string expected;  // the cleaned relPath, or the error message
    bool ok;
};

TEST_F(ProjectFiles, resolve_rel_path_cleans_and_refuses_in_order) {
    files({{"main.tex", kDoc}, {"chapters/intro.tex", ""}, {"figure.png", ""}, {"Makefile", ""}, {"dir/x.md", ""}});
    // The rows pin the order of the checks. Trimming and dropping leading slashes come first, so
    // "/" counts as missing and "/.." becomes "..", which is invalid. Segments are judged before
    // the type: "../../etc/passwd" has no extension but is reported as invalid. The type comes
    // before existence, so the existing Makefile and the folder chapters are refused for their
    // type. Backslashes turn into slashes, and MAIN.TEX passes with its capitals kept.
    const std::vector<RelCase> cases = {
        {"", false, "Missing relPath.", false},
        {"/", false, "Missing relPath.", false},
        {".", false, "Missing relPath.", false},
        {"   ", false, "Missing relPath.", false},
        {"../x.tex", false, "Invalid relative path.", false},
        {"a/./b.tex", false, "Invalid relative path.", false},
        {"a//b.tex", false, "Invalid relative path.", false},
        {"dir/", false, "Invalid relative path.", false},
        {"./main.tex", false, "Invalid relative path.", false},
        {"/..", false, "Invalid relative path.", false},
        {"../../etc/passwd", true, "Invalid relative path.", false},
        {"figure.png", false, "Unsupported file type: .png", false},
        {"Makefile", false, "Unsupported file type: ", false},
        {"new.tex", false, "File not found: new.tex", false},
        {"chapters", false, "Unsupported file type: ", false},
        {"new.tex", true, "new.tex", true},
        {"new/deep/x.tex", true, "new/deep/x.tex", true},
        {"chapters\\intro.tex", false, "chapters/intro.tex", true},
        {"  //main.tex \t", false, "main.tex", true},
        {"MAIN.TEX", true, "MAIN.TEX", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = latex::resolve_rel_path(project, c.input, latex::PROJECT_TEXT_EXTENSIONS, c.allow_missing);
        // The failure text reads the value or the message depending on ok, since one of them is
        // meaningful at a time.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->rel_path : r.message());
        if (c.ok) {
            EXPECT_EQ(r->rel_path, c.expected);
            EXPECT_EQ(r->root, project);
            EXPECT_EQ(r->target, project / c.expected);
        } else {
            EXPECT_EQ(r.message(), c.expected);
        }
    }
}

TEST_F(ProjectFiles, rejects_paths_that_leave_the_project_through_links) {
    files({{"main.tex", kDoc}});
    test_support::write_file(tmp / "outside/secret.tex", "secret");
    fs::create_symlink(tmp / "outside/secret.tex", project / "ext.tex");
    fs::create_symlink(tmp / "outside", project / "out");
    fs::create_symlink(project / "main.tex", project / "alias.tex");

    struct Case {
        std::string rel;
        bool allow_missing;
    };
    // Both kinds of link are covered, to a file and to a folder. In the last two rows the target
    // does not exist yet, so the refusal has to come from the link "out" further up the path; a
    // check limited to existing files would let a new file be created outside.
    for (const Case& c : std::vector<Case>{{"ext.tex", false},
                                           {"out/secret.tex", false},
                                           {"out/new.tex", true},
                                           {"out/deeper/still/new.tex", true}}) {
        SCOPED_TRACE(c.rel);
        auto r = latex::resolve_rel_path(project, c.rel, latex::PROJECT_TEXT_EXTENSIONS, c.allow_missing);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "Path escapes project directory.");
    }
    // A link that stays inside resolves to its target, judged by the target.
    auto inside = latex::resolve_rel_path(project, "alias.tex", latex::PROJECT_TEXT_EXTENSIONS, false);
    ASSERT_TRUE(inside.ok()) << inside.message();
    EXPECT_EQ(inside->rel_path, "main.tex");
}

TEST_F(ProjectFiles, write_through_linked_folder_lands_nowhere) {
    files({{"main.tex", kDoc}});
    fs::create_directories(tmp / "outside");
    fs::create_symlink(tmp / "outside", project / "out");
    const json r = call("write_tex_file", {{"path", project_text()}, {"relPath", "out/sub/evil.tex"}, {"content", "x"}, {"createNew", true}});
    EXPECT_EQ(error_of(r), "Path escapes project directory.");
    // The error alone is not enough: createNew also makes missing folders, and creating "sub"
    // before the refusal would already change the outside folder.
    EXPECT_FALSE(fs::exists(tmp / "outside/sub"));
}

// Another process swaps the project's folder "sub" for a link to a folder
// outside and back, over and over, while reads and writes name files in
// it: the name check may pass on the folder, the open must still never
// land on the other side.
TEST_F(ProjectFiles, a_folder_swapped_for_a_link_never_leads_a_read_or_write_outside) {
    files({{"main.tex", kDoc}, {"sub/a.tex", "inside"}});
    const auto outside = tmp / "outside";
    test_support::write_file(outside / "a.tex", "secret");
    std::atomic<bool> stop{false};
    // The error_code overloads keep a failed step from throwing, since an exception that leaves a
    // thread function ends the process. A step can fail while the main thread works in the same
    // folder, and the loop simply goes on. The yield gives the other thread a chance to run while
    // the link is in place.
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop) {
            fs::rename(project / "sub", project / "sub.real", ec);
            fs::create_directory_symlink(outside, project / "sub", ec);
            std::this_thread::yield();
            fs::remove(project / "sub", ec);
            fs::rename(project / "sub.real", project / "sub", ec);
        }
    });
    const std::string png = "iVBORw0KGgo=";
    // Counted here and checked after the join. An ASSERT inside the loop would return early and
    // destroy a thread that is still joinable, which calls std::terminate.
    int leaked_reads = 0;
    // Both ways of opening files go through the same race, 400 rounds each.
    for (const bool openat2 : {true, false}) {
        state::detail::use_openat2(openat2);
        for (int i = 0; i < 400; ++i) {
            // The suffix keeps the names of the two passes apart, so the second pass creates new
            // files instead of meeting those of the first.
            const auto n = std::to_string(i) + (openat2 ? "a" : "w");
            const json read = call("read_tex_file", {{"path", project_text()}, {"relPath", "sub/a.tex"}});
            // Errors are expected while the folder is being swapped. What counts as a leak is a
            // successful read that returns the outside file's text.
            if (!read.value("isError", false) && structured_of(read)["content"] == "secret") ++leaked_reads;
            call("write_tex_file", {{"path", project_text()}, {"relPath", "sub/t" + n + ".tex"}, {"content", "x"},
                                    {"createNew", true}});
            // The reply is ignored; a file that landed outside is found by the directory listing
            // at the end.
            call("write_project_asset", {{"path", project_text()}, {"relPath", "sub/f" + n + ".png"}, {"dataB64", png}});
            call("read_project_asset", {{"path", project_text()}, {"relPath", "sub/a.tex"}});
        }
    }
    // The switch is not part of the fixture, so it is put back for tests that run later in the
    // same process.
    state::detail::use_openat2(true);
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked_reads, 0);
    std::vector<std::string> names;
    // Iteration order is unspecified, but with a single name expected no sorting is needed. A
    // stray t or f file from any round makes the comparison fail.
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().native());
    EXPECT_EQ(names, std::vector<std::string>{"a.tex"});
}

TEST_F(ProjectFiles, resolve_project_file_uses_the_project_of_any_path) {
    files({{"main.tex", kDoc}, {"sec/a.tex", ""}});
    // main.pdf does not exist; the project is still found from its parent folder.
    auto r = latex::resolve_project_file(project / "main.pdf", "sec/a.tex", false);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->target, project / "sec/a.tex");
    // Missing files are allowed in this call, so the refusal can come from the type alone.
    auto png = latex::resolve_project_file(project, "x.png", true);
    EXPECT_EQ(png.message(), "Unsupported file type: .png");
}

}  // namespace
}  // namespace latex_test
