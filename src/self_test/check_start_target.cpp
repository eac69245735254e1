#include <fstream>

#include "startup/startup.h"
#include "self_test/checks.h"

namespace self_test {

// Only folders and .pdf or .tex files may be opened from the command line.
void check_start_target(Context& ctx) {
    const auto dummy_vbs = ctx.root / "dummy.vbs";
    std::ofstream(dummy_vbs, std::ios::binary) << "' dummy vbs";
    const auto proj_dir = ctx.proj.string();
    SELF_TEST_ASSERT(startup::is_valid_initial_target(proj_dir));
    SELF_TEST_ASSERT(startup::is_valid_initial_target(ctx.pdf_path.string()));
    SELF_TEST_ASSERT(startup::is_valid_initial_target(ctx.tex_path.string()));
    SELF_TEST_ASSERT(!startup::is_valid_initial_target(dummy_vbs.string()));
}

}  // namespace self_test
