#pragma once
// The text builders of a job's prompt: the request with its PDF
// annotations, the project's source files, the recent conversation, and
// the source lines behind annotated PDF regions (Smart SyncTeX context).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace ai {

namespace fs = std::filesystem;

/// The budget of the HTTP prompt's source context, in bytes compared and
/// characters cut.
inline constexpr std::size_t kPromptContextBudget = 120000;

/// The user's request about the PDF and the attached annotations, one block
/// each. `screenshots`: annotation id -> the name of its screenshot file.
std::string format_annotations_for_prompt(const fs::path& pdf, const nlohmann::json& annotations,
                                          std::string_view message,
                                          const std::map<std::string, std::string>& screenshots);

/// The project's text files as "===== FILE: {} =====" sections within the budget.
std::string append_project_files(const fs::path& path, std::size_t budget);

/// The newest messages (at most 12, about 20,000 characters) as
/// "User: ..." / "Assistant: ..." paragraphs, oldest first.
std::string format_chat_history(const nlohmann::json& messages);

/// The numbered source lines around each SyncTeX hit of the annotations'
/// boxes, plus the main file's preamble; when nothing maps, the project's
/// files within `fallback_budget`, or with a budget of 0 a hint that lists them.
std::string build_smart_synctex_context(const fs::path& pdf, const nlohmann::json& annotations, std::int64_t radius,
                                        std::size_t fallback_budget);

/// The hint used when SyncTeX maps nothing and no files are to be included.
std::string synctex_unmapped_hint(const fs::path& pdf);

/// A line range [first, last], 1-based.
struct LineRange {
    std::int64_t first;
    std::int64_t last;
};

/// The ranges of one file for the context: the preamble (main file only,
/// `preamble_end` > 0), then each hit ± radius, sorted and merged when they
/// lie within 10 lines of each other. Saturating arithmetic throughout.
std::vector<LineRange> context_ranges(std::int64_t line_count, std::int64_t preamble_end,
                                      const std::vector<std::int64_t>& hits, std::int64_t radius);

}  // namespace ai
