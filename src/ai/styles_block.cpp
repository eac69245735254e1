#include "ai/styles_block.h"

namespace ai {

// FIXME: call styles::build_active_styles_prompt_block(data_dir) once the
// writing-styles module lands; until then no guide is ever active.
std::string active_styles_block(const std::filesystem::path&) { return ""; }

}  // namespace ai
