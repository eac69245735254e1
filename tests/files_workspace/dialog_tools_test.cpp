// The file and folder dialog tools with a fake dialog implementation.

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace dialogs = platform::dialogs;

// Holds an app state and a fake dialog installed for the length of one test. Tests queue the
// user's choice with push_answer, and a dialog without a queued answer counts as cancelled. The
// requests recorded by the fake show which titles, filters and start folders the tools asked for.
class DialogTools : public ::testing::Test {
protected:
    TempDir tmp;
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);
    std::shared_ptr<dialogs::FakeDialogs> fake = std::make_shared<dialogs::FakeDialogs>();
    dialogs::ScopedDialogs installed{fake};

    // Creates a real small PDF at the relative path and returns its full path, so the tools have a
    // file they can open.
    fs::path pdf(const std::string& rel) {
        test_support::write_file(tmp / rel, test_support::minimal_pdf());
        return tmp / rel;
    }
    json call(const std::string& tool, const json& args) { return dispatch_tool_call(app, tool, args); }
    // The workspace lives in memory and in state.json, and both are set so that a test can tell
    // whether a tool cleared both.
    void set_workspace(const fs::path& folder) {
        app->workspace_folder.set(folder);
        ASSERT_TRUE(state::write_json_atomic(tmp / "data/state.json", {{"last_workspace_folder", folder.string()}}).ok());
    }
    // Reads the state from disk instead of asking app, so it sees what a later start would find.
    bool workspace_remembered() { return state::load_state(app->data_dir).contains("last_workspace_folder"); }
};

TEST_F(DialogTools, pick_keeps_the_workspace_only_for_picks_inside_it) {
    struct Case {
        const char* name;
        std::string workspace;  // relative to tmp, "" for none
        std::string pick;
        json keep_arg;
        bool kept;
    };
    // The sibling row guards against comparing plain text: the path of Project2 begins with the
    // letters of Proj but is not inside it. A null keepWorkspace acts like none given, true keeps
    // the workspace even for an outside pick, and the string "yes" is not a boolean and so has no
    // effect.
    const std::vector<Case> cases = {
        {"inside", "Proj", "Proj/sub/a.pdf", nullptr, true},
        {"workspace given with trailing slash", "Proj/", "Proj/sub/a.pdf", nullptr, true},
        {"sibling sharing the prefix", "Proj", "Project2/a.pdf", nullptr, false},
        {"outside but asked to keep", "Proj", "Project2/a.pdf", true, true},
        {"keep must be a boolean", "Proj", "Project2/a.pdf", "yes", false},
        {"no workspace open", "", "Project2/a.pdf", nullptr, false},
    };
    pdf("Proj/sub/a.pdf");
    pdf("Project2/a.pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.workspace.empty()) {
            // Nothing is open in memory, but an old folder is still on disk. The pick must remove
            // that entry too, or it would outlive the workspace.
            app->workspace_folder.set(std::nullopt);
            ASSERT_TRUE(state::write_json_atomic(tmp / "data/state.json", {{"last_workspace_folder", "/x"}}).ok());
        } else {
            set_workspace(tmp.path().string() + "/" + c.workspace);
        }
        fake->push_answer(tmp / c.pick);
        const auto answer = call("pick_local_file", {{"keepWorkspace", c.keep_arg}});
        ASSERT_FALSE(answer.value("isError", false)) << answer;
        const auto& s = answer["structuredContent"];
        EXPECT_EQ(s["path"], (tmp / c.pick).string());
        // The key is present only when the workspace was kept; otherwise it is left out, not set
        // to false.
        EXPECT_EQ(s.contains("keepWorkspace"), c.kept);
        if (c.kept) {
            EXPECT_EQ(s["keepWorkspace"], true);
        }
        // Memory and disk have to agree after each pick. Each round sets both again, since an
        // earlier one may have cleared them.
        EXPECT_EQ(app->workspace_folder.get().has_value(), c.kept);
        EXPECT_EQ(workspace_remembered(), c.kept);
    }
}

TEST_F(DialogTools, pick_shows_the_pdf_and_latex_filter_in_the_open_pdfs_folder) {
    const auto a = pdf("docs/a.pdf");
    app->current_pdf.set(a.string());
    // With no answer queued, this only records the request, whose start folder is checked below.
    EXPECT_EQ(call("pick_local_file", json::object()), (json{{"structuredContent", {{"cancelled", true}}}}));

    // This PDF's folder does not exist, so the second dialog gets no start folder at all.
    app->current_pdf.set((tmp / "deleted/b.pdf").string());
    call("pick_local_file", json::object());
    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::OpenFile);
    EXPECT_EQ(shown[0].request.title, "Open PDF or LaTeX File \u2014 Vorlith");
    ASSERT_EQ(shown[0].request.filters.size(), 1u);
    EXPECT_EQ(shown[0].request.filters[0].name, "PDF & LaTeX Files");
    EXPECT_EQ(shown[0].request.filters[0].extensions, (std::vector<std::string>{"pdf", "tex"}));
    EXPECT_EQ(shown[0].request.start_dir, tmp / "docs");
    EXPECT_FALSE(shown[1].request.start_dir.has_value());
}

TEST_F(DialogTools, failed_pick_leaves_the_workspace_alone) {
    test_support::write_file(tmp / "notes.md", "x");
    // The picked file lies outside ws, so a successful pick would have closed the workspace. The
    // unsupported type has to be noticed before that happens.
    set_workspace(tmp / "ws");
    fake->push_answer(tmp / "notes.md");
    const auto answer = call("pick_local_file", json::object());
    EXPECT_TRUE(answer.value("isError", false));
    EXPECT_EQ(answer["structuredContent"]["error"], "Unsupported file type: .md");
    EXPECT_TRUE(app->workspace_folder.get().has_value());
    EXPECT_TRUE(workspace_remembered());
}

TEST_F(DialogTools, pick_local_folder_reports_the_choice_only) {
    fs::create_directories(tmp / "chosen");
    fake->push_answer(tmp / "chosen");
    EXPECT_EQ(call("pick_local_folder", {{"title", "Select Extra Reference Folder for AI \u2014 Vorlith"}}),
              (json{{"structuredContent", {{"cancelled", false}, {"folderPath", (tmp / "chosen").string()}}}}));
    // A title that is not a string is ignored in favour of the default one, rather than being an
    // error.
    EXPECT_EQ(call("pick_local_folder", {{"title", 5}}), (json{{"structuredContent", {{"cancelled", true}}}}));
    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::ChooseFolder);
    EXPECT_EQ(shown[0].request.title, "Select Extra Reference Folder for AI \u2014 Vorlith");
    EXPECT_EQ(shown[1].request.title, "Choose Workspace Folder \u2014 Vorlith");
    // Choosing a folder here only reports it; the workspace stays unset.
    EXPECT_FALSE(app->workspace_folder.get().has_value());
}

TEST_F(DialogTools, open_local_folder_by_name_or_dialog) {
    pdf("ws/a.pdf");
    test_support::write_file(tmp / "file.txt", "x");
    // A named file or missing folder.
    for (const std::string& named : {(tmp / "file.txt").string(), (tmp / "missing").string(),
                                     "file://" + tmp.path().string() + "/ws%00"}) {
        // The blanks in front are trimmed, and the message repeats the rest as it was given, with
        // URLs left undecoded. The folder ws exists, so it is the encoded zero byte in the third
        // name that makes it fail.
        EXPECT_EQ(call("open_local_folder", {{"folderPath", "  " + named}}),
                  (json{{"structuredContent", {{"cancelled", false}, {"error", "Folder not found: " + named}}}}));
    }
    // A name that is not blank is never replaced by a dialog, even when it leads nowhere.
    EXPECT_TRUE(fake->shown().empty());

    // Blank: the dialog, started in the open workspace folder.
    app->workspace_folder.set(tmp / "ws");
    EXPECT_EQ(call("open_local_folder", {{"folderPath", "   "}}), (json{{"structuredContent", {{"cancelled", true}}}}));
    fake->push_answer(tmp / "ws");
    const auto opened = call("open_local_folder", json::object())["structuredContent"];
    EXPECT_EQ(opened["folderPath"], (tmp / "ws").string());
    // Opening a folder also opens a document from it, here its only PDF.
    EXPECT_EQ(opened["path"], (tmp / "ws/a.pdf").string());
    // A file URL names the folder too.
    EXPECT_EQ(call("open_local_folder", {{"folderPath", "file://" + tmp.path().string() + "/w%73"}})["structuredContent"]["folderPath"],
              (tmp / "ws").string());

    const auto shown = fake->shown();
    // Two dialogs, one for the blank path and one for the missing argument. The URL call showed
    // none: %73 decodes to "s", so it names ws directly.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.title, "Open Workspace Folder \u2014 Vorlith");
    EXPECT_EQ(shown[0].request.start_dir, tmp / "ws");
    EXPECT_TRUE(shown[0].request.filters.empty());

    // A workspace folder that vanished gives no start folder, not the PDF's.
    app->workspace_folder.set(tmp / "gone");
    app->current_pdf.set((tmp / "ws/a.pdf").string());
    call("open_local_folder", json::object());
    EXPECT_FALSE(fake->shown().back().request.start_dir.has_value());
    // With no workspace set at all, the folder of the open PDF becomes the starting point.
    app->workspace_folder.set(std::nullopt);
    call("open_local_folder", json::object());
    EXPECT_EQ(fake->shown().back().request.start_dir, tmp / "ws");
}

}  // namespace
