/*
 * Looks a tool name up, runs its handler and turns an unknown name or an escaped exception into an
 * ordinary JSON answer. One constexpr table feeds both lookup and listing: the hash map is built
 * from it on first use, and the name list is read from it directly. Calls run through the variant
 * that keeps blobs; the plain variant wraps it and expands them afterwards. Failures a handler
 * returns are already shaped by its binding, so only exceptions are left to catch here. The
 * head-start hook stands apart from this path and answers nothing.
 */
#include "dispatch/dispatch.h"

#include <cstdio>
#include <exception>
#include <unordered_map>

#include "agy_install/agy_install.h"
#include "ai/ai.h"
#include "annotations/annotations.h"
#include "collab/collab.h"
#include "common/json_writer.h"
#include "files/files.h"
#include "latex/latex.h"
#include "dispatch/bind.h"
#include "dispatch/chat_tools.h"
#include "dispatch/core_tools.h"
#include "dispatch/provider_tools.h"
#include "dispatch/style_tools.h"
#include "pdf_write/pdf_write.h"
#include "state/state.h"
#include "style_assist/style_assist.h"
#include "styles/styles.h"

namespace {

using json = nlohmann::json;

// Pairs a public name with a bound function pointer. Both are constant expressions, which lets the
// table be constexpr. Rows may share one function, as start_collab_relay and stop_collab_relay do;
// ToolCall does not carry the name, so such a function cannot tell which of them was called.
struct ToolEntry {
    // Views a string literal, which lives for the whole run; the map's keys and the views given
    // out by tool_names rely on that.
    std::string_view name;
    // An instance of bound<shape, function>: the shape is compiled in and cannot be read back from
    // the pointer.
    ToolHandler handler;
};

// The whole tool set, one line per tool. A name not listed here is refused.
// `envelope` tools answer a ToolResult; `structured` tools, the folder and
// dialog tools among them, answer an object holding only "structuredContent"
// (pick_local_file passes on open_pdf's ToolResult once a file is picked).
constexpr ToolEntry kTools[] = {
    // Core services
    {"save_editor_prefs", dispatch::envelope<core_tools::save_editor_prefs>},
    {"get_mcp_config", dispatch::envelope<core_tools::get_mcp_config>},
    {"check_app_update", dispatch::structured<files::check_app_update>},
    // -- workspace and PDF documents --
    {"save_annotation", dispatch::envelope<annotations::save_annotation>},
    {"list_annotations", dispatch::envelope<annotations::list_annotations>},
    {"clear_annotations", dispatch::envelope<annotations::clear_annotations>},
    {"delete_annotation", dispatch::envelope<annotations::delete_annotation>},
    {"mark_annotations_sent", dispatch::envelope<annotations::mark_annotations_sent>},
    {"list_pdfs", dispatch::envelope<files::list_pdfs>},
    {"open_pdf", dispatch::envelope<files::open_pdf>},
    {"stat_pdf", dispatch::envelope<files::stat_pdf>},
    {"read_pdf_chunk", dispatch::envelope<files::read_pdf_chunk>},
    {"refresh_workspace_folder", dispatch::structured<files::refresh_workspace_folder>},
    {"close_local_folder", dispatch::structured<files::close_local_folder>},
    {"pick_local_file", dispatch::envelope<files::pick_local_file>},
    {"pick_local_folder", dispatch::structured<files::pick_local_folder>},
    {"open_local_folder", dispatch::structured<files::open_local_folder>},
    {"open_local_tex_path", dispatch::structured<files::open_local_tex_path>},
    // project files, export, PDF writer, collaboration
    {"create_tex_project", dispatch::structured<files::create_tex_project>},
    {"read_project_asset", dispatch::envelope<files::read_project_asset>},
    {"write_project_asset", dispatch::envelope<files::write_project_asset>},
    {"delete_project_file", dispatch::envelope<files::delete_project_file>},
    {"export_submission_zip", dispatch::structured<files::export_submission_zip>},
    {"init_collab_project_folder", dispatch::envelope<collab::init_collab_project_folder>},
    {"list_project_sync_manifest", dispatch::envelope<collab::list_project_sync_manifest>},
    {"write_pdf_native", dispatch::envelope<pdf_write::write_pdf_native>},
    {"get_collab_config", dispatch::envelope<collab::get_collab_config>},
    {"save_collab_config", dispatch::envelope<collab::save_collab_config>},
    {"get_collab_relay_status", dispatch::envelope<collab::collab_relay_status>},
    {"start_collab_relay", dispatch::envelope<collab::collab_relay_status>},
    {"stop_collab_relay", dispatch::envelope<collab::collab_relay_status>},
    {"get_live_share_status", dispatch::envelope<collab::live_share_status>},
    {"start_live_share", dispatch::envelope<collab::live_share_status>},
    {"stop_live_share", dispatch::envelope<collab::live_share_status>},
    // -- LaTeX projects --
    {"list_tex_files", dispatch::envelope<latex::list_tex_files>},
    {"read_tex_file", dispatch::envelope<latex::read_tex_file>},
    {"write_tex_file", dispatch::envelope<latex::write_tex_file>},
    {"get_workspace_state", dispatch::envelope<latex::get_workspace_state>},
    {"list_tex_snapshots", dispatch::envelope<latex::list_tex_snapshots>},
    {"restore_tex_snapshot", dispatch::envelope<latex::restore_tex_snapshot>},
    {"submit_edit_proposal", dispatch::envelope<latex::submit_edit_proposal>},
    {"list_edit_proposals", dispatch::envelope<latex::list_edit_proposals>},
    {"review_edit_proposal", dispatch::envelope<latex::review_edit_proposal>},
    {"get_share_permissions", dispatch::envelope<latex::get_share_permissions>},
    {"set_share_permissions", dispatch::envelope<latex::set_share_permissions>},
    {"compile_latex", dispatch::envelope<latex::compile_latex>},
    {"check_tex_env", dispatch::structured<latex::check_tex_env>},
    {"test_compile_proposal", dispatch::envelope<latex::test_compile_proposal>},
    {"install_tinytex", dispatch::structured<latex::install_tinytex>},
    {"synctex_forward", dispatch::envelope<latex::synctex_forward>},
    {"synctex_inverse", dispatch::envelope<latex::synctex_inverse>},
    // -- AI chat --
    {"send_ai_chat", dispatch::structured<ai::send_ai_chat>},
    {"run_standalone_ai", dispatch::structured<ai::send_ai_chat>},
    {"get_standalone_ai_job", dispatch::structured<ai::get_standalone_ai_job>},
    {"cancel_standalone_ai", dispatch::structured<ai::cancel_standalone_ai>},
    {"add_ai_reply_note", dispatch::structured<ai::add_ai_reply_note>},
    {"delete_ai_reply_note", dispatch::structured<ai::delete_ai_reply_note>},
    {"mark_ai_reply_notes_sent", dispatch::structured<ai::mark_ai_reply_notes_sent>},
    {"list_ai_chat_threads", dispatch::structured<ai::list_ai_chat_threads>},
    {"create_ai_chat_thread", dispatch::structured<ai::create_ai_chat_thread>},
    {"rename_ai_chat_thread", dispatch::structured<ai::rename_ai_chat_thread>},
    {"delete_ai_chat_thread", dispatch::structured<ai::delete_ai_chat_thread>},
    {"clear_ai_chat", dispatch::structured<ai::clear_ai_chat>},
    {"get_ai_chat_history", dispatch::structured<ai::get_ai_chat_history>},
    {"truncate_ai_thread_from", dispatch::structured<chat_tools::truncate_ai_thread_from>},
    // -- AI provider setup --
    {"get_ai_settings", dispatch::structured<ai::get_ai_settings>},
    {"save_ai_settings", dispatch::envelope<ai::save_ai_settings>},
    {"launch_external_cli_login", dispatch::structured<provider_tools::launch_external_cli_login>},
    {"launch_agy_login", dispatch::structured<provider_tools::launch_agy_login>},
    {"ensure_cli_logged_in", dispatch::structured<provider_tools::ensure_cli_logged_in>},
    {"get_ai_usage_stats", dispatch::structured<ai::get_ai_usage_stats>},
    {"reset_ai_usage_stats", dispatch::envelope<ai::reset_ai_usage_stats>},
    {"list_agy_models", dispatch::structured<provider_tools::list_agy_models>},
    {"get_ai_quota", dispatch::structured<provider_tools::get_ai_quota>},
    {"start_agy_install", dispatch::structured<agy_install::start_agy_install>},
    {"get_agy_install_status", dispatch::structured<agy_install::get_agy_install_status>},
    {"cancel_agy_install", dispatch::structured<provider_tools::cancel_agy_install>},
    // -- writing styles --
    {"list_writing_styles", dispatch::structured<styles::list_writing_styles>},
    {"read_writing_style", dispatch::structured<styles::read_writing_style>},
    {"save_writing_style", dispatch::structured<styles::save_writing_style>},
    {"delete_writing_style", dispatch::structured<styles::delete_writing_style>},
    {"set_active_writing_styles", dispatch::structured<styles::set_active_writing_styles>},
    {"sync_writing_styles_external", dispatch::structured<styles::sync_writing_styles_external>},
    {"export_writing_style_dialog", dispatch::structured<styles::export_writing_style_dialog>},
    {"import_writing_style_dialog", dispatch::structured<style_tools::import_writing_style_dialog>},
    {"sync_style_to_project_editor", dispatch::structured<style_tools::sync_style_to_project_editor>},
    {"start_style_ai_assist", dispatch::structured<styles::start_style_ai_assist>},
    {"cancel_style_ai_assist", dispatch::structured<styles::cancel_style_ai_assist>},
    {"get_style_ai_assist_job", dispatch::structured<styles::get_style_ai_assist_job>},
};

// Index over kTools, so a lookup need not walk the rows. The static is initialised once, with
// concurrent first callers waiting for that build, and the map is const afterwards, so later reads
// need no lock.
const std::unordered_map<std::string_view, ToolHandler>& table() {
    static const auto map = [] {
        std::unordered_map<std::string_view, ToolHandler> m;
        // Names must be unique: emplace keeps the first entry, so a second row with the same name
        // would never be called, yet tool_names would still list it.
        for (const auto& e : kTools) m.emplace(e.name, e.handler);
        return m;
    }();
    return map;
}

}  // namespace

// For callers that want a self-contained JSON value. Failure answers take the same path as
// successes, so both variants agree on everything except how large byte answers are held.
json dispatch_tool_call(const state::AppStatePtr& app, std::string_view name, const json& args) {
    auto answer = dispatch_tool_call_with_blobs(app, name, args);
    // Works in place on the finished answer. Without it a byte answer would reach the caller as a
    // blob instead of base64 text.
    common::expand_blobs(answer);
    return answer;
}

// Two kinds of failure meet here. A handler that returns an error, such as read_project_asset with
// "Invalid PDF path.", comes back as a normal value already shaped by bound; a handler that throws
// is caught below and given an answer here.
json dispatch_tool_call_with_blobs(const state::AppStatePtr& app, std::string_view name, const json& args) {
    const auto& t = table();
    // The match is exact and case-sensitive: "open_pdf" is found, "Open_PDF" is not. A miss is
    // answered before any handler runs and without looking at the arguments.
    const auto it = t.find(name);
    if (it == t.end())
        return dispatch::failure_answer(dispatch::Answer::Envelope,
                                        common::Error{"Unknown or disallowed tool: " + std::string(name)});
    // The pointer gives no hint of the tool's shape, so each catch below answers as an Envelope,
    // even for a tool bound as structured.
    try {
        // ToolCall holds references and ends with this expression. A handler may use them freely
        // until it returns; work that goes on longer needs its own copies.
        return it->second(ToolCall{app, args});
    } catch (const common::UncheckedResult& e) {
        // Handlers are tried in order, so this one must stay above the std::exception one to get
        // its own log line. The caller's answer has the same wording in both cases; only the log
        // tells them apart. The precision argument is needed because a string_view need not end in
        // a null character, and printf expects that length as an int.
        std::fprintf(stderr, "kestrova: tool %.*s read a result without checking it: %s\n", static_cast<int>(name.size()),
                     name.data(), e.what());
        return dispatch::failure_answer(dispatch::Answer::Envelope,
                                        common::Error{"Internal error in " + std::string(name) + ": " + e.what()});
    } catch (const std::exception& e) {
        // Handlers convert library exceptions themselves; reaching this is a bug.
        std::fprintf(stderr, "kestrova: tool %.*s threw: %s\n", static_cast<int>(name.size()), name.data(), e.what());
        // The exception's text goes to the caller as well as to the log: a what() of "x" from
        // list_pdfs is answered as "Internal error in list_pdfs: x".
        return dispatch::failure_answer(dispatch::Answer::Envelope,
                                        common::Error{"Internal error in " + std::string(name) + ": " + e.what()});
    } catch (...) {
        // Something thrown that is not a std::exception has no what() to quote, so the log and the
        // answer carry the tool's name alone.
        std::fprintf(stderr, "kestrova: tool %.*s threw a non-standard exception\n", static_cast<int>(name.size()), name.data());
        return dispatch::failure_answer(dispatch::Answer::Envelope,
                                        common::Error{"Internal error in " + std::string(name) + "."});
    }
}

// The name is not checked against the table: an unknown one simply does nothing here and is
// refused when the call itself is dispatched. Nothing is reported back, so a caller cannot tell
// whether any work was started.
void prepare_tool_call(std::string_view name, const std::string& path) {
    try {
        // A tool that gains a head start needs its own test here, with the same spelling as its
        // row in kTools. For other names the path is left untouched.
        if (name == "write_pdf_native") pdf_write::prepare_write_pdf_native(path);
    } catch (const std::exception&) {
        // Only a head start: the call does the work anyway.
    }
}

// Builds a fresh vector at each call, which the caller owns; the views in it stay valid even after
// the vector is gone.
std::vector<std::string_view> tool_names() {
    std::vector<std::string_view> names;
    // Walks kTools and not table(), because an unordered_map has no fixed order to offer.
    for (const auto& e : kTools) names.push_back(e.name);
    return names;
}
