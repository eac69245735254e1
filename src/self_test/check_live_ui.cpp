/*
 * Loads a bundle from a folder this check does not create, then from one it fills with three
 * files, and compares the returned texts with those written.
 */
#include "self_test/checks.h"

#include "live_ui/live_ui.h"
#include "state/state.h"

namespace self_test {

// The live UI override loader on a missing folder and on a complete one.
void check_live_ui(Context& ctx) {
    require_eq(member(live_ui::load_live_ui_bundle(ctx.root / "missing_webapp"), "live"), false);
    const auto dir = ctx.root / "live_web";
    const std::string css = "body { color: #111; }", body = "<div id=\"root\">ok</div>", js = "console.log('live');";
    (void)state::write_file_atomic(dir / "app.css", css);
    (void)state::write_file_atomic(dir / "body.html", body);
    (void)state::write_file_atomic(dir / "app.js", js);
    // The write results are dropped above because a failed write shows up here as a bundle that
    // does not match.
    const auto bundle = live_ui::load_live_ui_bundle(dir);
    require_eq(member(bundle, "live"), true);
    require_eq(member(bundle, "css"), css);
    require_eq(member(bundle, "body"), body);
    require_eq(member(bundle, "js"), js);
}

}  // namespace self_test
