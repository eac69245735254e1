#pragma once
// Errors and warnings picked out of the text of a compile.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

/// One error or warning: the file it concerns, its line (0 when unknown,
/// always 0 for warnings) and the message.
struct CompileDiagnostic {
    std::string file;
    std::int64_t line = 0;
    std::string message;
};

void to_json(nlohmann::json& j, const CompileDiagnostic& d);

struct CompileDiagnostics {
    std::vector<CompileDiagnostic> errors;    // at most 40, in order of first appearance
    std::vector<CompileDiagnostic> warnings;  // at most 40
};

/// Reads "!" errors (line from a following "l.N" context line), "file:line:
/// message" errors of -file-line-error, and LaTeX, package and class
/// warnings; the copy the log repeats of terminal output is dropped.
/// `main_rel` names the file of messages that carry none.
CompileDiagnostics parse_compile_diagnostics(std::string_view text, std::string_view main_rel);

}  // namespace latex
