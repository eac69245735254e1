#include "ai/engines/cli/cli_job_parts.h"

#include "state/args.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai::detail {

using json = nlohmann::json;

namespace {

constexpr std::string_view kAgentInstruction =
    "You are running as a full local workspace agent. If asked to edit or fix files, edit `.tex` directly OR output "
    "<<<FILE: rel/path.tex>>> / <<<SEARCH>>> / <<<REPLACE>>> / <<<END>>> blocks. If only asked a question, reply "
    "concisely in the user's language without editing files.";
constexpr std::string_view kProposalInstruction =
    "MODE: Diff Proposal Mode (Do NOT edit files on disk). Output <<<FILE: rel/path.tex>>> / <<<SEARCH>>> / "
    "<<<REPLACE>>> / <<<END>>> blocks for candidate edits, or reply concisely if only a question.";
constexpr std::string_view kAdvisoryInstruction =
    "MODE: AI Advisory Review (Human Author Will Edit). Do NOT modify any `.tex` files on disk. Give clear numbered "
    "suggestions in the user's language.";

}  // namespace

JobMode job_mode(std::string_view review_mode, const AiConfig& settings) {
    if (review_mode == "suggest") return {kAdvisoryInstruction, false};
    if (settings.is_object()) {
        if (const auto* apply = state::arg_text(settings, "applyMode"); apply && *apply == "propose")
            return {kProposalInstruction, false};
    }
    return {kAgentInstruction, true};
}

common::Result<bool> ensure_if_possible(RunWorkFolder& work) {
    auto made = work.ensure();
    if (made.ok()) return true;
    if (made.error().code == RunWorkFolder::kRefused) return made.release_error();
    return false;
}

common::Result<Screenshots> copy_screenshots(RunWorkFolder& work, const json& annotations) {
    Screenshots shots;
    if (!annotations.is_array()) return shots;
    for (const auto& a : annotations) {
        if (!a.is_object()) continue;
        if (const auto it = a.find("includeScreenshot"); it != a.end() && *it == false) continue;
        const auto* id = state::arg_text(a, "id");
        const auto* image = state::arg_text(a, "imagePath");
        // The id names the copy: one that is not a plain name (an edited
        // store could hold "../x") gets no copy rather than a path outside.
        if (!id || !image || sanitize_id(*id) != *id || !state::is_file(*image)) continue;
        if (!TRY(ensure_if_possible(work))) continue;
        const auto copy = work.path() / (*id + ".png");
        std::error_code ec;
        fs::copy_file(*image, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) continue;
        shots.names[*id] = work.shown() + "/" + *id + ".png";
        shots.images.push_back(copy);
    }
    return shots;
}

common::Result<std::string> prompt_argument(RunWorkFolder& work, std::string_view prompt) {
    if (prompt_needs_file(prompt)) TRY_STATUS(work.ensure());
    return prompt_arg_or_file(work.path(), prompt, work.shown());
}

std::optional<std::string> extra_folder(const std::optional<fs::path>& workspace, const fs::path& root) {
    if (!workspace || !state::is_dir(*workspace)) return std::nullopt;
    const auto folder = state::canonical_or_absolute(*workspace);
    if (folder == root) return std::nullopt;
    return state::path_text(folder);
}

}  // namespace ai::detail
