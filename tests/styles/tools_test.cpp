// The style tools through the dispatcher, on a throw-away data folder and a
// substitute home folder.

#include <gtest/gtest.h>

#include "common/backend_texts.h"
#include "dispatch/dispatch.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"
#include "styles/styles.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace dialogs = platform::dialogs;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class StyleTools : public ::testing::Test {
protected:
    json call(const std::string& name, const json& args = json::object()) {
        return dispatch_tool_call(app, name, args);
    }
    json sc(const std::string& name, const json& args = json::object()) {
        auto answer = call(name, args);
        EXPECT_FALSE(answer.contains("content")) << name;  // these tools give no summary
        return answer["structuredContent"];
    }
    std::string save(const json& args) { return sc("save_writing_style", args)["profile"]["id"]; }
    fs::path guide(const std::string& id) const { return tmp / "data/writing_styles" / (id + ".md"); }

    TempDir tmp;
    test_support::ScopedEnv home{"HOME", (tmp / "home").native()};
    test_support::ScopedEnv no_skip{"VLX_SKIP_EXTERNAL_SYNC", std::nullopt};
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);
    std::shared_ptr<dialogs::FakeDialogs> fake = std::make_shared<dialogs::FakeDialogs>();
    dialogs::ScopedDialogs installed{fake};
};

TEST_F(StyleTools, create_read_list_and_delete_a_guide) {
    fs::create_directories(tmp / "home");
    const auto saved = sc("save_writing_style", {{"content", "  # Proof Habits\nState the plan.\n\n"}});
    EXPECT_EQ(saved["saved"], true);
    EXPECT_EQ(saved["profile"]["id"], "proof-habits");
    EXPECT_EQ(saved["profile"]["active"], false);
    EXPECT_EQ(saved["content"], "# Proof Habits\nState the plan.\n");

    const auto read = sc("read_writing_style", {{"id", "  PROOF-habits "}});
    EXPECT_EQ(read["content"], "# Proof Habits\nState the plan.\n");
    EXPECT_EQ(read["profile"]["id"], "proof-habits");
    EXPECT_EQ(call("list_writing_styles", {{"ignored", 1}}), call("list_writing_styles"));

    const auto deleted = sc("delete_writing_style", {{"id", "proof-habits"}});
    EXPECT_EQ(deleted["deleted"], true);
    EXPECT_TRUE(deleted["profiles"].empty());
    EXPECT_FALSE(fs::exists(guide("proof-habits")));
    EXPECT_EQ(sc("delete_writing_style", {{"id", "proof-habits"}})["deleted"], true);
}

TEST_F(StyleTools, failures_answer_only_structured_content_with_the_error) {
    struct Case {
        const char* tool;
        json args;
        std::string_view message;
        std::string_view code = "";  // the "errorCode" of a text the page translates by code
    };
    using namespace common::texts;
    write_file(guide("binary"), "\xff");
    fs::create_directories(guide("folder"));
    const std::vector<Case> cases = {
        {"read_writing_style", {{"id", "a b"}}, "Invalid style id."},
        {"read_writing_style", json::array(), "Invalid style id."},
        {"read_writing_style", {{"id", "missing"}}, "Style Markdown file not found."},
        {"read_writing_style", {{"id", "folder"}}, "Style Markdown file not found."},
        {"delete_writing_style", {{"id", 5}}, "Invalid style id."},
        {"save_writing_style", {{"content", " \n"}, {"active", true}}, kStyleEmptyMarkdown.text, kStyleEmptyMarkdown.code},
        {"export_writing_style_dialog", json::object(), "No style selected to export."},
        {"export_writing_style_dialog", {{"id", "missing"}}, "Style content is empty."},
        {"sync_style_to_project_editor", {{"id", ""}}, "Select a style profile first."},
        {"sync_style_to_project_editor", {{"id", "missing"}}, "Style Markdown file not found."},
        {"sync_style_to_project_editor", {{"id", "binary"}}, kStyleNoProject.text, kStyleNoProject.code},
    };
    for (const auto& c : cases) {
        json failure = {{"error", c.message}};
        if (!c.code.empty()) failure["errorCode"] = c.code;
        EXPECT_EQ(call(c.tool, c.args), (json{{"isError", true}, {"structuredContent", failure}})) << c.tool << " " << c.args;
    }
    // Text that is not UTF-8 reads as empty, without failing.
    EXPECT_EQ(sc("read_writing_style", {{"id", "binary"}})["content"], "");
}

TEST_F(StyleTools, a_versioned_save_keeps_the_old_guide_and_switches_it_off) {
    const auto first = save({{"name", "数学写作准则"}, {"content", "# 数学写作准则\n1. 旧版规则"}, {"active", true}});
    const auto second_answer = sc("save_writing_style", {{"id", first},
                                                          {"saveAsNew", true},
                                                          {"deactivateId", first},
                                                          {"name", "数学写作准则 (v2)"},
                                                          {"content", "# v2\n1. 新版规则"},
                                                          {"active", true}});
    const std::string second = second_answer["profile"]["id"];
    EXPECT_NE(second, first);
    EXPECT_EQ(second_answer["activeIds"], json({second}));
    EXPECT_NE(sc("read_writing_style", {{"id", first}})["content"].get<std::string>().find("旧版规则"),
              std::string::npos);
    // Deactivating the saved guide itself does nothing.
    const auto same = sc("save_writing_style",
                         {{"id", second}, {"deactivateId", second}, {"content", "# v3"}, {"active", true}});
    EXPECT_EQ(same["activeIds"], json({second}));
}

TEST_F(StyleTools, set_active_keeps_the_given_order_of_known_ids_once) {
    const auto a = save({{"name", "Alpha"}, {"content", "A"}});
    const auto b = save({{"name", "Beta"}, {"content", "B"}});
    const auto answer = sc("set_active_writing_styles", {{"activeIds", {" BETA ", "ghost", 3, "alpha", "beta"}}});
    EXPECT_EQ(answer["activeIds"], json({a, b}));  // answered sorted
    EXPECT_EQ(styles::load_styles_index(tmp / "data")["activeIds"], json({b, a}));  // stored as given
    EXPECT_EQ(sc("set_active_writing_styles", {{"activeIds", "beta"}})["activeIds"], json::array());
}

TEST_F(StyleTools, the_sync_tool_switches_mirroring_and_the_skip_variable_keeps_home_untouched) {
    fs::create_directories(tmp / "home");
    save({{"name", "Alpha"}, {"content", "Rule A"}, {"active", true}});
    const auto claude = tmp / "home/.claude/CLAUDE.md";
    EXPECT_TRUE(fs::exists(claude));  // the save mirrored at once
    const auto off = sc("sync_writing_styles_external", {{"enabled", false}});
    EXPECT_EQ(off["syncExternalAi"], false);
    EXPECT_EQ(off["externalSyncStatus"]["enabled"], false);
    EXPECT_FALSE(fs::exists(claude));
    save({{"name", "Beta"}, {"content", "Rule B"}, {"active", true}});
    EXPECT_FALSE(fs::exists(claude));  // off: saves do not mirror

    test_support::ScopedEnv skip("VLX_SKIP_EXTERNAL_SYNC", "1");
    const auto before = off["externalSyncStatus"];
    const auto on = sc("sync_writing_styles_external", {{"enabled", true}});
    EXPECT_EQ(on["syncExternalAi"], true);
    EXPECT_EQ(on["externalSyncStatus"], before);
    EXPECT_FALSE(fs::exists(claude));
}

TEST_F(StyleTools, export_writes_the_trimmed_text_where_the_user_chose) {
    const auto id = save({{"name", "Rule"}, {"content", "Rule"}});
    fake->push_answer(std::nullopt);
    EXPECT_EQ(sc("export_writing_style_dialog", {{"id", id}}), (json{{"cancelled", true}}));
    fake->push_answer(tmp / "out/picked.md");
    const auto r = sc("export_writing_style_dialog", {{"id", id}, {"name", " A/B: C "}, {"content", "  Rule\n\n\n"}});
    EXPECT_EQ(r["exported"], true);
    EXPECT_EQ(r["savedPath"], state::path_to_string(tmp / "out/picked.md"));
    EXPECT_EQ(read_file(tmp / "out/picked.md"), "Rule\n");

    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::SaveFile);
    EXPECT_EQ(shown[0].request.title, "Export Writing Style Markdown (.md) \u2014 Vorlith");
    EXPECT_EQ(shown[0].request.default_name, id + ".md");
    EXPECT_EQ(shown[1].request.default_name, "A_B_ C.md");
    ASSERT_EQ(shown[1].request.filters.size(), 1u);
    EXPECT_EQ(shown[1].request.filters[0].extensions, std::vector<std::string>{"md"});

    const std::vector<std::pair<json, std::string>> stems = {
        {json{{"name", std::string(59, 'x') + " yz"}}, std::string(59, 'x') + ".md"},
        {json{{"name", "   "}}, "writing-style.md"},
    };
    for (const auto& [args, expected] : stems) {
        auto a = args;
        a["content"] = "x";
        sc("export_writing_style_dialog", a);
        EXPECT_EQ(fake->shown().back().request.default_name, expected);
    }
}

TEST_F(StyleTools, import_takes_a_skill_file_as_a_new_active_guide) {
    fs::create_directories(tmp / "home");
    const auto skill = tmp / "skills/lecture-style/SKILL.md";
    write_file(skill, "---\nname: lecture-style\n---\n# Lecture Style Guide\n\n- Motivate every definition.\n");
    const auto first = sc("import_writing_style_dialog", {{"skillPath", skill.native()}});
    EXPECT_EQ(first["imported"], true);
    EXPECT_EQ(first["profile"]["id"], "lecture-style");
    EXPECT_EQ(first["profile"]["name"], "Lecture Style Guide");
    EXPECT_EQ(first["profile"]["sourceDesc"], "Imported from " + state::path_to_string(skill));
    EXPECT_EQ(first["activeIds"], json({"lecture-style"}));
    EXPECT_NE(styles::build_active_styles_prompt_block(tmp / "data").find("Motivate every definition"),
              std::string::npos);

    // The same name again makes a new guide; the first stays as it was.
    write_file(skill, "# Other Title\nnew text\n");
    const auto second = sc("import_writing_style_dialog", {{"skillPath", skill.native()}});
    EXPECT_EQ(second["profile"]["id"], "other-title");
    EXPECT_NE(read_file(guide("lecture-style")).find("Motivate"), std::string::npos);
    EXPECT_TRUE(fake->shown().empty());
}

TEST_F(StyleTools, import_strips_the_programs_own_mirror_from_an_instruction_file) {
    const std::string block =
        std::string(styles::kBlockStartMarker) + "\nmirror\n" + std::string(styles::kBlockEndMarker) + "\n";
    write_file(tmp / "CLAUDE.md", "My rules.\n\n" + block);
    EXPECT_EQ(sc("import_writing_style_dialog", {{"skillPath", (tmp / "CLAUDE.md").native()}})["content"],
              "My rules.\n");
    write_file(tmp / "only.md", block);
    EXPECT_EQ(sc("import_writing_style_dialog", {{"skillPath", (tmp / "only.md").native()}})["content"],
              block);
}

TEST_F(StyleTools, import_reads_only_markdown_or_text_files_holding_utf8) {
    write_file(tmp / "home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
    fs::create_symlink(tmp / "home/.ssh/id_ed25519", tmp / "key.md");
    write_file(tmp / "binary.txt", "\xff\xfe");
    write_file(tmp / "blank.markdown", " \n ");
    const auto before = styles::load_styles_index(tmp / "data");
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {tmp / "home/.ssh/id_ed25519", "Only Markdown (.md, .markdown) and text (.txt) files can be imported."},
        {tmp / "key.md", "Only Markdown (.md, .markdown) and text (.txt) files can be imported."},
        {tmp / "binary.txt",
         "Failed reading " + state::path_to_string(tmp / "binary.txt") + ": the file is not valid UTF-8 text."},
        {tmp / "blank.markdown", "Selected Markdown file is empty."},
    };
    for (const auto& [path, message] : refused)
        EXPECT_EQ(call("import_writing_style_dialog", {{"skillPath", path.native()}}),
                  (json{{"isError", true}, {"structuredContent", {{"error", message}}}}))
            << path;
    EXPECT_EQ(styles::load_styles_index(tmp / "data"), before);

    // A folder or a missing file opens the dialog, whose pick is checked too.
    fake->push_answer(std::nullopt);
    EXPECT_EQ(sc("import_writing_style_dialog", {{"skillPath", tmp.path().native()}}), (json{{"cancelled", true}}));
    fake->push_answer(tmp / "home/.ssh/id_ed25519");
    EXPECT_EQ(call("import_writing_style_dialog", {{"skillPath", (tmp / "nope.md").native()}})["isError"], true);
    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::OpenFile);
    EXPECT_EQ(shown[0].request.title, "Import Writing Style Markdown (.md) \u2014 Vorlith");
    EXPECT_EQ(shown[0].request.filters[0].name, "Markdown / Skill");
}

TEST_F(StyleTools, a_project_copy_saved_by_the_host_flows_back_into_the_library) {
    fs::create_directories(tmp / "home");
    const auto id = save({{"name", "Lecture"}, {"content", "# Lecture\nold"}, {"active", true}});
    write_file(tmp / "paper/main.tex", "\\documentclass{article}\n");
    write_file(tmp / "paper/main.pdf", "%PDF-1.4\n");
    const auto copy = sc("sync_style_to_project_editor", {{"id", id}, {"path", (tmp / "paper/main.pdf").native()}});
    EXPECT_EQ(copy["relPath"], "styles/lecture.md");
    EXPECT_EQ(copy["absPath"], state::path_to_string(tmp / "paper/styles/lecture.md"));
    EXPECT_EQ(read_file(tmp / "paper/styles/lecture.md"), "# Lecture\nold\n");
    const double stamped = styles::load_styles_index(tmp / "data")["profiles"][0]["updatedAt"];

    auto write = [&](const std::string& rel, const std::string& text, const char* author) {
        json args = {{"path", (tmp / "paper").native()}, {"relPath", rel}, {"content", text}, {"createNew", true}};
        if (author) args["author"] = author;
        return dispatch_tool_call(app, "write_tex_file", args);
    };
    ASSERT_FALSE(write("styles/lecture.md", "# Lecture\n  new  ", nullptr).contains("isError"));
    EXPECT_EQ(read_file(guide(id)), "# Lecture\n  new  ");
    EXPECT_GT(styles::load_styles_index(tmp / "data")["profiles"][0]["updatedAt"].get<double>(), stamped);
    EXPECT_NE(read_file(tmp / "home/.claude/CLAUDE.md").find("new"), std::string::npos);

    // Not a copy of an existing guide, or not written by the host: the
    // library and the user's instruction files stay as they were.
    ASSERT_TRUE(dispatch_tool_call(app, "set_share_permissions", {{"path", (tmp / "paper").native()}, {"mode", "edit"}})
                    .contains("structuredContent"));
    for (const auto& [rel, author] : std::vector<std::pair<std::string, const char*>>{{"styles/Lecture.md", "guest"},
                                                                                     {"styles/lecture.md", "collab"},
                                                                                     {"Styles/lecture.md", nullptr},
                                                                                     {"styles/lecture.MD", nullptr},
                                                                                     {"styles/notes/lecture.md", nullptr},
                                                                                     {"styles/draft.md", nullptr}})
        write(rel, "intruder", author);
    EXPECT_EQ(read_file(guide(id)), "# Lecture\n  new  ");
    EXPECT_FALSE(fs::exists(guide("draft")));
    EXPECT_EQ(read_file(tmp / "home/.claude/CLAUDE.md").find("intruder"), std::string::npos);

    // Saving styles/Lecture.md as the host reaches the guide lecture.
    write("styles/Lecture.md", "upper", "host");
    EXPECT_EQ(read_file(guide(id)), "upper");
}

TEST_F(StyleTools, a_project_copy_without_a_path_goes_to_the_open_pdfs_project) {
    const auto id = save({{"name", "Lecture"}, {"content", "x"}});
    EXPECT_EQ(call("sync_style_to_project_editor", {{"id", id}, {"path", ""}})["structuredContent"]["error"],
              "请先打开一个 LaTeX 项目或 PDF，才能在中间代码栏打开编辑。");
    write_file(tmp / "p/doc.pdf", "%PDF");
    app->current_pdf.set(state::path_to_string(tmp / "p/doc.pdf"));
    EXPECT_EQ(sc("sync_style_to_project_editor", {{"id", id}, {"path", (tmp / "gone").native()}})["absPath"],
              state::path_to_string(tmp / "p/styles/lecture.md"));
}

}  // namespace
