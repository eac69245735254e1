/*
 * Tests the tool dispatcher from the caller's side: which names are registered, what an
 * unregistered name gets back, and how one simple tool answers. The first test compares
 * tool_names() with kExpectedNames for equality, so a missing name fails it just as an extra one
 * does. The other two build a fresh state::AppState in a temporary folder and compare JSON from
 * dispatch_tool_call, so the exact message texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <set>

#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;

// The names registered so far. Extend this list when you add rows to the
// tool table; the finished table holds 89 names.
const std::set<std::string> kExpectedNames = {
    // core services
    "save_editor_prefs", "get_mcp_config", "check_app_update",
    // workspace and PDF documents
    "save_annotation", "list_annotations", "clear_annotations", "delete_annotation", "mark_annotations_sent",
    "list_pdfs", "open_pdf", "stat_pdf", "read_pdf_chunk", "refresh_workspace_folder", "close_local_folder",
    "pick_local_file", "pick_local_folder", "open_local_folder", "open_local_tex_path", "create_tex_project",
    "read_project_asset", "write_project_asset", "delete_project_file", "export_submission_zip",
    "init_collab_project_folder", "list_project_sync_manifest", "write_pdf_native", "get_collab_config",
    "save_collab_config", "get_collab_relay_status", "start_collab_relay", "stop_collab_relay",
    "get_live_share_status", "start_live_share", "stop_live_share",
    // LaTeX projects
    "list_tex_files", "read_tex_file", "write_tex_file", "get_workspace_state", "list_tex_snapshots",
    "restore_tex_snapshot", "submit_edit_proposal", "list_edit_proposals", "review_edit_proposal",
    "get_share_permissions", "set_share_permissions", "compile_latex", "check_tex_env", "test_compile_proposal",
    "install_tinytex", "synctex_forward", "synctex_inverse",
    // AI chat
    "send_ai_chat", "run_standalone_ai", "get_standalone_ai_job", "cancel_standalone_ai", "add_ai_reply_note",
    "delete_ai_reply_note", "mark_ai_reply_notes_sent", "list_ai_chat_threads", "create_ai_chat_thread",
    "rename_ai_chat_thread", "delete_ai_chat_thread", "clear_ai_chat", "get_ai_chat_history",
    "truncate_ai_thread_from",
    // AI provider setup
    "get_ai_usage_stats", "reset_ai_usage_stats", "get_ai_settings", "save_ai_settings", "launch_external_cli_login",
    "launch_agy_login", "ensure_cli_logged_in", "list_agy_models", "get_ai_quota", "start_agy_install", "get_agy_install_status", "cancel_agy_install",
    // writing styles
    "list_writing_styles", "read_writing_style", "save_writing_style", "delete_writing_style",
    "set_active_writing_styles", "sync_writing_styles_external", "export_writing_style_dialog",
    "import_writing_style_dialog", "sync_style_to_project_editor", "start_style_ai_assist",
    "cancel_style_ai_assist", "get_style_ai_assist_job",
};

TEST(tool_table, holds_exactly_the_expected_names_once_each) {
    const auto names = tool_names();
    std::set<std::string> got;
    // A set drops a repeated name silently and would still equal the expected one, so a double
    // registration can be caught only here, at insertion.
    for (auto n : names) EXPECT_TRUE(got.insert(std::string(n)).second) << "registered twice: " << n;
    EXPECT_EQ(got, kExpectedNames);
    for (const auto& n : got) {
        // The limits fit the present names exactly: open_pdf has 8 characters and
        // sync_writing_styles_external has 28. A tool with a shorter or longer name needs them
        // changed as well.
        EXPECT_GE(n.size(), 8u) << n;
        EXPECT_LE(n.size(), 28u) << n;
        EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << n;
    }
}

TEST(dispatch_tool_call, refuses_names_outside_the_table_exactly) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    // Several names are near misses of open_pdf: a capital, a space before or after, and a
    // trailing NUL. The explicit length 9 keeps that NUL in the string; a lookup that went through
    // a C string would stop before it and match open_pdf.
    const std::vector<std::string> names = {"nonexistent_tool", "",           "Open_pdf",           " open_pdf",
                                            "open_pdf ",        "restart_app", "list_project_files", std::string("open_pdf\0", 9)};
    for (const auto& name : names) {
        const auto answer = dispatch_tool_call(app, name, json::object());
        const auto message = "Unknown or disallowed tool: " + name;
        EXPECT_EQ(answer, state::tool_error(message)) << name;
    }
}

TEST(dispatch_tool_call, save_editor_prefs_answers_the_stored_value_for_any_arguments) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    const auto first = dispatch_tool_call(app, "save_editor_prefs", json{{"fontSize", 9.5}, {"junk", 1}});
    EXPECT_EQ(first["content"][0]["text"], "Saved editor preferences.");
    EXPECT_EQ(first["structuredContent"]["editorPrefs"], state::get_editor_prefs(*app));
    EXPECT_EQ(first["structuredContent"]["editorPrefs"]["fontSize"], 10);
    // Arguments that are not an object leave the stored preferences alone: the answer still
    // carries the 10 from the first call, so nothing falls back to a default.
    for (const json& odd : {json::array({1}), json(3), json(nullptr)})
        EXPECT_EQ(dispatch_tool_call(app, "save_editor_prefs", odd), first) << odd;
}

}  // namespace
