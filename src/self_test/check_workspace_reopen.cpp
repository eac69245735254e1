/*
 * Opens a folder and a PDF through the tools, then builds further AppState objects on the same
 * data folder and inspects the initial payload each one produces. What passes from one state to
 * the next goes through that data folder, so each step relies on what the previous state
 * persisted.
 */
#include <fstream>

#include "files/files.h"
#include "dispatch/dispatch.h"
#include "self_test/checks.h"
#include "state/state.h"

namespace self_test {

namespace {

std::size_t count_of(const json& list) { return list.is_array() ? list.size() : 0; }

// Null for a non-array keeps a missing list distinct from an empty one in the failure report.
json count_or_null(const json& list) { return list.is_array() ? json(list.size()) : json(nullptr); }

json workspace_text(const state::AppState& app) {
    const auto folder = app.workspace_folder.get();
    return folder ? json(state::path_to_string(*folder)) : json(nullptr);
}

}  // namespace

// A restart (a fresh AppState on the same data folder) reopens the last
// workspace folder with the last PDF inside it, and a folder without PDF
// does not bring along the last PDF of another folder.
void check_workspace_reopen(Context& ctx) {
    const auto notes = ctx.proj / "notes.pdf";
    const auto written = files::write_placeholder_pdf(notes, "Notes PDF");
    require(written.ok(), "writing notes.pdf failed: " + (written.ok() ? std::string() : written.message()));

    const auto proj_text = state::path_to_string(ctx.proj);
    const auto opened = call_tool(ctx, "open_local_folder", {{"folderPath", proj_text}});
    require_eq(member(sc(opened), "folderPath"), proj_text, "open_local_folder failed: " + state::dump_compact(opened));
    require_eq(member(state::load_state(ctx.data), "last_workspace_folder"), proj_text,
               "last_workspace_folder not persisted");
    call_tool(ctx, "open_pdf", {{"path", state::path_to_string(notes)}});

    // ctx.state stays alive beside this one; only the data folder links the two.
    const auto second = state::AppState::create(ctx.data, std::nullopt);
    const auto p1 = files::initial_payload(*second);
    require_eq(member(member(p1, "workspaceFolder"), "path"), proj_text,
               "reopen missing workspaceFolder: " + state::dump_compact(p1));
    require_eq(member(p1, "path"), state::path_to_string(notes), "reopen should restore last_pdf inside workspace folder");
    require_eq(workspace_text(*second), proj_text);
    // test_doc.pdf from the harness and notes.pdf make two; the bound is open upwards because
    // other checks share the project folder.
    SELF_TEST_ASSERT(count_of(member(p1, "pdfs")) >= 2);

    const auto tex_only = ctx.root / "proj_tex_only";
    std::error_code ec;
    fs::create_directories(tex_only, ec);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // folder is opened.
    std::ofstream(tex_only / "draft.tex", std::ios::binary)
        << "\\documentclass{article}\n\\begin{document}\nDraft\n\\end{document}\n";
    // Goes to the dispatcher directly, since call_tool would act on ctx.state instead of the
    // second state.
    dispatch_tool_call(second, "open_local_folder", {{"folderPath", state::path_to_string(tex_only)}});

    const auto third = state::AppState::create(ctx.data, std::nullopt);
    const auto p2 = files::initial_payload(*third);
    require_eq(member(member(p2, "workspaceFolder"), "path"), state::path_to_string(tex_only));
    require_eq(count_or_null(member(member(p2, "workspaceFolder"), "texFiles")), 1);
    require(member(p2, "path").is_null(), "tex-only workspace should not leak PDF from previous folder");
}

}  // namespace self_test
