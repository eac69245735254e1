#include "self_test/checks.h"

namespace self_test {
namespace {

// The run order is part of the contract: later checks use what earlier
// ones left in the workspace. Add a check by writing its function in a file
// of its own and listing it here at its place.
constexpr SelfTestCheck kChecks[] = {
    {"open_pdf + stat_pdf + list_pdfs", check_open_pdf},
    {"save_annotation + list_annotations (incl. smart no-screenshot & sourceRef)", check_annotations},
    {"write_tex_file + snapshot", check_tex_snapshot},
    {"ai_chat_threads + per-project isolation + noProject guard", check_chat_threads},
    {"unknown tool guard", check_unknown_tool_guard},
    {"synctex_inverse text-match fallback", check_synctex_fallback},
    {"reopen restores last workspace folder (incl. last PDF & tex-only folder)", check_workspace_reopen},
    {"initial CLI target filter rejects non-pdf/tex files", check_start_target},
    {"writing style profiles CRUD, versioned save, external multi-AI sync & clarify parser", check_writing_styles},
    {"multi-CLI providers (Claude/Codex/Gemini/Custom CLI) & bundled Claude config", check_multi_cli_providers},
    {"AI subscription quota parsers & Codex model auto-scanner", check_quota_parsers},
    {"live UI override bundle loader", check_live_ui},
    {"ai usage stats (calls, tokens, cache hit rate & reset)", check_usage_stats},
    {"real SyncTeX bidirectional", nullptr, check_real_synctex},
};

}  // namespace

std::span<const SelfTestCheck> all_checks() { return kChecks; }

}  // namespace self_test
