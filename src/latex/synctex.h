#pragma once
// SyncTeX: forward search (source line to PDF place), inverse search (PDF
// point to source line) through the TeX installation's "synctex" program,
// and the text-match guess used when that program cannot answer.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace latex {

namespace fs = std::filesystem;

/// The number after "{key}:" on the first line of the program's output that
/// has one (lines trimmed); none when no such line reads as a number.
std::optional<double> synctex_output_number(std::string_view text, std::string_view key);

/// Appends the trimmed text to `list` unless it is empty or already in `seen`.
void push_unique_candidate(std::set<std::string>& seen, std::vector<std::string>& list, std::string_view text);

/// Where a source line lies in the PDF: {"found": true, "page", "x", "y",
/// "h", "v", "width", "height"} (a value SyncTeX did not give, or gave as
/// no finite number, is null), or {"found": false, "error"}.
struct SyncTexForwardResult {
    bool found = false;
    std::string error;  // when not found
    std::int64_t page = 1;
    std::optional<double> x, y, h, v, width, height;

    static SyncTexForwardResult not_found(std::string error);
};
void to_json(nlohmann::json& j, const SyncTexForwardResult& r);

/// The source line of a PDF point: {"found": true, "relPath", "line",
/// "snippet"} (and "fallback": "text" for a text match), or {"found":
/// false, "error"}.
struct SyncTexInverseResult {
    bool found = false;
    std::string error;     // when not found
    std::string rel_path;  // "/"-separated, below the project folder
    std::int64_t line = 0;
    std::string snippet;
    bool text_fallback = false;  // found by `synctex_text_match`, not by SyncTeX

    static SyncTexInverseResult not_found(std::string error);
};
void to_json(nlohmann::json& j, const SyncTexInverseResult& r);

/// The forward search for a project file line. Never fails: a failure is a
/// result with "found" false.
SyncTexForwardResult synctex_forward_search(const fs::path& pdf, std::string_view rel_path, std::int64_t line,
                                            std::int64_t column);

/// The inverse search for a point of a PDF page. `hint` is the text near
/// the point, used only when SyncTeX cannot answer. Never fails.
SyncTexInverseResult synctex_inverse_search(const fs::path& pdf, std::int64_t page, double x, double y,
                                            std::string_view hint);

/// The best-matching line of the project's .tex and .tikz files for a hint
/// text, as an inverse-search result with the text fallback; none when the
/// hint is shorter than 3 characters or no line matches.
std::optional<SyncTexInverseResult> synctex_text_match(std::string_view hint, const fs::path& pdf);

/// The runs of ASCII letters and digits of at least 5 bytes, longest first
/// (ties in order of appearance), at most 6.
std::vector<std::string> hint_words(std::string_view text);

/// Tool synctex_forward {path, relPath, line?, column?}.
common::Result<nlohmann::json> synctex_forward(const nlohmann::json& args);

/// Tool synctex_inverse {path, page?, x?, y?, hintText?}.
common::Result<nlohmann::json> synctex_inverse(const nlohmann::json& args);

}  // namespace latex
