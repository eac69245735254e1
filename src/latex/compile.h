#pragma once
// Compiling a project: engine choice, the compile tools, and the TeX,
// SyncTeX and TinyTeX parts they stand on. `compile_project` itself is
// declared in latex.h.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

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

/// Tool compile_latex {path, engine?, mainTex?}: a ToolResult whose data is
/// the compile result; a failed compile is "ok": false, not an error.
nlohmann::json compile_latex(const nlohmann::json& args);

/// Tool check_tex_env: {"structuredContent": which of pdflatex, xelatex,
/// lualatex, latexmk are installed, and where}.
nlohmann::json check_tex_env();

/// Tool test_compile_proposal {path, relPath, content, engine?}: compiles the
/// project with one file's text replaced, in a throw-away copy.
nlohmann::json test_compile_proposal(const nlohmann::json& args);

}  // namespace latex
