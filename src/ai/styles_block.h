#pragma once
// The active writing styles' guideline block, as every prompt embeds it.

#include <filesystem>
#include <string>

namespace ai {

/// The block of the active guides; "" when none is active. Never fails.
std::string active_styles_block(const std::filesystem::path& data_dir);

}  // namespace ai
