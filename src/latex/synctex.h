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

namespace latex {

namespace fs = std::filesystem;

/// The number after "{key}:" on the first line of the program's output that
/// has one (lines trimmed); none when no such line reads as a number.
std::optional<double> synctex_output_number(std::string_view text, std::string_view key);

/// Appends the trimmed text to `list` unless it is empty or already in `seen`.
void push_unique_candidate(std::set<std::string>& seen, std::vector<std::string>& list, std::string_view text);

/// {"found": true, "page", "x", "y", "h", "v", "width", "height"} for a
/// project file line, or {"found": false, "error"}. Never fails.
nlohmann::json synctex_forward_search(const fs::path& pdf, std::string_view rel_path, std::int64_t line,
                                      std::int64_t column);

/// {"found": true, "relPath", "line", "snippet"} (plus "fallback": "text"
/// for a text match) for a point of a PDF page, or {"found": false, "error"}.
/// `hint` is the text near the point, used only when SyncTeX cannot answer.
nlohmann::json synctex_inverse_search(const fs::path& pdf, std::int64_t page, double x, double y,
                                      std::string_view hint);

/// The best-matching line of the project's .tex and .tikz files for a hint
/// text, as an inverse-search result with "fallback": "text"; none when
/// the hint is shorter than 3 characters or no line matches.
std::optional<nlohmann::json> synctex_text_match(std::string_view hint, const fs::path& pdf);

/// The runs of ASCII letters and digits of at least 5 bytes, longest first
/// (ties in order of appearance), at most 6.
std::vector<std::string> hint_words(std::string_view text);

/// Tool synctex_forward {path, relPath, line?, column?}.
nlohmann::json synctex_forward(const nlohmann::json& args);

/// Tool synctex_inverse {path, page?, x?, y?, hintText?}.
nlohmann::json synctex_inverse(const nlohmann::json& args);

}  // namespace latex
