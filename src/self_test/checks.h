#pragma once
// One function per check, each in its own file; the order lives in checks.cpp.

#include "self_test/harness.h"

namespace self_test {

void check_open_pdf(Context& ctx);
void check_annotations(Context& ctx);
void check_tex_snapshot(Context& ctx);
void check_chat_threads(Context& ctx);
void check_unknown_tool_guard(Context& ctx);
void check_synctex_fallback(Context& ctx);
void check_workspace_reopen(Context& ctx);
void check_start_target(Context& ctx);
void check_writing_styles(Context& ctx);
void check_usage_stats(Context& ctx);
void check_multi_cli_providers(Context& ctx);
void check_quota_parsers(Context& ctx);
void check_live_ui(Context& ctx);
std::optional<std::string> check_real_synctex(Context& ctx);

/// The PDF of the real SyncTeX check: "VLX_SELF_TEST_SYNCTEX_PDF" when set,
/// else "self_test/synctex/main.pdf" in the default data folder (none
/// without one).
std::optional<fs::path> real_synctex_pdf();

}  // namespace self_test
