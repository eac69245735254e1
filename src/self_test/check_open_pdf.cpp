#include "self_test/checks.h"

namespace self_test {

// Opening the harness's PDF reports its file name.
void check_open_pdf(Context& ctx) {
    const auto answer = call_tool(ctx, "open_pdf", {{"path", ctx.pdf_text}});
    require(strict_equal(member(sc(answer), "name"), "test_doc.pdf"), "open_pdf failed");
}

}  // namespace self_test
