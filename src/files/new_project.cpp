/*
 * Creates a LaTeX project folder with a starter main.tex and opens it as the workspace. The name
 * is cleaned before a parent folder is looked for, so an unusable name fails without showing a
 * dialog. The folder and its main.tex are then made without replacing what is there, and the
 * finished path goes to the same call that opens a named folder. Failures and a dismissed dialog
 * are answers to the page, not errors of the call.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/dialog_tools.h"
#include "files/projects.h"
#include "platform/dialogs/dialogs.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

namespace {

// The template used when the requested name is neither "notes" nor "beamer", an empty one
// included. Each template must contain NAME, because project_template_text replaces it without
// checking that it was found.
constexpr std::string_view kArticle =
    "\\documentclass[11pt]{article}\n"
    "\\usepackage[utf8]{inputenc}\n"
    "\\usepackage{amsmath,amssymb,amsthm}\n"
    "\\usepackage{geometry}\n"
    "\\geometry{margin=1in}\n"
    "\n"
    "\\title{NAME}\n"
    "\\author{}\n"
    "\\date{\\today}\n"
    "\n"
    "\\begin{document}\n"
    "\\maketitle\n"
    "\n"
    "\\begin{abstract}\n"
    "\n"
    "\\end{abstract}\n"
    "\n"
    "\\section{Introduction}\n"
    "\n"
    "\\end{document}\n";

// Lemma and Definition share the counter of Theorem, so a theorem followed by a lemma reads
// Theorem 1, Lemma 2. The \theoremstyle line affects the declarations after it, so its place
// between Lemma and Definition matters.
constexpr std::string_view kNotes =
    "\\documentclass[11pt]{article}\n"
    "\\usepackage[utf8]{inputenc}\n"
    "\\usepackage{amsmath,amssymb,amsthm}\n"
    "\\usepackage{geometry}\n"
    "\\geometry{margin=1in}\n"
    "\\newtheorem{theorem}{Theorem}\n"
    "\\newtheorem{lemma}[theorem]{Lemma}\n"
    "\\theoremstyle{definition}\n"
    "\\newtheorem{definition}[theorem]{Definition}\n"
    "\n"
    "\\title{NAME}\n"
    "\\author{}\n"
    "\\date{\\today}\n"
    "\n"
    "\\begin{document}\n"
    "\\maketitle\n"
    "\n"
    "\\section{Preliminaries}\n"
    "\n"
    "\\begin{theorem}\n"
    "State your main result here.\n"
    "\\end{theorem}\n"
    "\\begin{proof}\n"
    "\n"
    "\\end{proof}\n"
    "\n"
    "\\end{document}\n";

constexpr std::string_view kBeamer =
    "\\documentclass{beamer}\n"
    "\\usetheme{default}\n"
    "\\usepackage{amsmath,amssymb}\n"
    "\n"
    "\\title{NAME}\n"
    "\\author{}\n"
    "\\date{\\today}\n"
    "\n"
    "\\begin{document}\n"
    "\\frame{\\titlepage}\n"
    "\n"
    "\\begin{frame}{Introduction}\n"
    "\\begin{itemize}\n"
    "  \\item Key idea\n"
    "\\end{itemize}\n"
    "\\end{frame}\n"
    "\\end{document}\n";

// The parent folder: "folderPath" when it is an existing folder, else the
// user's choice (none when the dialog is dismissed).
std::optional<fs::path> choose_parent(state::AppState& app, const json& args) {
    // A named folder that does not exist is not an error: the dialog opens instead.
    if (const auto named = state::resolve_path_arg(state::arg(args, "folderPath")); named && state::is_dir(*named))
        return named;
    platform::dialogs::DialogRequest request;
    request.title = "Choose Parent Folder for New LaTeX Project \u2014 Kestrova";
    if (auto ws = app.workspace_folder.get(); ws && state::is_dir(*ws)) request.start_dir = *ws;
    return platform::dialogs::choose_folder(request);
}

// Writes a new file only; an existing one is never replaced.
common::Status write_new_file(const fs::path& path, std::string_view text) {
    // O_EXCL makes the check and the creation one step, so a file that appears after the caller's
    // own check makes the open fail and keeps its content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return common::Error{state::os_error_text(errno)};
    if (auto written = state::write_fd_all(fd, text); !written.ok()) {
        ::close(fd);
        return written;
    }
    // Some file systems report a failed write as late as the close, so its result counts as well.
    if (::close(fd) != 0) return common::Error{state::os_error_text(errno)};
    return {};
}

}  // namespace

json project_failure(const std::string& message) { return state::structured({{"ok", false}, {"error", message}}); }

// Makes a single folder name from free text. Separators become dashes, so "a/b" gives "a-b" and no
// nested folder; outer dots go last, so "..My: Thesis?." gives "My- Thesis-". A name of dots alone
// gives an empty text, which the caller must refuse.
std::string clean_project_name(std::string_view name) {
    std::string out = state::trim(name);
    for (char& c : out) {
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
    }
    out = state::trim(out);
    const auto first = out.find_first_not_of('.');
    if (first == std::string::npos) return "";
    const auto last = out.find_last_not_of('.');
    return out.substr(first, last - first + 1);
}

std::string project_template_text(std::string_view template_name, std::string_view project_name) {
    const std::string_view body = template_name == "notes" ? kNotes : template_name == "beamer" ? kBeamer : kArticle;
    std::string text(body);
    // The first NAME is the one in \title, and a single replacement leaves a project name that
    // itself contains NAME intact. With "notes" and "Ring Theory" the line becomes \title{Ring
    // Theory}.
    const auto at = text.find("NAME");
    text.replace(at, 4, project_name);
    return text;
}

common::Result<fs::path> create_project_folder(const fs::path& parent, const std::string& name,
                                               std::string_view template_name) {
    const auto folder = parent / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !state::is_dir(folder)) {
        // The folder check can fail without an error code, so one is supplied to give the message
        // a reason.
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return common::Error{"Cannot create folder: " + state::os_error_text(ec)};
    }
    // An existing main.tex is the user's: it is kept as it is.
    const auto main_tex = folder / "main.tex";
    // symlink_status looks at the link itself, so a dangling main.tex link also counts as existing
    // and is left alone.
    if (!fs::exists(fs::symlink_status(main_tex, ec))) {
        auto written = write_new_file(main_tex, project_template_text(template_name, name));
        if (!written) return common::Error{"Cannot write main.tex: " + written.message()};
    }
    return folder;
}

json create_tex_project(state::AppState& app, const json& args) {
    const auto name = clean_project_name(state::arg_string_or_empty(args, "projectName"));
    if (name.empty()) return project_failure("Project name cannot be empty.");
    const auto parent = choose_parent(app, args);
    if (!parent) return state::structured({{"cancelled", true}});
    const auto folder = create_project_folder(*parent, name, state::arg_string_or_empty(args, "template"));
    if (!folder) return project_failure(folder.message());
    return open_named_folder_answer(app, state::path_text(*folder));
}

}  // namespace files
