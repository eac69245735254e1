/*
 * Checks the import of a shared project into a local folder through the tool dispatcher. The
 * import creates the folder, compares the sent files with those present, backs up the ones that
 * would change, writes the rest, and then opens a PDF. The order matters: a failed backup has to
 * stop the import before a file is overwritten. The tests plant files in the folder first and then
 * compare the answer with what is on disk.
 */
#include <gtest/gtest.h>

#include <functional>

#include "collab/collab.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// The imports name a main file that is never sent, so no compile runs and
// the placeholder PDF stands in.
struct ImportTest : ::testing::Test {
    TempDir dir;
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    // Not created here, so a test can see whether the import makes it.
    fs::path folder = dir / "clone";

    // The folder is forced on each call, but a mainTex given by the test is kept. args is a copy,
    // so the caller's JSON does not change.
    json import(json args) {
        args["folderPath"] = folder.string();
        if (!args.contains("mainTex")) args["mainTex"] = "paper.tex";
        return dispatch_tool_call(app, "init_collab_project_folder", args);
    }
    // Serves both skippedFiles and failedFiles and keeps their order.
    static std::vector<std::string> skipped(const json& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e["relPath"]);
        return out;
    }
};

TEST_F(ImportTest, dry_run_only_creates_the_folder) {
    const auto r = import({{"textFiles", {{"main.tex", "x"}}}, {"dryRun", true}});
    EXPECT_EQ(r["content"][0]["text"], "Checked target folder.");
    EXPECT_EQ(r["structuredContent"]["conflicts"], json::array());
    EXPECT_EQ(r["structuredContent"]["folderPath"], folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // Only the JSON value true asks for a dry run; the string "true" and the number 1 lead to a
    // real import.
    for (const json& not_true : {json("true"), json(1)}) {
        // Removed in each round so that the file found below was written by this round.
        fs::remove_all(folder);
        import({{"textFiles", {{"main.tex", "x"}}}, {"dryRun", not_true}});
        EXPECT_TRUE(fs::is_regular_file(folder / "main.tex")) << not_true.dump();
    }
}

TEST_F(ImportTest, backs_up_changed_files_before_writing) {
    test_support::write_file(folder / "main.tex", "old");
    test_support::write_file(folder / "same.bib", "same");
    // The leading slash is taken as relative to the folder, so /main.tex is the existing main.tex.
    // same.bib arrives with the same content and needs no backup.
    const json files = {{"/main.tex", "new"}, {"same.bib", "same"}};

    const auto dry = import({{"textFiles", files}, {"dryRun", true}});
    // Conflicts are named as they were sent, slash included. The dry run leaves "old" in place for
    // the real import to back up.
    EXPECT_EQ(dry["structuredContent"]["conflicts"], json::array({"/main.tex"}));

    const auto r = import({{"textFiles", files}});
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(sc["backedUpFiles"], 1) << r.dump();
    const fs::path backup = sc["backupDir"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), folder / ".kestrova-backup");
    EXPECT_EQ(backup.filename().string().size(), 15u);  // 20240131-235959
    EXPECT_EQ(test_support::read_file(backup / "main.tex"), "old");
    EXPECT_FALSE(fs::exists(backup / "same.bib"));
    EXPECT_EQ(test_support::read_file(folder / "main.tex"), "new");
    EXPECT_EQ(sc["folderPath"], folder.string());
    EXPECT_EQ(sc["mainTex"], "paper.tex");
}

// The folder name only counts seconds, and these imports can all fall within one, so a name
// already taken must not be used again.
TEST_F(ImportTest, repeated_imports_keep_every_backup) {
    std::vector<fs::path> backups;
    for (const char* text : {"v1", "v2", "v3"}) {
        // The file is changed before each import; with equal content there would be nothing to
        // back up.
        test_support::write_file(folder / "main.tex", std::string("before ") + text);
        const auto r = import({{"textFiles", {{"main.tex", text}}}});
        backups.push_back(r["structuredContent"]["backupDir"].get<std::string>());
    }
    EXPECT_NE(backups[0], backups[1]);
    EXPECT_NE(backups[1], backups[2]);
    EXPECT_EQ(test_support::read_file(backups[0] / "main.tex"), "before v1");
    EXPECT_EQ(test_support::read_file(backups[2] / "main.tex"), "before v3");

    const auto a = collab::make_backup_dir(folder);
    const auto b = collab::make_backup_dir(folder);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
}

// Following a link here would put copies of the user's files outside the project, so even a link
// to a real folder is refused.
TEST_F(ImportTest, refuses_a_backup_folder_that_is_not_a_plain_folder) {
    const auto outside = dir / "outside";
    fs::create_directories(outside);
    test_support::write_file(dir / "plain-file", "x");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"link to a folder outside", [&] { fs::create_directory_symlink(outside, folder / ".kestrova-backup"); }},
        {"link to a file", [&] { fs::create_symlink(dir / "plain-file", folder / ".kestrova-backup"); }},
        {"a file", [&] { test_support::write_file(folder / ".kestrova-backup", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not its target, so outside and plain-file survive
        // from case to case.
        fs::remove_all(folder);
        // This also recreates the folder, which must exist before the link or file is planted in
        // it.
        test_support::write_file(folder / "main.tex", "old");
        c.plant();
        const auto r = import({{"textFiles", {{"main.tex", "new"}}}});
        EXPECT_TRUE(r.value("isError", false)) << r.dump();
        EXPECT_NE(r["structuredContent"]["error"].get<std::string>().find("Could not back up main.tex"), std::string::npos);
        // Nothing was written into the folder outside, nor over the file.
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(test_support::read_file(folder / "main.tex"), "old");
        EXPECT_EQ(test_support::read_file(dir / "plain-file"), "x");
    }
}

TEST_F(ImportTest, reports_entries_it_skipped_or_could_not_write) {
    // A folder with the name of a sent file makes the write fail, which is reported as failed and
    // not as skipped.
    fs::create_directories(folder / "taken.tex");
    const auto r = import({{"textFiles", {{"build.log", "x"}, {"../up.tex", "x"}, {"ok.tex", "ok"}, {"n.tex", 5},
                                          {"taken.tex", "x"}}},
                           {"binaryAssets", json::array({{{"relPath", "bad.png"}, {"dataB64", "!!"}},
                                                         {{"relPath", "figs/g.png"}, {"dataB64", "YWJj"}},
                                                         "junk"})}});
    const auto& sc = r["structuredContent"];
    // Text files come first, in the sorted key order of a JSON object, and then the assets. The
    // bare string "junk" has no relPath and appears in neither list.
    EXPECT_EQ(skipped(sc["skippedFiles"]), (std::vector<std::string>{"../up.tex", "build.log", "n.tex", "bad.png"}));
    EXPECT_EQ(skipped(sc["failedFiles"]), (std::vector<std::string>{"taken.tex"}));
    EXPECT_EQ(sc["backedUpFiles"], 0);
    // No existing file was changed, so no backup folder is named.
    EXPECT_EQ(sc["backupDir"], "");
    EXPECT_EQ(test_support::read_file(folder / "ok.tex"), "ok");
    EXPECT_EQ(test_support::read_file(folder / "figs/g.png"), "abc");
    // This is where ../up.tex would land if the path were followed out of the folder.
    EXPECT_FALSE(fs::exists(dir / "up.tex"));
}

TEST_F(ImportTest, opens_a_placeholder_named_after_the_main_file) {
    const auto r = import({{"textFiles", {{"chapters/intro.tex", "x"}}}, {"mainTex", " chapters/thesis.tex "}});
    // The PDF takes the main file's name but sits at the top of the project, so
    // chapters/thesis.tex gives thesis.pdf and not chapters/thesis.pdf.
    const auto pdf = folder / "thesis.pdf";
    ASSERT_TRUE(fs::is_regular_file(pdf)) << r.dump();
    EXPECT_NE(test_support::read_file(pdf).find("(Cloned Project: clone)"), std::string::npos);
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(sc["compiledNative"], false);
    EXPECT_EQ(sc["mainTex"], "chapters/thesis.tex");
    // The import also changes the app's state: the placeholder becomes the current PDF.
    EXPECT_EQ(app->current_pdf.get(), pdf.string()) << r.dump();

    // An older PDF is opened as it is.
    test_support::write_file(folder / "paper.pdf", test_support::minimal_pdf(2));
    import({{"textFiles", json::object()}});
    EXPECT_EQ(test_support::read_file(folder / "paper.pdf"), test_support::minimal_pdf(2));
}

TEST_F(ImportTest, refuses_a_missing_or_blocked_folder) {
    // Called directly because the import helper would overwrite the blank folderPath.
    auto r = dispatch_tool_call(app, "init_collab_project_folder", {{"folderPath", "  "}});
    EXPECT_EQ(r["structuredContent"]["error"], "Missing folderPath");
    test_support::write_file(folder, "a file");
    // Even a dry run has to create the folder, so a file in its place is an error.
    r = import({{"dryRun", true}});
    EXPECT_TRUE(r.value("isError", false)) << r.dump();
}

}  // namespace
