// The pure half of a compile: output folder, engine arguments and the
// passes after the first run.

#include "latex/compile_plan.h"

#include "state/state.h"

namespace latex {

namespace {

// Decides where a compile writes, what arguments its programs get and which runs follow, without
// starting any of them. The target is planned first, because its relative folder and stem feed the
// engine and bibliography arguments; the first run's output then helps to choose a bibliography
// pass. The choices about passes, reruns and drafts rest on plain substring searches in the texts
// handed in.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string stem_of(const fs::path& file) {
    const std::string stem = file.stem().native();
    return state::is_valid_utf8(stem) ? stem : "main";
}

}  // namespace

CompileTarget plan_compile_target(const fs::path& target, bool target_is_folder, const fs::path& root,
                                  const fs::path& main_file) {
    CompileTarget t;
    t.out_dir = target_is_folder ? target : (target.has_parent_path() ? target.parent_path() : root);
    // Checked before the PDF path is built, so that the path follows the fallback. With root /p,
    // main file main.tex and the file /p/out/a.pdf as target, the folder is /p/out, the PDF
    // /p/out/main.pdf and `rel_out` "out".
    if (!state::rel_path_within_root(root, t.out_dir).ok()) t.out_dir = root;
    t.pdf = t.out_dir / fs::path(main_file.filename()).replace_extension("pdf");
    if (auto r = state::rel_path_within_root(root, t.out_dir); r.ok() && !r.value().empty() && r.value() != ".")
        t.rel_out = r.value();
    t.stem = stem_of(main_file);
    return t;
}

std::vector<std::string> engine_arguments(std::string_view engine, const std::optional<std::string>& rel_out,
                                          std::string_view main_rel) {
    std::vector<std::string> args;
    if (engine == "latexmk") {
        // latexmk starts the engine itself, so the ban on shell escape is handed on through
        // -latexoption.
        args = {"-pdf", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "-latexoption=-no-shell-escape"};
    } else {
        // -recorder lists the files each run read, for the next compile to check.
        args = {"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error", "-synctex=1", "-recorder"};
    }
    if (rel_out) args.push_back("-output-directory=" + *rel_out);
    args.emplace_back(main_rel);
    return args;
}

std::optional<BibliographyPass> plan_bibliography_pass(const BibliographyFacts& facts, std::string_view first_output,
                                                       const std::optional<std::string>& rel_out,
                                                       std::string_view stem) {
    // An undefined command stops the document before its citations, so a
    // bibliography run would have nothing to work on.
    const bool undefined_command = contains(first_output, "Undefined control sequence") &&
                                   !contains(first_output, "Citation");
    if (!facts.has_bib_file || undefined_command) return std::nullopt;
    // The .bcf is looked at before the .aux, because a biblatex run can also print "Citation"
    // warnings, which would otherwise lead to BibTeX.
    if (facts.bcf_exists) {
        BibliographyPass biber{BibliographyPass::Program::Biber, {}, false};
        if (rel_out) biber.args.push_back("--output-directory=" + *rel_out);
        biber.args.emplace_back(stem);
        return biber;
    }
    // LaTeX writes the citations of an \include'd chapter into that chapter's own .aux, so a
    // "Citation" warning in the output counts as well. BibTeX gets the bare stem because it runs
    // in the output folder.
    if (facts.aux_text && (contains(*facts.aux_text, "\\citation{") || contains(first_output, "Citation")))
        return BibliographyPass{BibliographyPass::Program::Bibtex, {std::string(stem)}, true};
    return std::nullopt;
}

bool needs_rerun(int exit_code, std::string_view output) {
    // biblatex asks for its extra run in words of its own; without it the
    // first compile after biber leaves every citation unresolved.
    return exit_code == 0 && (contains(output, "Rerun to get") || contains(output, "Label(s) may have changed") ||
                              contains(output, "Please rerun LaTeX"));
}

std::vector<std::string> draft_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> draft = {"-draftmode"};
    // The option must match the spelling in `engine_arguments` exactly, or the draft run keeps its
    // SyncTeX option.
    for (const auto& a : args)
        if (a != "-synctex=1") draft.push_back(a);
    return draft;
}

bool first_run_is_draft(std::string_view engine, bool has_bib_file, bool clean, std::string_view main_text) {
    // A draft leaves no PDF, so each condition makes it likelier that a full run follows. The
    // brace keeps "\bibliographystyle{plain}" from counting as a bibliography, while "\cite" also
    // matches \citep and \citet.
    return engine == "pdflatex" && has_bib_file && clean && contains(main_text, "\\bibliography{") &&
           (contains(main_text, "\\cite") || contains(main_text, "\\nocite")) && !contains(main_text, "biblatex");
}

bool run_after_bibtex_is_draft(std::string_view engine, int exit_code_before, std::string_view aux_text,
                               std::string_view bbl_text) {
    // With no \bibcite in the old .aux, the entries of the .bbl are new to LaTeX, which then
    // prints the "Label(s) may have changed" that `needs_rerun` looks for.
    return engine == "pdflatex" && exit_code_before == 0 && !contains(aux_text, "\\bibcite{") &&
           contains(bbl_text, "\\bibitem");
}

}  // namespace latex
