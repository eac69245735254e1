#pragma once
// The command line and the data folder, worked out before a mode starts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace startup {

struct Settings {
    /// Empty when no "--data-dir" was given and there is no default.
    std::filesystem::path data_dir;
    bool self_test = false;
    bool mcp = false;
    std::optional<std::filesystem::path> initial_target;
};

/// "VORLITH_DATA_DIR" (trimmed, non-empty), else the home folder joined with
/// ".gemini/antigravity/plugin_data/vorlith"; none without a home folder.
std::optional<std::filesystem::path> default_data_dir();

/// An existing folder, or an existing regular file whose extension is
/// ".pdf" or ".tex" in any case (links followed).
bool is_valid_initial_target(const std::string& path);

/// Reads the arguments after the program name, left to right.
Settings parse_command_line(const std::vector<std::string>& args);

}  // namespace startup
