/*
 * Checks how a new LaTeX project is made: the name is cleaned into a folder name, a parent folder
 * is taken from the arguments or a dialog, and main.tex is written from a template. The tool tests
 * go through create and a fake dialog, so the list of shown dialogs tells whether the user would
 * have been asked. A finished project becomes the open workspace folder, and an existing main.tex
 * is left as it was.
 */
#include <gtest/gtest.h>

#include "files/projects.h"
#include "dispatch/dispatch.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace dialogs = platform::dialogs;

struct NewProjectTest : ::testing::Test {
    TempDir dir;
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    std::shared_ptr<dialogs::FakeDialogs> fake = std::make_shared<dialogs::FakeDialogs>();
    dialogs::ScopedDialogs scoped{fake};
    fs::path parent = dir / "projects";

    void SetUp() override { fs::create_directories(parent); }
    json create(const json& args) { return dispatch_tool_call(app, "create_tex_project", args); }
};

TEST(ProjectName, cleans_names_for_folders) {
    struct Case {
        std::string in, out;
    };
    // The first row shows the order of steps. Trimming gives "../My: Paper?.", replacing the
    // forbidden characters gives "..-My- Paper-.", and removing the dots at both ends gives "-My-
    // Paper-". Names made only of dots or blanks end up empty.
    const std::vector<Case> cases = {
        {"  ../My: Paper?.  ", "-My- Paper-"},
        {"...", ""},
        {"   ", ""},
        {"a\"b*c<d>e|f\\g", "a-b-c-d-e-f-g"},
        {". Thesis 2024 .", " Thesis 2024 "},  // dots go after the trim, blanks inside stay
    };
    for (const auto& c : cases) EXPECT_EQ(files::clean_project_name(c.in), c.out) << c.in;
}

TEST_F(NewProjectTest, creates_folder_with_template_and_opens_it) {
    const auto r = create({{"projectName", "Notes_on R&D"}, {"template", "notes"}, {"folderPath", parent.string()}});
    const auto folder = parent / "Notes_on R&D";
    ASSERT_TRUE(r.contains("structuredContent")) << r.dump();
    // A success carries structuredContent alone, with no text part.
    EXPECT_FALSE(r.contains("content"));
    EXPECT_EQ(r["structuredContent"]["folderPath"], folder.string()) << r.dump();
    const auto text = test_support::read_file(folder / "main.tex");
    EXPECT_EQ(text, files::project_template_text("notes", "Notes_on R&D"));
    EXPECT_NE(text.find("\\title{Notes_on R&D}\n"), std::string::npos);
    EXPECT_NE(text.find("\\newtheorem{lemma}[theorem]{Lemma}\n"), std::string::npos);
    // The given folder exists, so it is used without asking.
    EXPECT_TRUE(fake->shown().empty());
    EXPECT_EQ(app->workspace_folder.get(), folder);
}

TEST_F(NewProjectTest, unknown_templates_give_the_article) {
    // Template names are matched exactly: "Beamer" with a capital is unknown and gives the
    // article.
    for (const std::string t : {"Beamer", "report", ""}) {
        const auto name = "p" + std::to_string(t.size());
        create({{"projectName", name}, {"template", t}, {"folderPath", parent.string()}});
        EXPECT_EQ(test_support::read_file(parent / name / "main.tex"), files::project_template_text("article", name)) << t;
    }
    const auto beamer = files::project_template_text("beamer", "Talk");
    // A search from the end that may only match at position 0 is a test for a prefix.
    EXPECT_EQ(beamer.rfind("\\documentclass{beamer}\n", 0), 0u);
    EXPECT_EQ(beamer.back(), '\n');
}

TEST_F(NewProjectTest, keeps_an_existing_main_tex) {
    test_support::write_file(parent / "Old" / "main.tex", "mine\n");
    // An existing folder is no error: the answer names it as for a new project, and only the
    // writing of the template is left out.
    const auto r = create({{"projectName", "Old"}, {"folderPath", parent.string()}});
    EXPECT_EQ(test_support::read_file(parent / "Old" / "main.tex"), "mine\n");
    EXPECT_EQ(r["structuredContent"]["folderPath"], (parent / "Old").string());
}

TEST_F(NewProjectTest, empty_name_fails_before_any_dialog) {
    for (const std::string name : {"...", "   ", ""}) {
        // There is no folderPath here, which would normally open the dialog. That none is shown
        // proves the name is checked first.
        const auto r = create({{"projectName", name}});
        EXPECT_EQ(r, (json{{"structuredContent", {{"ok", false}, {"error", "Project name cannot be empty."}}}}));
    }
    EXPECT_TRUE(fake->shown().empty());
}

TEST_F(NewProjectTest, asks_for_the_parent_unless_folder_path_is_a_folder) {
    test_support::write_file(dir / "file.txt", "x");
    // The open workspace folder is where the dialog should start.
    app->workspace_folder.set(dir.path());
    // A file and a missing path are both unusable as a parent, so each leads to a dialog instead
    // of an error. With no answer queued, each dialog is cancelled.
    for (const auto& bad : {dir / "file.txt", dir / "missing"}) {
        const auto r = create({{"projectName", "P"}, {"folderPath", bad.string()}});
        EXPECT_EQ(r, (json{{"structuredContent", {{"cancelled", true}}}}));
    }
    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::ChooseFolder);
    EXPECT_EQ(shown[0].request.title, "Choose Parent Folder for New LaTeX Project \u2014 Kestrova");
    EXPECT_EQ(shown[0].request.start_dir, dir.path());

    fake->push_answer(parent);
    const auto r = create({{"projectName", "Picked"}});
    EXPECT_TRUE(fs::is_regular_file(parent / "Picked" / "main.tex")) << r.dump();
}

TEST_F(NewProjectTest, reports_a_folder_that_cannot_be_made) {
    // A regular file already has the project's name, so the folder cannot be created there.
    test_support::write_file(parent / "Taken", "a file in the way");
    const auto r = create({{"projectName", "Taken"}, {"folderPath", parent.string()}});
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(sc["ok"], false);
    // Only the start of the message is fixed here, not the reason after it.
    EXPECT_EQ(sc["error"].get<std::string>().rfind("Cannot create folder: ", 0), 0u) << r.dump();
}

}  // namespace
