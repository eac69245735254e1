#pragma once
// The plan of a compile: where it writes, the arguments of the engine, and
// which passes follow the first run (a bibliography pass, one rerun), and
// which runs can be drafts because another certainly follows. Pure
// decisions on what the caller found; running them is compile_project's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex {

namespace fs = std::filesystem;

/// Where a compile writes and under which name.
struct CompileTarget {
    fs::path out_dir;                    // the folder the engine writes into
    std::optional<std::string> rel_out;  // it below the project folder, unless that is "" or "."
    fs::path pdf;                        // out_dir / the main file's name with ".pdf"
    std::string stem;                    // the main file's name without its extension; "main" when not UTF-8
};

/// The output folder is the target itself when it is a folder, else its
/// parent; one outside the project folder gives the project folder.
/// `target` is canonical, `root` the canonical project folder.
CompileTarget plan_compile_target(const fs::path& target, bool target_is_folder, const fs::path& root,
                                  const fs::path& main_file);

/// The arguments of every run of the engine ("latexmk" or a LaTeX engine).
std::vector<std::string> engine_arguments(std::string_view engine, const std::optional<std::string>& rel_out,
                                          std::string_view main_rel);

/// What the bibliography decision reads in the files after the first run.
struct BibliographyFacts {
    bool has_bib_file = false;            // a .bib within three levels of the project folder
    bool bcf_exists = false;              // "{stem}.bcf" in the output folder: biblatex with biber
    std::optional<std::string> aux_text;  // "{stem}.aux" in the output folder, when it exists
};

/// A bibliography run between two engine runs.
struct BibliographyPass {
    enum class Program { Biber, Bibtex };
    Program program = Program::Bibtex;
    std::vector<std::string> args;
    /// BibTeX runs in the output folder, biber in the project folder.
    bool in_output_folder = false;
};

/// The bibliography pass after the first engine run, or none: none without
/// a .bib file, or when the output shows an undefined control sequence and
/// no citation; biber when a .bcf was written, else BibTeX when the .aux
/// cites something or the output mentions a citation.
std::optional<BibliographyPass> plan_bibliography_pass(const BibliographyFacts& facts, std::string_view first_output,
                                                       const std::optional<std::string>& rel_out,
                                                       std::string_view stem);

/// Whether the engine runs once more after a successful run whose output
/// asks for it (LaTeX's and biblatex's own words).
bool needs_rerun(int exit_code, std::string_view output);

/// The arguments of a draft run: pdflatex's "-draftmode" (no PDF written)
/// and no SyncTeX, for a run that another run certainly follows.
std::vector<std::string> draft_arguments(const std::vector<std::string>& args);

/// Whether the first run is a draft: pdflatex from clean (no .aux, .bbl or
/// record of a compile) with a .bib file and a main file that cites and
/// names a BibTeX bibliography, so that BibTeX and another run follow.
bool first_run_is_draft(std::string_view engine, bool has_bib_file, bool clean, std::string_view main_text);

/// Whether the run after a BibTeX pass is a draft: pdflatex, the run before
/// ended well, its .aux defines no citation yet and the .bbl has an entry,
/// so that LaTeX will find its citations changed and ask for another run.
bool run_after_bibtex_is_draft(std::string_view engine, int exit_code_before, std::string_view aux_text,
                               std::string_view bbl_text);

}  // namespace latex
