/*
 * Turns a tool's name and JSON arguments into a call of the service that answers it. One constant
 * table pairs names with handlers; the first dispatch copies it into a hash map, and later
 * dispatches only read that map. A call is looked up, packed into a ToolCall and run, and an
 * unknown name or an exception becomes an error value, so callers get JSON in those cases too.
 * Adding a line to the table is enough to make a tool callable and to have it listed by
 * tool_names.
 */
#include "main/dispatch/dispatch.h"

#include <cstdio>
#include <exception>
#include <unordered_map>

#include "annotations/annotations.h"
#include "collab/collab.h"
#include "files/files.h"
#include "files/update_check.h"
#include "latex/latex.h"
#include "main/dispatch/core_tools.h"
#include "pdf_write/pdf_write.h"
#include "state/state.h"

namespace {

using json = nlohmann::json;

// One line of the table. Entries are built at compile time, so a handler is a plain function or a
// lambda without captures: whatever it needs must come in through the ToolCall. The lambdas exist
// to fit services with different parameters to one signature, some taking the app and the
// arguments, some only one of them, some neither.
struct ToolEntry {
    // A view of a string literal, which lives as long as the program; the map's keys and the
    // result of tool_names rely on that.
    std::string_view name;
    ToolHandler handler;
};

// The whole tool set, one line per tool. A name not listed here is refused.
constexpr ToolEntry kTools[] = {
    // Core services
    {"save_editor_prefs", core_tools::save_editor_prefs},
    {"get_mcp_config", core_tools::get_mcp_config},
    {"check_app_update", [](const ToolCall& c) { return files::check_app_update(c.args); }},
    // -- workspace and PDF documents --
    {"save_annotation", [](const ToolCall& c) { return annotations::save_annotation(*c.app, c.args); }},
    {"list_annotations", [](const ToolCall& c) { return annotations::list_annotations(*c.app, c.args); }},
    {"clear_annotations", [](const ToolCall& c) { return annotations::clear_annotations(*c.app, c.args); }},
    {"delete_annotation", [](const ToolCall& c) { return annotations::delete_annotation(*c.app, c.args); }},
    {"mark_annotations_sent", [](const ToolCall& c) { return annotations::mark_annotations_sent(*c.app, c.args); }},
    {"list_pdfs", [](const ToolCall& c) { return files::list_pdfs(*c.app, c.args); }},
    {"open_pdf", [](const ToolCall& c) { return files::open_pdf(*c.app, c.args); }},
    {"stat_pdf", [](const ToolCall& c) { return files::stat_pdf(c.args); }},
    {"read_pdf_chunk", [](const ToolCall& c) { return files::read_pdf_chunk(*c.app, c.args); }},
    {"refresh_workspace_folder", [](const ToolCall& c) { return files::refresh_workspace_folder(*c.app, c.args); }},
    {"close_local_folder", [](const ToolCall& c) { return files::close_local_folder(*c.app); }},
    {"pick_local_file", [](const ToolCall& c) { return files::pick_local_file(*c.app, c.args); }},
    {"pick_local_folder", [](const ToolCall& c) { return files::pick_local_folder(*c.app, c.args); }},
    {"open_local_folder", [](const ToolCall& c) { return files::open_local_folder(*c.app, c.args); }},
    {"open_local_tex_path", [](const ToolCall& c) { return files::open_local_tex_path(*c.app, c.args); }},
    // project files, export, PDF writer, collaboration
    {"create_tex_project", [](const ToolCall& c) { return files::create_tex_project(*c.app, c.args); }},
    {"read_project_asset", [](const ToolCall& c) { return files::read_project_asset(c.args); }},
    {"write_project_asset", [](const ToolCall& c) { return files::write_project_asset(c.args); }},
    {"delete_project_file", [](const ToolCall& c) { return files::delete_project_file(c.args); }},
    {"export_submission_zip", [](const ToolCall& c) { return files::export_submission_zip(*c.app, c.args); }},
    {"init_collab_project_folder", [](const ToolCall& c) { return collab::init_collab_project_folder(*c.app, c.args); }},
    {"list_project_sync_manifest", [](const ToolCall& c) { return collab::list_project_sync_manifest(c.args); }},
    {"write_pdf_native", [](const ToolCall& c) { return pdf_write::write_pdf_native(*c.app, c.args); }},
    {"get_collab_config", [](const ToolCall& c) { return collab::get_collab_config(*c.app); }},
    {"save_collab_config", [](const ToolCall& c) { return collab::save_collab_config(*c.app, c.args); }},
    {"get_collab_relay_status", [](const ToolCall&) { return collab::collab_relay_status(); }},
    {"start_collab_relay", [](const ToolCall&) { return collab::collab_relay_status(); }},
    {"stop_collab_relay", [](const ToolCall&) { return collab::collab_relay_status(); }},
    {"get_live_share_status", [](const ToolCall&) { return collab::live_share_status(); }},
    {"start_live_share", [](const ToolCall&) { return collab::live_share_status(); }},
    {"stop_live_share", [](const ToolCall&) { return collab::live_share_status(); }},
    // -- LaTeX projects --
    {"list_tex_files", [](const ToolCall& c) { return latex::list_tex_files(*c.app, c.args); }},
    {"read_tex_file", [](const ToolCall& c) { return latex::read_tex_file(*c.app, c.args); }},
    {"write_tex_file", [](const ToolCall& c) { return latex::write_tex_file(*c.app, c.args); }},
    {"get_workspace_state", [](const ToolCall& c) { return latex::get_workspace_state(*c.app, c.args); }},
    {"list_tex_snapshots", [](const ToolCall& c) { return latex::list_tex_snapshots(*c.app, c.args); }},
    {"restore_tex_snapshot", [](const ToolCall& c) { return latex::restore_tex_snapshot(*c.app, c.args); }},
    {"submit_edit_proposal", [](const ToolCall& c) { return latex::submit_edit_proposal(*c.app, c.args); }},
    {"list_edit_proposals", [](const ToolCall& c) { return latex::list_edit_proposals(*c.app, c.args); }},
    {"review_edit_proposal", [](const ToolCall& c) { return latex::review_edit_proposal(*c.app, c.args); }},
    {"get_share_permissions", [](const ToolCall& c) { return latex::get_share_permissions(*c.app, c.args); }},
    {"set_share_permissions", [](const ToolCall& c) { return latex::set_share_permissions(*c.app, c.args); }},
    {"compile_latex", [](const ToolCall& c) { return latex::compile_latex(c.args); }},
    {"check_tex_env", [](const ToolCall&) { return latex::check_tex_env(); }},
    {"test_compile_proposal", [](const ToolCall& c) { return latex::test_compile_proposal(c.args); }},
    {"install_tinytex", [](const ToolCall&) { return latex::install_tinytex(); }},
    {"synctex_forward", [](const ToolCall& c) { return latex::synctex_forward(c.args); }},
    {"synctex_inverse", [](const ToolCall& c) { return latex::synctex_inverse(c.args); }},
    // -- AI chat --
    // -- AI provider setup --
    // -- writing styles --
};

// The lookup form of kTools, built on first use and shared by all later calls. The language runs
// the initialiser once even when several threads arrive together, and the map is never changed
// afterwards, so concurrent lookups need no lock.
const std::unordered_map<std::string_view, ToolHandler>& table() {
    static const auto map = [] {
        std::unordered_map<std::string_view, ToolHandler> m;
        // emplace keeps the entry already there: if a name were listed twice, the earlier line
        // would win here, while tool_names would still return both.
        for (const auto& e : kTools) m.emplace(e.name, e.handler);
        return m;
    }();
    return map;
}

}  // namespace

// Runs one tool and returns its answer. The app pointer must not be null for the many entries that
// dereference it without a check. Handlers run on the calling thread, so a slow tool holds its
// caller until it is done.
json dispatch_tool_call(const state::AppStatePtr& app, std::string_view name, const json& args) {
    const auto& t = table();
    // The match is exact, case included: "open_pdf" is found, while "Open_PDF" and an empty name
    // are not.
    const auto it = t.find(name);
    // Refused before any handler runs. The name is copied into a string because the message is
    // joined with +, which does not take a string_view here.
    if (it == t.end()) return state::tool_error("Unknown or disallowed tool: " + std::string(name));
    try {
        // The return stays inside the try block so that whatever the handler throws is caught
        // below instead of unwinding into the server's loop, where it would end the session for
        // one failed call.
        return it->second(ToolCall{app, args});
    } catch (const std::exception& e) {
        // Handlers convert library exceptions themselves; reaching this is a bug.
        std::fprintf(stderr, "kestrova: tool %.*s threw: %s\n", static_cast<int>(name.size()), name.data(), e.what());
        // The exception's text goes to the caller as well as to standard error, so what a handler
        // puts into what() is visible to the client.
        return state::tool_error("Internal error in " + std::string(name) + ": " + e.what());
    } catch (...) {
        // A view need not end in a NUL byte, so the length is passed as the precision, which
        // printf takes as an int: for "stat_pdf" it prints exactly 8 bytes.
        std::fprintf(stderr, "kestrova: tool %.*s threw a non-standard exception\n", static_cast<int>(name.size()), name.data());
        // Nothing is known about a thrown value that is not a std::exception, so the message
        // carries the tool's name alone.
        return state::tool_error("Internal error in " + std::string(name) + ".");
    }
}

// The names in table order, read from kTools because the hash map has no order to rely on. The
// vector is the caller's own, and its views stay valid after it is gone.
std::vector<std::string_view> tool_names() {
    std::vector<std::string_view> names;
    for (const auto& e : kTools) names.push_back(e.name);
    return names;
}
