#include "self_test/checks.h"

namespace self_test {

// Rewriting the harness's .tex file keeps its earlier text as a snapshot.
// Leaves the line "Updated $y^2$." for the SyncTeX fallback check.
void check_tex_snapshot(Context& ctx) {
    const auto written = call_tool(ctx, "write_tex_file",
                                   {{"path", ctx.pdf_text},
                                    {"relPath", "test_doc.tex"},
                                    {"content", "\\documentclass{article}\n\\begin{document}\nUpdated $y^2$.\n\\end{document}\n"}});
    require(strict_equal(member(sc(written), "saved"), true), "write_tex_file failed");
    const auto listed = call_tool(ctx, "list_tex_snapshots", {{"path", ctx.pdf_text}});
    const auto& snapshots = member(sc(listed), "snapshots");
    SELF_TEST_ASSERT(snapshots.is_array() && !snapshots.empty());
}

}  // namespace self_test
