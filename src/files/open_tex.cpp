/*
 * Finds or builds the PDF that goes with a LaTeX source and makes it the open document. One entry
 * opens a picked file and compiles a .tex when the PDF beside it is missing. The other searches
 * the project for an existing PDF first, and falls back on that same open-and-compile path when
 * the search finds nothing. Both leave the result in the current_pdf of AppState.
 */
#include "files/open_tex.h"

#include <algorithm>

#include "files/pdfs.h"
#include "latex/latex.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

namespace {

constexpr const char* kNoPdf = "No PDF found in subproject and compile did not succeed.";

json error_answer(const std::string& message) { return state::structured(json{{"error", message}}); }

// As open_pdf opens the path's text.
common::Result<PdfOpenPayload> open_pdf_at(state::AppState& app, const fs::path& pdf) {
    return open_pdf_named(app, state::path_to_string(pdf));
}

// Takes its argument by value because replace_extension changes the path in place: "/p/ch1.tex"
// gives "/p/ch1.pdf".
fs::path with_pdf_extension(fs::path p) { return p.replace_extension("pdf"); }

std::string utf8_file_name_or(const fs::path& path, const char* fallback) {
    const auto name = path.filename().native();
    if (name.empty() || !state::is_valid_utf8(name)) return fallback;
    return name;
}

/// The first of the fixed candidates that exists: the source's own PDF,
/// the main file's PDF (or main.pdf beside the source), main.pdf in the project.
std::optional<fs::path> fixed_candidate(const fs::path& tex, const latex::TexProjectRoot& project,
                                        const fs::path& root) {
    // Order is preference. For /p/ch/intro.tex with the main file /p/thesis.tex and the root /p,
    // the tries are /p/ch/intro.pdf, /p/thesis.pdf and /p/main.pdf. Existence decides; a PDF older
    // than its source is still taken.
    const fs::path candidates[] = {
        with_pdf_extension(tex),
        project.main_tex ? with_pdf_extension(*project.main_tex) : tex.parent_path() / "main.pdf",
        root / "main.pdf",
    };
    for (const auto& c : candidates)
        if (state::is_file(c)) return state::canonical_or_absolute(c);
    return std::nullopt;
}

std::optional<fs::path> newest_pdf_in(const fs::path& folder) {
    auto found = pdf_files_in_dir(folder);
    if (found.empty()) return std::nullopt;
    // Sorted by time, newest first. A PDF whose metadata could not be read carries 0.0 and sinks
    // to the end, and equal times keep the listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return found.front().second;
}

}  // namespace

std::vector<std::pair<double, fs::path>> pdf_files_in_dir(const fs::path& folder) {
    std::vector<std::pair<double, fs::path>> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened sets the error code and ends the loop at once; an error
    // midway keeps the PDFs found so far.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto path = folder / it->path().filename();
        // The extension is that of the entry's own name, while the path stored below is the
        // canonical one, so a link is returned as its target.
        if (!state::is_file(path) || state::lowercase_extension(path) != ".pdf") continue;
        const auto meta = read_file_meta(path);
        out.emplace_back(meta ? meta->mtime : 0.0, state::canonical_or_absolute(path));
    }
    return out;
}

common::Result<PdfOpenPayload> open_target_file(state::AppState& app, const fs::path& path) {
    const auto p = state::canonical_or_absolute(path);
    if (!state::is_file(p)) return common::Error{"File not found: " + state::path_text(p)};
    const auto ext = state::lowercase_extension(p);
    if (ext == ".pdf") return open_pdf_at(app, p);
    if (ext != ".tex") return common::Error{"Unsupported file type: " + ext};

    const auto pdf = with_pdf_extension(p);
    if (state::is_file(pdf)) return open_pdf_at(app, pdf);
    const auto result = latex::compile_project(pdf, "auto", utf8_file_name_or(p, "main.tex"));
    // The file on disk decides, not the compile's result: a run that reported errors but left a
    // PDF still opens it.
    if (state::is_file(pdf)) return open_pdf_at(app, pdf);
    // The source and the compile's errors let the page open the source
    // that needs the fix.
    return common::error_with_data(result.error.value_or("Failed to compile .tex to PDF."),
                                   json{{"texPath", state::path_to_string(p)}, {"compile", result}});
}

json open_local_tex_path(state::AppState& app, const json& args) {
    const auto source = state::resolve_path_arg(state::arg(args, "absPath"));
    if (!source || !state::is_file(*source)) return error_answer("Source file not found.");
    const auto tex = state::canonical_or_absolute(*source);
    const auto project = latex::find_project_main_tex(tex);
    const auto root = state::canonical_or_absolute(project.project_dir);
    auto rel = state::rel_path_within_root(root, tex);
    // A source that does not lie beneath the project root is shown by its file name alone.
    const auto rel_path = rel.ok() ? rel.value() : utf8_file_name_or(tex, "main.tex");

    auto chosen = fixed_candidate(tex, project, root);
    if (!chosen) chosen = newest_pdf_in(tex.parent_path());
    if (!chosen) {
        // The PDF beside the source was already looked for and missed, so this call normally goes
        // on to compile.
        auto opened = open_target_file(app, tex);
        if (!opened.ok()) {
            json answer = state::failure_data(opened.error().message, opened.error().data);
            // texPath marks a failed compile; other failures, such as a missing file, go out
            // without relPath.
            if (answer.contains("texPath")) answer["relPath"] = rel_path;
            return state::structured(std::move(answer));
        }
        if (!opened->path) return error_answer(kNoPdf);
        chosen = fs::path(*opened->path);
    }
    if (!state::is_file(*chosen)) return error_answer(kNoPdf);
    const auto pdf_path = state::path_to_string(*chosen);
    // Needed for a PDF found by the search, which has not passed through the opening code that
    // sets this.
    app.current_pdf.set(pdf_path);
    return state::structured(json{{"pdfPath", pdf_path}, {"relPath", rel_path}});
}

}  // namespace files
