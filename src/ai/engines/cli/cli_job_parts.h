#pragma once
// What the agy runner and the runner of the other command-line tools both
// prepare for a job: the mode instruction, the screenshots copied where the
// tool can open them, and the prompt as an argument or a file.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/engines/cli/cli_engines.h"
#include "ai/settings/config.h"

namespace ai::detail {

/// The closing instruction of a provider prompt, and whether the tool may
/// edit the project's files itself.
struct JobMode {
    std::string_view instruction;
    bool may_edit = true;
};

/// Advisory review for review mode "suggest", proposals for apply mode
/// "propose", else the workspace agent.
JobMode job_mode(std::string_view review_mode, const AiConfig& settings);

/// The copied screenshots: annotation id -> the copy as the tool names it,
/// and the copies' absolute paths in annotation order.
struct Screenshots {
    std::map<std::string, std::string> names;
    std::vector<fs::path> images;
};

/// Copies the screenshot of every attached annotation that wants one into
/// the run folder as "{id}.png". A copy that fails, or a run folder that
/// cannot be made, is passed over; a refused run folder fails.
common::Result<Screenshots> copy_screenshots(RunWorkFolder& work, const nlohmann::json& annotations);

/// Makes the run folder: true when it exists, false when it could not be
/// made; an error for a refused one.
common::Result<bool> ensure_if_possible(RunWorkFolder& work);

/// `prompt_arg_or_file` into the run folder, made when the prompt must be spilled.
common::Result<std::string> prompt_argument(RunWorkFolder& work, std::string_view prompt);

/// The workspace folder as an extra folder for the tool: its path text when
/// it is an existing folder other than the project root.
std::optional<std::string> extra_folder(const std::optional<fs::path>& workspace, const fs::path& root);

}  // namespace ai::detail
