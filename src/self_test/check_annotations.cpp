/*
 * Saves one annotation on the harness's PDF through the tool interface, checks the record that
 * comes back, then lists the annotations to see that it was stored. The final count is exactly
 * one, so nothing else may have annotated that PDF before this check runs.
 */
#include "self_test/checks.h"

namespace self_test {

namespace {
// A 1 x 1 pixel PNG: sent with "includeScreenshot" false it must not be stored.
constexpr const char* kPixelPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";
}  // namespace

void check_annotations(Context& ctx) {
    // Two rectangles, as for a quote that spans two lines; the count is checked further down.
    const json rects = json::array({{{"x", 0.42}, {"y", 0.2}, {"w", 0.5}, {"h", 0.02}},
                                    {{"x", 0.1}, {"y", 0.23}, {"w", 0.25}, {"h", 0.02}}});
    const auto saved = call_tool(ctx, "save_annotation",
                                 {{"path", ctx.pdf_text},
                                  {"page", 1},
                                  {"comment", "check eq"},
                                  {"quote", "x^2"},
                                  {"rects", rects},
                                  {"kind", "Selection"},
                                  {"includeScreenshot", false},
                                  {"sourceFile", "test_doc.tex"},
                                  {"sourceLine", 3},
                                  {"imageDataUrl", kPixelPng}});
    const auto& record = member(sc(saved), "annotation");
    require(strict_equal(member(record, "page"), 1), "save_annotation failed");
    require_eq(member(record, "includeScreenshot"), false);
    // An image was sent along, so a null path shows that the false flag won over the data.
    SELF_TEST_ASSERT(member(record, "imagePath").is_null());
    require_eq(member(record, "kind"), "Selection");
    const auto& saved_rects = member(record, "rects");
    // Anything but an array becomes null and fails the comparison; an object with two members
    // would otherwise also have size 2.
    require_eq(saved_rects.is_array() ? json(saved_rects.size()) : json(nullptr), 2);
    require_eq(member(record, "sourceFile"), "test_doc.tex");
    require_eq(member(record, "sourceLine"), 3);

    const auto listed = call_tool(ctx, "list_annotations", {{"path", ctx.pdf_text}});
    const auto& list = member(sc(listed), "annotations");
    SELF_TEST_ASSERT(list.is_array() && list.size() == 1);
}

}  // namespace self_test
