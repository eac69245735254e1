#pragma once
// Errors and warnings picked out of the text of a compile.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

/// One error or warning: the file it concerns, its line (0 when unknown,
/// always 0 for warnings), the message, and for an error the source text
/// TeX's "l.N" context line shows (empty when none).
struct CompileDiagnostic {
    std::string file;
    std::int64_t line = 0;
    std::string message;
    std::string context = {};
};

void to_json(nlohmann::json& j, const CompileDiagnostic& d);

struct CompileDiagnostics {
    std::vector<CompileDiagnostic> errors;    // at most 40, in order of first appearance
    std::vector<CompileDiagnostic> warnings;  // at most 40
};

/// Reads "!" errors and "file:line: message" errors of -file-line-error,
/// each with the line and source text of the "l.N" context line that
/// follows it before the next error (an undefined control sequence is
/// named in its message), and LaTeX, package and class warnings; the copy
/// the log repeats of terminal output is dropped. `main_rel` names the
/// file of messages that carry none.
CompileDiagnostics parse_compile_diagnostics(std::string_view text, std::string_view main_rel);

}  // namespace latex
