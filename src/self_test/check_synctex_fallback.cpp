#include "self_test/checks.h"

namespace self_test {

// The harness's PDF has no SyncTeX data, so inverse search must find the
// line that the snapshot check wrote through its text-match fallback.
void check_synctex_fallback(Context& ctx) {
    const auto answer = call_tool(ctx, "synctex_inverse",
                                  {{"path", ctx.pdf_text}, {"page", 1}, {"x", 100.0}, {"y", 100.0}, {"hintText", "Updated $y^2$"}});
    require_eq(member(sc(answer), "found"), true);
    require_eq(member(sc(answer), "relPath"), "test_doc.tex");
    require_eq(member(sc(answer), "fallback"), "text");
}

}  // namespace self_test
