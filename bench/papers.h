#pragma once
// The window benches' papers: made by pdflatex, as the PDFs users read are.

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace bench_papers {

// A paper of `pages` pages: a section, two paragraphs and a displayed
// equation on each, optionally behind a table of contents.
inline std::string paper_tex(int pages, bool contents = false) {
    std::ostringstream tex;
    tex << "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage[bookmarks=true]{hyperref}\n\\begin{document}\n";
    if (contents) tex << "\\tableofcontents\\newpage\n";
    for (int p = 1; p <= pages; ++p) {
        tex << "\\section{Part " << p << "}\\label{sec:" << p << "}\n";
        for (int k = 0; k < 2; ++k)
            tex << "We consider the sequence of partial sums and show that every bounded monotone sequence of real "
                   "numbers converges; the proof uses the least upper bound property and an estimate of the tail. "
                   "The same argument gives the limit of the averages, compare Section~\\ref{sec:"
                << (p > 1 ? p - 1 : 1) << "}.\n\n";
        tex << "\\begin{equation}\\sum_{k=1}^{n} \\frac{1}{k(k+1)} = 1 - \\frac{1}{n+1}\\end{equation}\n\\newpage\n";
    }
    tex << "\\end{document}\n";
    return tex.str();
}

// Writes `tex` as `stem`.tex in `dir` and runs pdflatex twice, so that the
// references and the contents are resolved.
inline bool compile(const std::filesystem::path& dir, const std::string& stem, const std::string& tex) {
    test_support::write_file(dir / (stem + ".tex"), tex);
    for (int pass = 0; pass < 2; ++pass) {
        auto cmd = shell_env::command_with_path("pdflatex");
        cmd.args = {"-interaction=batchmode", "-halt-on-error", stem + ".tex"};
        cmd.cwd = dir;
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(600)});
        if (!out.ok() || !out.value().success()) return false;
    }
    return std::filesystem::exists(dir / (stem + ".pdf"));
}

}  // namespace bench_papers
