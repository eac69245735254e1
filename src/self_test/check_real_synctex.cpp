/*
 * Maps a point in a compiled PDF to a source line, then that line back to a page, using the two
 * SyncTeX tools in turn.
 */
#include "self_test/checks.h"

#include <cstdlib>

#include "startup/startup.h"
#include "state/state.h"

namespace self_test {

std::optional<fs::path> real_synctex_pdf() {
    // The environment variable wins if it is valid UTF-8 and not blank; otherwise the path falls
    // back to the default data folder.
    if (const char* set = std::getenv("VLX_SELF_TEST_SYNCTEX_PDF"); set && state::is_valid_utf8(set) && !state::is_blank(set))
        return fs::path(state::trim(set));
    const auto data = startup::default_data_dir();
    if (!data) return std::nullopt;
    return *data / "self_test" / "synctex" / "main.pdf";
}

// Inverse then forward search on a real project compiled with SyncTeX, when
// its PDF is there; the position found is part of the line printed.
std::optional<std::string> check_real_synctex(Context& ctx) {
    const auto pdf = real_synctex_pdf();
    // An empty result means the check was skipped, not that it failed.
    if (!pdf || !state::is_file(*pdf)) return std::nullopt;
    const auto pdf_text = state::path_to_string(*pdf);
    // The PDF needs a second page with mapped source at this point.
    const auto inverse = call_tool(ctx, "synctex_inverse", {{"path", pdf_text}, {"page", 2}, {"x", 150.0}, {"y", 240.0}});
    require(strict_equal(member(sc(inverse), "found"), true), "synctex_inverse failed on real PDF: " + inverse.dump());
    const auto rel = require_text(member(sc(inverse), "relPath"), "relPath");
    const auto line = require_uint(member(sc(inverse), "line"), "line");
    // File and line come from the inverse answer, so nothing about the document's text is assumed.
    // The page found is printed, not compared with 2.
    const auto forward =
        call_tool(ctx, "synctex_forward", {{"path", pdf_text}, {"relPath", rel}, {"line", line}, {"column", 1}});
    require(strict_equal(member(sc(forward), "found"), true), "synctex_forward failed: " + forward.dump());
    return "real SyncTeX bidirectional (" + rel + ":" + std::to_string(line) + " -> p." +
           member(sc(forward), "page").dump() + ")";
}

}  // namespace self_test
