/*
 * Checks the list of project files offered for syncing, asked for through the tool dispatcher. The
 * tool accepts a file in the project or the project folder itself, walks the tree, and gives each
 * file it keeps a kind, size, time and digest. Files are left out by type, by folder, by size or
 * for being links. Each test builds its own small tree under a temporary folder before it asks.
 */
#include <gtest/gtest.h>

#include <map>

#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

struct ManifestTest : ::testing::Test {
    TempDir dir;
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    fs::path project = dir / "proj";

    json manifest(const fs::path& path) {
        return dispatch_tool_call(app, "list_project_sync_manifest", {{"path", path.string()}});
    }
    // relPath -> item
    std::map<std::string, json> items(const json& r) {
        // The map sorts by byte value, so the expected lists do not depend on the order of the
        // walk and Figure.PNG comes before figs/a.png.
        std::map<std::string, json> out;
        for (const auto& item : r["structuredContent"]["items"]) out[item["relPath"]] = item;
        return out;
    }
};

TEST_F(ManifestTest, lists_sources_and_assets_outside_hidden_and_build_folders) {
    for (const auto* rel : {"main.tex", "refs.bib", "figs/a.png", "notes/todo.md", "build.log", ".git/config.txt",
                            "node_modules/x.tex", "sub/.cache/y.tex"})
        test_support::write_file(project / rel, "x");
    test_support::write_file(project / "Figure.PNG", "\x89PNG\r\n\x1a\n\xff\xfe");
    // Links are left out, so main.tex is not listed a second time under another name.
    fs::create_symlink(project / "main.tex", project / "link.tex");

    const auto r = manifest(project / "main.tex");
    const auto& sc = r["structuredContent"];
    EXPECT_EQ(r["content"][0]["text"], "Manifest has 5 file(s).");
    EXPECT_EQ(sc["projectRoot"], project.string());
    EXPECT_EQ(sc["projectRootName"], "proj");
    EXPECT_EQ(sc["mainTex"], "main.tex");

    auto by_rel = items(r);
    std::vector<std::string> rels;
    for (const auto& [rel, item] : by_rel) rels.push_back(rel);
    EXPECT_EQ(rels, (std::vector<std::string>{"Figure.PNG", "figs/a.png", "main.tex", "notes/todo.md", "refs.bib"}));
    for (const auto& [rel, item] : by_rel) EXPECT_EQ(item["isMain"], rel == "main.tex") << rel;
    // The extension is lowercased, while relPath keeps its capitals.
    EXPECT_EQ(by_rel["Figure.PNG"]["ext"], ".png");
    EXPECT_EQ(by_rel["Figure.PNG"]["kind"], "binary");
    EXPECT_EQ(by_rel["notes/todo.md"]["kind"], "text");
    EXPECT_EQ(by_rel["main.tex"]["size"], 1);
    EXPECT_GT(by_rel["main.tex"]["mtime"].get<double>(), 1e9);
}

TEST_F(ManifestTest, digests_the_text_form_of_each_file) {
    test_support::write_file(project / "abc.txt", "abc");
    const std::string png = "\x89PNG\r\n\x1a\n\xff";
    test_support::write_file(project / "p.png", png);
    auto by_rel = items(manifest(project));
    // These are the first 16 hex digits of the SHA-256 of "abc".
    EXPECT_EQ(by_rel["abc.txt"]["sha256"], "ba7816bf8f01cfea");
    // Invalid bytes are replaced before hashing, so the digest of a binary file differs from that
    // of its raw bytes. Code that compares digests has to convert in the same way.
    EXPECT_EQ(by_rel["p.png"]["sha256"], state::content_digest_hex(state::lossy_utf8(png)).value());
    EXPECT_NE(by_rel["p.png"]["sha256"], state::content_digest_hex(png).value());
}

TEST_F(ManifestTest, size_limit_is_eight_mebibytes) {
    // The limit is inclusive: 8 << 20 is 8388608 bytes and is listed, 9 << 20 is not.
    for (const auto& [name, size] : {std::pair{"big.png", 9u << 20}, {"edge.pdf", 8u << 20}}) {
        test_support::write_file(project / name, "");
        // Resizing gives the file its length without building megabytes of content in memory.
        fs::resize_file(project / name, size);
    }
    auto by_rel = items(manifest(project));
    EXPECT_FALSE(by_rel.count("big.png"));
    ASSERT_TRUE(by_rel.count("edge.pdf"));
    EXPECT_EQ(by_rel["edge.pdf"]["size"], 8u << 20);
}

TEST_F(ManifestTest, project_without_tex_has_no_main_file) {
    test_support::write_file(project / "fig.png", "x");
    const auto r = manifest(project);
    EXPECT_TRUE(r["structuredContent"]["mainTex"].is_null());
    for (const auto& item : r["structuredContent"]["items"]) EXPECT_EQ(item["isMain"], false);
}

TEST_F(ManifestTest, refuses_a_path_that_does_not_exist) {
    // A missing path, an absent argument and a number all end in the same error.
    for (const json& args : {json{{"path", (dir / "nope.pdf").string()}}, json::object(), json{{"path", 3}}}) {
        const auto r = dispatch_tool_call(app, "list_project_sync_manifest", args);
        EXPECT_TRUE(r.value("isError", false));
        EXPECT_EQ(r["structuredContent"]["error"], "Invalid PDF path.");
    }
}

}  // namespace
