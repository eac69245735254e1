/*
 * Drives the asset tools through dispatch_tool_call against a temporary project and checks both
 * the JSON answers and the files left on disk. Each test gets its own fixture, with a main.tex and
 * a seven-byte figs/plot.png, so what one test writes or deletes is not seen by the next. The call
 * helper fills in the project path when a case gives none, and error_of turns an answer into plain
 * text so that success compares equal to an empty string.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "files/projects.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

struct AssetsTest : ::testing::Test {
    TempDir dir;
    // Members are built in declaration order, so dir has to exist before the state is created
    // inside it. The data folder lies beside the project, which keeps state files out of the
    // folders the tests list.
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    fs::path project = dir / "proj";

    void SetUp() override {
        test_support::write_file(project / "main.tex", "\\documentclass{article}\n");
        test_support::write_file(project / "figs" / "plot.png", "PNGDATA");
    }
    json call(const std::string& tool, json args) {
        // Only a missing key is filled in. A case that passes an empty path keeps it and so
        // reaches the tool's own path check.
        if (!args.contains("path")) args["path"] = project.string();
        return dispatch_tool_call(app, tool, args);
    }
    static std::string error_of(const json& r) {
        return r.value("isError", false) ? r["structuredContent"]["error"].get<std::string>() : "";
    }
};

TEST_F(AssetsTest, reads_writes_and_deletes_with_cleaned_paths) {
    // Backslashes count as separators and the leading one is dropped, so the answer names
    // figs/plot.png rather than the text that was sent.
    auto r = call("read_project_asset", {{"relPath", "\\figs\\plot.png"}});
    EXPECT_EQ(r["structuredContent"],
              (json{{"relPath", "figs/plot.png"}, {"size", 7}, {"dataB64", state::base64_encode("PNGDATA")}}));
    EXPECT_EQ(r["content"][0]["text"], "Read asset figs/plot.png (7 bytes).");

    // The file type check ignores case: .PNG is accepted like .png.
    test_support::write_file(project / "PLOT.PNG", "x");
    EXPECT_EQ(error_of(call("read_project_asset", {{"relPath", "PLOT.PNG"}})), "");

    // The folder figs/new does not exist yet, so the write has to create it. YWJj is base64 for
    // the three bytes "abc".
    r = call("write_project_asset", {{"relPath", "figs/new/plot.png"}, {"dataB64", "YWJj"}});
    EXPECT_EQ(r["structuredContent"], (json{{"saved", true}, {"relPath", "figs/new/plot.png"}, {"size", 3}}));
    EXPECT_EQ(test_support::read_file(project / "figs/new/plot.png"), "abc");

    // An empty payload is valid and gives a file of zero bytes; it is not taken for a missing
    // argument.
    r = call("write_project_asset", {{"relPath", "empty.txt"}, {"dataB64", ""}});
    EXPECT_EQ(r["structuredContent"]["size"], 0);
    EXPECT_TRUE(fs::is_regular_file(project / "empty.txt"));

    r = call("delete_project_file", {{"relPath", "figs/new/plot.png"}});
    EXPECT_EQ(r["structuredContent"], (json{{"deleted", true}, {"relPath", "figs/new/plot.png"}}));
    EXPECT_FALSE(fs::exists(project / "figs/new/plot.png"));
}

TEST_F(AssetsTest, refuses_bad_paths_and_payloads) {
    // The link sits inside the project but leads out of it, so a check on the text of escape/x.png
    // alone would let the read through.
    fs::create_directories(dir / "outside");
    test_support::write_file(dir / "outside" / "x.png", "x");
    fs::create_directory_symlink(dir / "outside", project / "escape");
    struct Case {
        std::string tool;
        json args;
        std::string error;
    };
    // Each row has one thing wrong. " / " is empty once cleaned, and figs/../main.tex is refused
    // although it would end inside the project. YQ== is valid base64 for "a", so the run.sh and
    // Makefile rows can only fail on their type, while YQ lacks its padding.
    const std::vector<Case> cases = {
        {"read_project_asset", {{"path", ""}, {"relPath", "main.tex"}}, "Invalid PDF path."},
        {"write_project_asset", {{"path", (dir / "nope").string()}, {"relPath", "a.png"}}, "Invalid PDF path."},
        {"read_project_asset", {{"relPath", " / "}}, "Missing relPath."},
        {"read_project_asset", {{"relPath", "figs/../main.tex"}}, "Invalid relative path."},
        {"read_project_asset", {{"relPath", "escape/x.png"}}, "Path escapes project directory."},
        {"write_project_asset", {{"relPath", "run.sh"}, {"dataB64", "YQ=="}}, "Unsupported file type: .sh"},
        {"write_project_asset", {{"relPath", "Makefile"}, {"dataB64", "YQ=="}}, "Unsupported file type: "},
        {"read_project_asset", {{"relPath", "figs/none.png"}}, "File not found: figs/none.png"},
        {"delete_project_file", {{"relPath", "figs.png"}}, "File not found: figs.png"},
        {"write_project_asset", {{"relPath", "a.png"}, {"dataB64", "YQ"}}, "Invalid base64 payload."},
    };
    // A folder with an allowed extension gets the delete case past the type check, so the answer
    // shows that only regular files count as found. It must exist before the loop runs.
    fs::create_directory(project / "figs.png");
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.tool, c.args)), c.error) << c.tool << " " << c.args.dump();
    // A payload that does not decode must fail before anything is created under the target name.
    EXPECT_FALSE(fs::exists(project / "a.png"));
    EXPECT_EQ(test_support::read_file(dir / "outside" / "x.png"), "x");
}

TEST_F(AssetsTest, file_and_folder_paths_name_the_same_project) {
    const auto by_file = call("read_project_asset", {{"path", (project / "main.tex").string()}, {"relPath", "figs/plot.png"}});
    const auto by_folder = call("read_project_asset", {{"relPath", "figs/plot.png"}});
    EXPECT_EQ(by_file, by_folder);
}

TEST_F(AssetsTest, read_limit_is_sixteen_mebibytes) {
    // Sparse files: the size is what counts, not the disk use.
    for (const auto& [name, size] : {std::pair{"at.pdf", files::kMaxAssetBytes}, {"over.pdf", files::kMaxAssetBytes + 1}}) {
        // The limit is inclusive: at.pdf has exactly kMaxAssetBytes and is read, and over.pdf has
        // one byte more and is refused.
        test_support::write_file(project / name, "");
        fs::resize_file(project / name, size);
    }
    const auto at = call("read_project_asset", {{"relPath", "at.pdf"}});
    EXPECT_EQ(error_of(at), "");
    EXPECT_EQ(at["structuredContent"]["size"], files::kMaxAssetBytes);
    EXPECT_EQ(error_of(call("read_project_asset", {{"relPath", "over.pdf"}})), "Asset too large (>16 MB).");
}

TEST_F(AssetsTest, write_replaces_the_file_instead_of_rewriting_it_in_place) {
    // A second link to the old file keeps the old bytes only when the new
    // content arrives through a new file and a rename.
    fs::create_hard_link(project / "figs" / "plot.png", dir / "old-link.png");
    ASSERT_EQ(error_of(call("write_project_asset", {{"relPath", "figs/plot.png"}, {"dataB64", "YWJj"}})), "");
    EXPECT_EQ(test_support::read_file(project / "figs" / "plot.png"), "abc");
    EXPECT_EQ(test_support::read_file(dir / "old-link.png"), "PNGDATA");
    // The temporary file has to be gone from the target's folder once the write has succeeded.
    for (const auto& e : fs::directory_iterator(project / "figs"))
        EXPECT_EQ(e.path().filename().string().find(".tmp_"), std::string::npos) << e.path();
}

TEST_F(AssetsTest, write_onto_a_folder_fails_without_leaving_files) {
    // The name passes the type check, so the failure comes from the folder that occupies the
    // target, which a file cannot replace.
    fs::create_directories(project / "figs" / "dir.png");
    const auto r = call("write_project_asset", {{"relPath", "figs/dir.png"}, {"dataB64", "YWJj"}});
    EXPECT_TRUE(r.value("isError", false));
    // Comparing the full listing catches a leftover under any name. It is sorted because directory
    // iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(project / "figs")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir.png", "plot.png"}));
}

}  // namespace
