#pragma once
// Compiling a project: engine choice, the compile tools, and the TeX,
// SyncTeX and TinyTeX parts they stand on. `compile_project` itself is
// declared in latex.h.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "latex/compile_plan.h"
#include "latex/diagnostics.h"
#include "latex/synctex.h"
#include "latex/tex_env.h"
#include "latex/tinytex.h"

namespace latex {

/// The engine for a compile: `requested` when it names one of "pdflatex",
/// "xelatex", "lualatex", "latexmk" (any case, blanks around ignored);
/// otherwise a "% !TEX program = ..." comment in the first 35 lines of the
/// main file's text, else "xelatex" for documents that load xeCJK, ctex or
/// fontspec, else "pdflatex".
std::string choose_engine(std::string_view requested, std::string_view main_text);

/// The outcome of `compile_project`. A compile that could not run has only
/// "ok" false, "error", empty "errors" and "warnings" (and "missingTex"
/// true when the TeX program was not found); one that ran has every key.
struct CompileResult {
    bool ran = false;  // false: the short failure form
    bool ok = false;   // the last engine run exited with 0 and there are no errors
    std::optional<std::string> error;  // why it could not run, or that it was stopped
    bool missing_tex = false;          // not run: the engine is not installed
    bool timed_out = false;            // ran: stopped at the time bound
    int exit_code = -1;                // of the last engine run that started; -1 for a signal
    std::string engine;
    std::string main_tex;  // the main file's relPath
    std::uint64_t duration_ms = 0;
    bool pdf_updated = false;
    std::optional<std::string> pdf_path;  // when the PDF exists after the runs
    double pdf_mtime = 0;
    std::uintmax_t pdf_size = 0;
    std::vector<CompileDiagnostic> errors;
    std::vector<CompileDiagnostic> warnings;
    std::string log_tail;  // the last 12,001 characters of the runs' output

    /// The short failure form with its message.
    static CompileResult failure(std::string message);
};
void to_json(nlohmann::json& j, const CompileResult& r);

/// Which of the four engines are installed, and where: {installed, hasTex,
/// pdflatex, pdflatexPath, xelatex, ...}.
struct TexEnvStatus {
    struct Engine {
        std::string name;
        std::optional<fs::path> path;  // the file found, not its link target
    };
    std::vector<Engine> engines;  // "pdflatex", "xelatex", "lualatex", "latexmk"
};
void to_json(nlohmann::json& j, const TexEnvStatus& s);

/// Looks the four engines up.
TexEnvStatus tex_env_status();

struct TexProjectRoot;

/// Compiles the project (which has a main file) in a throw-away copy with
/// the text of one file (`rel_path`) replaced by `content`, for the PDF
/// named like `path` in the copy. Error: "Invalid relPath.".
common::Result<CompileResult> compile_in_sandbox(const fs::path& path, const TexProjectRoot& project,
                                                 std::string_view rel_path, std::string_view content,
                                                 std::string_view engine);

namespace detail {
/// Whether a run that another certainly follows is a draft (the default);
/// off only in tests that compare the answers and PDFs of both plans.
void use_draft_runs(bool on);
}  // namespace detail

/// Tool compile_latex {path, engine?, mainTex?}: a ToolResult whose data is
/// the compile result; a failed compile is "ok": false, not an error.
common::Result<nlohmann::json> compile_latex(const nlohmann::json& args);

/// Tool check_tex_env: {"structuredContent": `TexEnvStatus`}.
nlohmann::json check_tex_env();

/// Tool test_compile_proposal {path, relPath, content, engine?}: compiles the
/// project with one file's text replaced, in a throw-away copy.
common::Result<nlohmann::json> test_compile_proposal(const nlohmann::json& args);

}  // namespace latex
