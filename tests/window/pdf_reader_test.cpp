// The PDF reader in the real window, on papers that pdflatex makes here (an
// outline, internal and external links, named destinations, equations):
// tabs, rendering and zoom, navigation, find, annotations, highlights and
// bookmarks, and what of them ends up in the PDF file, read back with qpdf.
// Each test saves screenshots of its main states beside the program.

#include <gtest/gtest.h>

#include <set>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// A three-page paper: sections in the outline, a theorem and an equation
// with named destinations, links to them, a web address, a mail address and
// a link to a local file that the page must refuse.
constexpr const char* kPaperTex = R"TEX(\documentclass{article}
\usepackage{amsmath,amsthm}
\usepackage[colorlinks=true,bookmarks=true,bookmarksnumbered=true]{hyperref}
\newtheorem{theorem}{Theorem}
\title{A Small Paper on Sums}
\author{A. Author}
\date{}
\begin{document}
\maketitle
\section{Introduction}\label{sec:intro}
We study the identity in Theorem~\ref{thm:main} and equation~\eqref{eq:sum}.
See \url{https://example.org/paper} or write to \href{mailto:author@example.org}{the author}.
A forbidden link: \href{file:///etc/passwd}{local file}.
\begin{equation}\label{eq:sum}
\sum_{k=1}^{n} k = \frac{n(n+1)}{2}
\end{equation}
\newpage
\section{Main Result}\label{sec:main}
\begin{theorem}\label{thm:main}
For every $n \ge 1$ the sum of squares is $\sum_{k=1}^{n} k^2 = \frac{n(n+1)(2n+1)}{6}$.
\end{theorem}
\begin{proof} By induction, using~\eqref{eq:sum}. \end{proof}
\subsection{A Remark}
The theorem generalises; compare Section~\ref{sec:intro}.
\newpage
\section{Conclusion}\label{sec:end}
Back to Theorem~\ref{thm:main} on page~\pageref{thm:main}. The word Theorem appears again: Theorem.
\end{document}
)TEX";

// The same kind of text without hyperref: a PDF without an outline.
constexpr const char* kPlainTex = R"TEX(\documentclass{article}
\begin{document}
\section{Opening}
Plain notes without any outline.
\newpage
\section{Closing}
The end of the notes.
\end{document}
)TEX";

/// Runs pdflatex twice (for the references) in `dir`; the PDF's path.
fs::path compile(const fs::path& dir, const std::string& stem, const std::string& tex) {
    // The stem names everything a run leaves behind: "paper" gives paper.tex here and then
    // paper.pdf and paper.synctex.gz next to it, which are the names paper_with_source copies.
    test_support::write_file(dir / (stem + ".tex"), tex);
    for (int pass = 0; pass < 2; ++pass) {
        auto cmd = shell_env::command_with_path("pdflatex");
        // nonstopmode keeps pdflatex from waiting at a prompt nobody answers, and halt-on-error
        // turns the first error into a failing exit code. The source is given by its bare name, so
        // the command depends on the working folder set below, where the output lands too. The
        // synctex option writes the map from places in the PDF to source lines that the
        // double-click and Ctrl-click steps rely on.
        cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "-synctex=1", stem + ".tex"};
        cmd.cwd = dir;
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
        // An EXPECT because a function that returns a value cannot use ASSERT, which returns
        // nothing. The message is pdflatex's own output when it ran, else the reason it could not
        // be run. The path below is returned even after a failure, so a missing PDF shows up again
        // where the papers are copied.
        EXPECT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
    }
    return dir / (stem + ".pdf");
}

/// The papers, compiled once for the whole program and copied per test.
const fs::path& built_papers() {
    // A function-local static runs its initialiser once, at the first call, so the first test that
    // opens a Reader pays for the pdflatex runs and the later ones reuse the files. The TempDir is
    // held by a pointer that is not deleted, so the returned reference stays valid for as long as
    // tests run. Tests work on copies, because the reader writes into the PDFs it opens.
    static TempDir* dir = [] {
        auto* d = new TempDir();
        compile(d->path(), "paper", kPaperTex);
        compile(d->path(), "plain", kPlainTex);
        return d;
    }();
    return dir->path();
}

/// The paper with its source and SyncTeX data beside it, in the folder `dir`.
fs::path paper_with_source(const fs::path& dir) {
    // An existing folder is accepted here, but copy_file below throws when a target file is
    // already there, so each folder can be filled this way once.
    fs::create_directories(dir);
    for (const char* name : {"paper.pdf", "paper.tex", "paper.synctex.gz"}) fs::copy_file(built_papers() / name, dir / name);
    return dir / "paper.pdf";
}

/// The program's own marks in a PDF, read with qpdf: highlight texts (by
/// their "kestrova-" names) and the titles of the outline items it wrote.
struct Marks {
    // In the order the loop in marks_in meets them: nlohmann's objects are sorted by key as text,
    // so "obj:10 0 R" comes before "obj:9 0 R". It is neither page order nor necessarily the order
    // of creation, which matters to a test that compares the whole list.
    std::vector<std::string> highlights;
    // The /Title of each dictionary that carries a /KSBookmark key. Unlike the highlights, these
    // are not checked for being reachable from a page or from the outline's root.
    std::vector<std::string> bookmarks;
};

// qpdf's JSON version 2 writes text strings with the prefix "u:", so "u:Key result" becomes "Key
// result". Other strings, such as names and references, come back unchanged, and a value that is
// no string, including the null used as default for a missing key, becomes "".
std::string pdf_text(const json& v) {
    if (!v.is_string()) return "";
    auto s = v.get<std::string>();
    return s.starts_with("u:") ? s.substr(2) : s;
}

// Reads the file in two passes over qpdf's object table: the first collects what the pages refer
// to, the second picks the program's marks among all objects. It can be called repeatedly while
// the program is still at work, as the tests do through eventually().
Marks marks_in(const fs::path& pdf) {
    auto cmd = shell_env::command_with_path("qpdf");
    // The key filter limits the output to the object table, the one part read below. The JSON goes
    // to standard output, so the PDF itself is left as it is.
    cmd.args = {"--json=2", "--json-key=qpdf", pdf.string()};
    const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(60)});
    Marks marks;
    // Any exit code but 0 counts as a failure of the test, including the 3 that qpdf uses when it
    // succeeded with warnings. A file that qpdf has to complain about therefore fails the test
    // even if its marks could be read.
    if (!out.ok() || out.value().exit_code != 0) {
        ADD_FAILURE() << "qpdf failed on " << pdf;
        return marks;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw. Such output, or output without the "qpdf" key, answers empty marks. The key is
    // checked first because doc is const, and operator[] on a const object requires the key to
    // exist.
    const auto doc = json::parse(out.value().out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("qpdf")) return marks;
    // The writer appends updates, so earlier marks stay in the file as
    // objects no page refers to: only a page's annotations count.
    std::set<std::string> on_pages;
    // In version 2 the "qpdf" entry is an array of two: a header at index 0 and, at index 1, the
    // map of objects with keys such as "obj:12 0 R".
    for (const auto& [key, obj] : doc["qpdf"][1].items()) {
        // Stream objects hold "stream" instead of "value", and some values are plain arrays,
        // numbers or strings. They are passed over because value() below throws when it is called
        // on anything but an object.
        if (!obj.is_object() || !obj.contains("value") || !obj["value"].is_object()) continue;
        const auto& annots = obj["value"].value("/Annots", json());
        // A reference inside the array reads "12 0 R" while the table's key for the same object is
        // "obj:12 0 R", so the prefix is added to make the two comparable. Pages count when their
        // dictionary holds the array itself; a reference in its place is a string and fails the
        // is_array test.
        if (obj["value"].value("/Type", "") == "/Page" && annots.is_array())
            for (const auto& ref : annots)
                if (ref.is_string()) on_pages.insert("obj:" + ref.get<std::string>());
    }
    // A second pass is needed because the table is sorted by key, not by use: an annotation can
    // come before the page that refers to it, so the set has to be complete before it is asked.
    for (const auto& [key, obj] : doc["qpdf"][1].items()) {
        if (!obj.is_object() || !obj.contains("value") || !obj["value"].is_object()) continue;
        const auto& v = obj["value"];
        // Three conditions make a highlight count: a page refers to it, its subtype is /Highlight,
        // and its name starts with the program's prefix. Highlights that another program put into
        // the file are left out by the last one.
        if (on_pages.contains(key) && v.value("/Subtype", "") == "/Highlight" && pdf_text(v.value("/NM", json())).starts_with("kestrova-"))
            marks.highlights.push_back(pdf_text(v.value("/Contents", json())));
        // This test stands apart from the one above, so an outline item needs no page that refers
        // to it. The presence of the key is enough; its value is not looked at.
        if (v.contains("/KSBookmark")) marks.bookmarks.push_back(pdf_text(v.value("/Title", json())));
    }
    return marks;
}

// Reader passes this as the helpers of its window, so it runs ahead of the body of each r.run()
// call and its names are in scope there; a body must not declare wb, f, key or the others again.
// key() answers whether the page cancelled the event, which is how a test sees that a shortcut was
// taken. drawn(n) turns false as soon as the zoom changes and true again once page n is rendered
// at the new scale, so a wait on it after a zoom or a jump covers the redraw.
constexpr const char* kStarted = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && $('pagesColumn') && $('pagesColumn').childElementCount > 0);
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  const change = (el, value) => { el.value = value; el.dispatchEvent(new Event('change', {bubbles: true})); };
  const key = (init, target = document.body) => {
    const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const pill = () => ($('statusPill').firstChild ? $('statusPill').firstChild.textContent : '');
  const failing = () => $('statusPill').classList.contains('failure');
  // The page is drawn at the current zoom: canvas, text layer and links.
  const drawn = (n) => { const s = wb.state.pageRenderState.get(n); return !!s && s.renderedScale === wb.state.scale && !s.rendering; };
  const spanWith = (n, text) => [...document.querySelectorAll('#pageBox' + n + ' .textLayer span.has-text')].find((s) => s.textContent.includes(text));
  // Every test starts with a paper shown, and every step with its current page.
  await until(() => wb.state.pdfDoc && !wb.state.loading && drawn(wb.state.currentPage || 1));
)JS";

/// One program in one window on fresh home and data folders, with copies
/// of the papers in a folder of its own.
class Reader : public window_test::Window {
public:
    // The base is built first, so the data folder exists when the body seeds it, and m_docs exists
    // before the copies go in. "pdf" is the prefix of the screenshots: shot("tabs") saves
    // pdf-tabs.png.
    Reader() : Window(kStarted, "pdf") {
        // The filter leaves the .tex and SyncTeX files behind, so the papers in this folder have
        // no source. The annotation test depends on that for its "no .tex source" label; the test
        // that needs the source makes its own folder with paper_with_source.
        for (const auto& entry : fs::directory_iterator(built_papers()))
            if (entry.path().extension() == ".pdf") fs::copy_file(entry.path(), m_docs / entry.path().filename());
        // The same paper under a name that differs only in letter case.
        fs::copy_file(m_docs / "paper.pdf", m_docs / "Paper.pdf");
        (void)state::write_json_atomic(data() / "state.json", json{{"last_pdf", doc("paper.pdf")}});
        // Comes last because state.json has to be in place when the program reads it: its last_pdf
        // is the paper shown first, and the helpers wait for a paper in each script. A failed
        // start does not throw here but is checked by OPEN.
        start();
    }
    // The program ends before its documents go.
    ~Reader() override { stop(); }
    // The path as text, in the form state.json and the page's scripts use; file() gives the same
    // place for work on the disk.
    std::string doc(const std::string& name) const { return state::path_to_string(m_docs / name); }
    fs::path file(const std::string& name) const { return m_docs / name; }

    /// Real input of the mouse alone.
    void mouse(const std::vector<json>& steps) { act(json::array({window_test::input::mouse(steps)})); }
    // Ends the session's held input, for use after a sequence that was spread over several act()
    // calls. It is not the release() of window_test::input, which is one step within a mouse
    // sequence and lets the button up.
    void release() { session().release_input(); }

private:
    // A member of the derived class is destroyed before the base's destructor runs, so stopping
    // the program in ~Window alone would come after this folder is gone. That is why ~Reader calls
    // stop() in its own body.
    TempDir m_docs;
};

// Turns text into a quoted JavaScript literal, so a path with quotes or backslashes can be spliced
// into a script: a"b becomes "a\"b" with its quotes. A JSON string is a valid JavaScript string,
// which makes dump() enough.
std::string js(const std::string& text) { return json(text).dump(); }

// A macro and not a function because a failed ASSERT returns from the function it stands in: here
// that has to be the test itself. It also declares the reader in the test's scope. The last line
// has no semicolon, so the caller's ends the statement.
#define OPEN(r) \
    Reader r;      \
    ASSERT_TRUE(r.ok()) << r.error()

TEST(PdfReader, pdfs_open_in_tabs_render_lazily_zoom_and_come_back_after_a_restart) {
    OPEN(r);
    // The script gathers all values and the checks come afterwards, so one failure does not hide
    // the others. The order matters: the scale is noted before zooming to prove that fitting
    // returns to it, and the jump to page 3 comes before the second paper opens, because the first
    // tab has to remember that page for the checks on the rows and on switching back.
    const auto a = r.run(R"JS(
      const first = {title: $('docTitle').textContent, total: $('pageTotal').textContent, page: $('pageInput').value,
                     spans: document.querySelectorAll('#pageBox1 .textLayer .has-text').length,
                     links: document.querySelectorAll('#pageBox1 .pdf-link').length, zoom: $('zoomLabel').textContent,
                     fit: $('btnFitWidth').classList.contains('active'), tabBar: getComputedStyle($('pdfTabBar')).display};
      const fitZoom = wb.state.scale;
      $('btnZoomIn').click();
      const zoomedIn = {ratio: wb.state.scale / fitZoom, fit: wb.state.fitWidth, label: $('zoomLabel').textContent};
      for (let i = 0; i < 20; i++) $('btnZoomIn').click();
      const most = $('zoomLabel').textContent;
      $('btnFitWidth').click();
      const refit = Math.abs(wb.state.scale - fitZoom) < 1e-9;
      // The page field: Enter clamps, a word or 0 is refused when leaving.
      const input = $('pageInput');
      input.focus(); input.value = '9999';
      input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
      await until(() => wb.state.currentPage === 3);
      const last = {page: wb.state.currentPage, field: input.value};
      input.focus(); input.value = '0'; input.blur();
      const refused = input.value;
      await f.call('openPdfDocument', )JS" + js(r.doc("Paper.pdf")) + R"JS();
      await until(() => drawn(1));
      const tabs = wb.state.openPdfTabs.map((t) => t.name);
      $('pdfTabCountBadge').click();
      await frame();
      const rows = [...document.querySelectorAll('#pdfTabList .pdf-drawer-row')].map((row) => row.textContent);
      return {first, zoomedIn, most, refit, last, refused, tabs, rows, badge: $('pdfTabCountBadge').textContent,
              title: $('pdfActiveTabTitle').textContent};
    )JS");
    EXPECT_EQ(a["first"]["title"], "paper.pdf");
    EXPECT_EQ(a["first"]["total"], "/ 3");
    EXPECT_EQ(a["first"]["page"], "1");
    EXPECT_GT(a["first"]["spans"].get<int>(), 5);
    // The source puts five links on page 1: the theorem, the equation, the web address, the mail
    // address and the local file. The check leaves room for one fewer.
    EXPECT_GE(a["first"]["links"].get<int>(), 4);
    EXPECT_EQ(a["first"]["fit"], true);
    EXPECT_NE(a["first"]["tabBar"], "none");
    // One step multiplies the scale by 1.15. The ratio is compared, not the scale, because the
    // fitted scale depends on the width of the window.
    EXPECT_NEAR(a["zoomedIn"]["ratio"].get<double>(), 1.15, 1e-9);
    EXPECT_EQ(a["zoomedIn"]["fit"], false);
    // The upper limit, reached by 21 clicks in all. At 1.15 a step they would multiply the scale
    // by about 18.8, so a fitted scale anywhere above about 0.19 runs into 350%.
    EXPECT_EQ(a["most"], "350%");
    EXPECT_EQ(a["refit"], true);
    EXPECT_EQ(a["last"]["page"], 3);
    EXPECT_EQ(a["last"]["field"], "3");
    // The 0 typed before leaving the field is replaced by the current page, which was still 3
    // after the clamped 9999.
    EXPECT_EQ(a["refused"], "3");
    // Two files whose names differ only in letter case are two tabs.
    EXPECT_EQ(a["tabs"], (json{"paper.pdf", "Paper.pdf"}));
    // An ASSERT because the rows are indexed next: a is const, and reading a const JSON array past
    // its end is undefined.
    ASSERT_EQ(a["rows"].size(), 2u);
    // The row of the first tab shows the page it was left on, 3, though the second paper is the
    // one on display by now.
    EXPECT_NE(a["rows"][0].get<std::string>().find("p. 3 / 3"), std::string::npos) << a.dump();
    EXPECT_EQ(a["badge"], "2");
    EXPECT_EQ(a["title"], "📄 Paper.pdf");
    r.shot("tabs");

    // Switching back restores the first tab's own page; a restart lists both.
    const auto b = r.run(R"JS(
      document.querySelector('#pdfTabList .pdf-drawer-row').click();
      await until(() => wb.state.path.endsWith('/paper.pdf') && !wb.state.loading);
      await frame();
      const back = {page: wb.state.currentPage, field: $('pageInput').value};
      return {back, stored: JSON.parse(localStorage.getItem('vlx_open_pdf_tabs_v1')).tabs.map((t) => t.name)};
    )JS");
    EXPECT_EQ(b["back"]["page"], 3);
    EXPECT_EQ(b["back"]["field"], "3");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces. Two plain strings in braces make a JSON array.
    EXPECT_EQ(b["stored"], (json{"paper.pdf", "Paper.pdf"}));
    // The page's script state is lost here, so the tabs checked next can only come from what was
    // stored before.
    r.reload();
    const auto c = r.run(R"JS(
      await until(() => drawn(1));
      return {tabs: wb.state.openPdfTabs.map((t) => t.name),
              rows: [...document.querySelectorAll('#pdfTabList .pdf-drawer-sub')].map((s) => s.textContent)};
    )JS");
    EXPECT_EQ(c["tabs"], (json{"paper.pdf", "Paper.pdf"}));
    // The first row belongs to the tab that is not shown and carries its folder's name, the second
    // to the shown one and carries its page. file("") ends in a separator, so its parent_path() is
    // the documents folder itself and filename() gives that folder's name.
    ASSERT_EQ(c["rows"].size(), 2u);
    // A switch from the bytes cache does not ask the back end, so the file
    // read last (Paper.pdf) is the one shown after the restart.
    EXPECT_EQ(c["rows"][0], r.file("").parent_path().filename().string());
    EXPECT_EQ(c["rows"][1], "p. 1 / 3");
}

TEST(PdfReader, outline_links_and_history_move_through_the_paper_and_external_links_stay_outside) {
    OPEN(r);
    // Follows one jump and its way back, then hovers a link. The wait for the preview also asks
    // that the canvas wrapper is displayed, since the card can be visible before its picture is.
    // The pointer event is sent by script to the link, so the real mouse position plays no part.
    const auto a = r.run(R"JS(
      change($('workspaceModeSelect'), 'read');
      document.querySelector('[data-rail-tab="outline"]').click();
      await until(() => document.querySelector('#panelOutline .outline-item'));
      const items = [...document.querySelectorAll('#panelOutline .outline-item')].map((b) => b.textContent);
      [...document.querySelectorAll('#panelOutline .outline-item')].find((b) => b.textContent === '2 Main Result').click();
      await until(() => wb.state.currentPage === 2);
      const outline = {page: wb.state.currentPage, flash: !!$('pageBox2').querySelector('.jump-flash'),
                       history: getComputedStyle($('pdfHistoryGroup')).display !== 'none', backTip: $('btnBack').title};
      $('btnBack').click();
      await until(() => wb.state.currentPage === 1);
      const back = {page: wb.state.currentPage, status: pill(), forward: !$('btnForward').disabled};
      // An internal link: a named destination, with its hover preview.
      await until(() => drawn(1) && document.querySelector('#pageBox1 .pdf-link'));
      const links = [...document.querySelectorAll('#pageBox1 .pdf-link')];
      const theorem = links.find((l) => l.title === 'Jump to theorem.1');
      theorem.dispatchEvent(new PointerEvent('pointerenter'));
      await until(() => $('previewCard').classList.contains('visible') && $('previewCanvasWrap').style.display !== 'none', 5000);
      const preview = {title: $('previewTitle').textContent, marker: $('previewMarker').style.display, width: $('previewCanvas').width};
      return {items, outline, back, preview, tips: links.map((l) => l.title),
              hrefs: links.filter((l) => l.hasAttribute('href') || l.hasAttribute('target')).length};
    )JS");
    // The outline is listed flat in document order, with the subsection between its section and
    // the next one. The numbers come from hyperref's bookmarksnumbered option in the paper's
    // source.
    EXPECT_EQ(a["items"], (json{"1 Introduction", "2 Main Result", "2.1 A Remark", "3 Conclusion"}));
    EXPECT_EQ(a["outline"]["page"], 2);
    EXPECT_EQ(a["outline"]["flash"], true);
    EXPECT_EQ(a["outline"]["history"], true);
    // The button's tip names the page it leads to, so it proves that the jump recorded page 1,
    // where the reader stood, and not its target.
    EXPECT_EQ(a["outline"]["backTip"], "Jump Back to p. 1 (Alt+Left)");
    EXPECT_EQ(a["back"]["page"], 1);
    EXPECT_EQ(a["back"]["status"], "Back to p. 1");
    EXPECT_EQ(a["back"]["forward"], true);
    EXPECT_EQ(a["preview"]["title"], "p. 2  ·  theorem.1");
    EXPECT_EQ(a["preview"]["marker"], "");
    EXPECT_GT(a["preview"]["width"].get<int>(), 100);
    // The tips are searched as one dumped string, so a tip may hold more than the expected part
    // and their order on the page does not matter.
    const auto tips = a["tips"].dump();
    for (const char* tip : {"Jump to equation.1", "https://example.org/paper", "mailto:author@example.org"})
        EXPECT_NE(tips.find(tip), std::string::npos) << tip << " in " << tips;
    // Links never carry an address the web view could follow itself.
    EXPECT_EQ(a["hrefs"], 0);
    r.shot("link-preview");

    // Each script has its own scope, so the links are looked up again. The list is taken while
    // page 1 is in view and used after the jump to page 2 as well: the click on the forbidden link
    // is sent to the element itself, wherever the viewer has scrolled.
    const auto b = r.run(R"JS(
      const links = [...document.querySelectorAll('#pageBox1 .pdf-link')];
      links.find((l) => l.title === 'Jump to theorem.1').dispatchEvent(new PointerEvent('pointerleave'));
      links.find((l) => l.title === 'Jump to theorem.1').click();
      await until(() => wb.state.currentPage === 2);
      const followed = {page: wb.state.currentPage, card: $('previewCard').classList.contains('visible')};
      links.find((l) => l.title.includes('passwd')).click();
      await frame();
      const refused = {status: pill(), failing: failing(), url: location.href};
      key({key: 'ArrowLeft', altKey: true});
      await until(() => wb.state.currentPage === 1);
      $('btnHoverPreview').click();
      return {followed, refused, afterAltLeft: wb.state.currentPage, previewStored: localStorage.getItem('vlx_hover_preview_v1'),
              previewTip: $('btnHoverPreview').title};
    )JS");
    EXPECT_EQ(b["followed"]["page"], 2);
    EXPECT_EQ(b["followed"]["card"], false);
    EXPECT_EQ(b["refused"]["status"], "Could not open link: unsupported address");
    EXPECT_EQ(b["refused"]["failing"], true);
    // The window is still on the program's own page, so the refused link did not navigate it away.
    EXPECT_EQ(b["refused"]["url"], "kestrova://localhost/index.html");
    EXPECT_EQ(b["afterAltLeft"], 1);
    EXPECT_EQ(b["previewStored"], "0");
    EXPECT_EQ(b["previewTip"], "Link Hover Preview: OFF (click to enable floating theorem/equation previews)");
    r.shot("link-refused");
}

TEST(PdfReader, find_counts_the_matches_of_every_page_marks_them_and_steps_through_them) {
    OPEN(r);
    // The search ignores case at first, and the count of 6 follows from the paper: one "Theorem"
    // on page 1, the theorem's heading and "The theorem generalises" on page 2, and three on page
    // 3. A new mention in kPaperTex changes these numbers. The first wait asks for the count and
    // the current mark together, because the count alone does not show that the mark is drawn.
    const auto a = r.run(R"JS(
      change($('workspaceModeSelect'), 'read');
      const opened = key({key: 'f', ctrlKey: true});
      await frame();
      const input = $('pdfFindInput');
      input.value = 'theorem';
      input.dispatchEvent(new Event('input'));
      await until(() => $('pdfFindCount').textContent === '1 / 6' && document.querySelector('#pageBox1 mark.pdf-find-hit.current'));
      const first = {count: $('pdfFindCount').textContent, bar: getComputedStyle($('pdfFindBar')).display,
                     pressed: $('btnPdfFind').classList.contains('active'),
                     current: document.querySelectorAll('#pageBox1 mark.pdf-find-hit.current').length};
      const enter = (shiftKey) => input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', shiftKey, bubbles: true}));
      enter(false);
      await until(() => $('pdfFindCount').textContent === '2 / 6');
      const second = {count: $('pdfFindCount').textContent, page: wb.state.currentPage};
      enter(true); enter(true);
      await until(() => $('pdfFindCount').textContent === '6 / 6');
      const wrapped = {count: $('pdfFindCount').textContent, page: wb.state.currentPage};
      await until(() => drawn(3));
      await until(() => document.querySelectorAll('#pageBox3 mark.pdf-find-hit').length === 3);
      const marks3 = document.querySelectorAll('#pageBox3 mark.pdf-find-hit').length;
      $('btnPdfFindCase').click();
      await until(() => $('pdfFindCount').textContent === '1 / 1');
      return {opened, first, second, wrapped, marks3, caseCount: $('pdfFindCount').textContent, scrolledFrame: document.scrollingElement.scrollTop};
    )JS");
    // True means the page cancelled the key event, so Ctrl+F went to its own find bar and the web
    // view's default did not apply.
    EXPECT_EQ(a["opened"], true);
    EXPECT_EQ(a["first"]["count"], "1 / 6");
    EXPECT_EQ(a["first"]["bar"], "flex");
    EXPECT_EQ(a["first"]["pressed"], true);
    EXPECT_EQ(a["first"]["current"], 1);
    EXPECT_EQ(a["second"]["count"], "2 / 6");
    EXPECT_EQ(a["second"]["page"], 2);
    // Two steps back from match 2 go to 1 and then, past the start, round to the last one, 6,
    // which lies on page 3.
    EXPECT_EQ(a["wrapped"]["count"], "6 / 6");
    EXPECT_EQ(a["wrapped"]["page"], 3);
    EXPECT_EQ(a["marks3"], 3);
    // With case respected, "theorem" fits just one place, "The theorem generalises" on page 2, and
    // the position starts again at 1.
    EXPECT_EQ(a["caseCount"], "1 / 1");
    // Only the viewer scrolls to a match, never the page's frame.
    EXPECT_EQ(a["scrolledFrame"], 0);
    r.shot("find");
    // Closing the bar has to take the marks out of all pages, so they are counted over the whole
    // document here and not within one page box.
    const auto b = r.run(R"JS(
      key({key: 'Escape'});
      await frame();
      return {bar: getComputedStyle($('pdfFindBar')).display, marks: document.querySelectorAll('mark.pdf-find-hit').length,
              pressed: $('btnPdfFind').classList.contains('active')};
    )JS");
    EXPECT_EQ(b["bar"], "none");
    EXPECT_EQ(b["marks"], 0);
    EXPECT_EQ(b["pressed"], false);
}

TEST(PdfReader, annotations_are_captured_kept_on_refusal_sent_copied_and_written_into_the_pdf) {
    OPEN(r);
    // In the AI mode boxes are drawn on blank space, or anywhere with Shift
    // held; the box goes around the equation of page 1.
    using namespace window_test::input;
    // The corners are viewport coordinates, as the mouse actions need them: from 30% to 80% of the
    // page's width, 30 px above the equation to 20 px below it. Either of two texts finds the
    // equation, its number or the start of its fraction, since the text layer decides how the
    // formula is cut into spans.
    const auto at = r.run(R"JS(
      change($('workspaceModeSelect'), 'ai_auto');
      await until(() => drawn(1));
      const eq = spanWith(1, '(1)') || spanWith(1, 'n(n');
      const box = $('pageBox1').getBoundingClientRect();
      const e = eq.getBoundingClientRect();
      return {x0: box.left + box.width * 0.3, y0: e.top - 30, x1: box.left + box.width * 0.8, y1: e.bottom + 20};
    )JS");
    // The button stays down between the steps, so the drag can be looked at
    // half way.
    r.act(json::array({keyboard({key_down(kShift)}),
                       window_test::input::mouse({pause(0), move_to(at["x0"], at["y0"]), press(),
                                                  move_to(at["x0"].get<double>() + 3, at["y0"].get<double>() + 2)})}));
    // The pointer has moved 3 px across and 2 px down by now, about 3.6 px, which is within the 4
    // px that still count as a click, so no rectangle may be there yet.
    const auto small = r.run("return !!$('pageBox1').querySelector('.draw-rect');");
    r.mouse({move_to(at["x1"], at["y1"], 200)});
    const auto drawing = r.run("return {rect: !!$('pageBox1').querySelector('.draw-rect'), cls: $('viewerWrap').classList.contains('drawing-box')};");
    // Sources of one WebDriver request advance together step by step. The keyboard's pause fills
    // the step in which the mouse button goes up, so Shift is let go one step later and is still
    // held when the drag ends.
    r.act(json::array({keyboard({pause(0), key_up(kShift)}), window_test::input::mouse({release()})}));
    r.release();
    // Not const, because the two observations made during the drag are added to it below. The
    // badge is waited for since it shows a placeholder while the source line is looked up, and the
    // label read afterwards depends on the outcome.
    auto a = r.run(R"JS(
      await until(() => $('composerCard').classList.contains('visible'));
      await until(() => $('composerSourceBadge').textContent !== 'Locating .tex line...', 5000);
      return {title: $('composerTitle').textContent, image: ($('composerPreview').src || '').slice(0, 22),
              quote: $('composerQuote').textContent, label: $('composerAttachImgLabel').textContent,
              send: getComputedStyle($('btnComposerSend')).display, left: wb.state.draftAnnotation.rect.x};
    )JS");
    a["clickSized"] = small;
    a["drawing"] = drawing;
    EXPECT_EQ(a["clickSized"], false) << "a drag of 4 px or less is a click";
    EXPECT_EQ(a["drawing"]["rect"], true);
    EXPECT_EQ(a["drawing"]["cls"], true);
    EXPECT_EQ(a["title"], "Comment on Page 1 (Region)");
    EXPECT_EQ(a["image"], "data:image/png;base64,");
    EXPECT_NE(a["quote"].get<std::string>().find("("), std::string::npos) << a.dump();
    EXPECT_EQ(a["label"], "Attach screenshot (auto: no .tex source)");
    EXPECT_NE(a["send"], "none");
    // The draft's rectangle is stored as a fraction of the page, so its left edge is the 0.3 the
    // drag started at, whatever the zoom. The tolerance of 0.01 covers rounding to whole pixels.
    EXPECT_NEAR(a["left"].get<double>(), 0.3, 0.01);
    r.shot("composer");

    // A refused save keeps the composer open with the comment; a good one
    // with Save & Send keeps the comment and reaches the AI road, which is
    // not set up here: the settings dialog opens with the engine's refusal.
    const auto b = r.run(R"JS(
      const path = wb.state.path;
      wb.state.path = '   ';
      $('composerInput').value = 'Check the sum';
      $('btnComposerSave').click();
      await until(() => pill().startsWith('Save failed'));
      const refused = {status: pill(), failing: failing(), open: $('composerCard').classList.contains('visible'),
                       text: $('composerInput').value, count: wb.state.annotations.length};
      wb.state.path = path;
      $('btnComposerSend').click();
      await until(() => !$('composerCard').classList.contains('visible'));
      // Read the pill when it turns; it goes before a slow dialog opens.
      await until(() => pill() === 'Comment saved');
      const sentStatus = pill(), sentFailing = failing();
      await until(() => $('aiSettingsModal').classList.contains('visible'));
      const banner = $('aiSetupBanner');
      const sent = {status: sentStatus, failing: sentFailing, count: wb.state.annotations.length,
                    pending: wb.state.annotations.filter((x) => x.status !== 'sent').length,
                    boxes: document.querySelectorAll('#pageBox1 .ann-box').length, tag: $('pageBox1').querySelector('.ann-box-tag').textContent,
                    tab: $('tabComments').textContent, banner: banner.textContent, bannerShown: getComputedStyle(banner).display,
                    box: $('sidebarAiTitle')?.textContent, boxText: $('sidebarAiBody')?.textContent};
      $('btnCloseAiModal').click();
      return {refused, sent};
    )JS");
    // The script replaced the page's path with three blanks to provoke this refusal, and put the
    // right path back before sending.
    EXPECT_EQ(b["refused"]["status"], "Save failed: Invalid PDF path.");
    EXPECT_EQ(b["refused"]["failing"], true);
    EXPECT_EQ(b["refused"]["open"], true);
    EXPECT_EQ(b["refused"]["text"], "Check the sum");
    // The refused comment was not added to the list, so the later count of 1 comes from the second
    // attempt alone and not from a duplicate.
    EXPECT_EQ(b["refused"]["count"], 0);
    EXPECT_EQ(b["sent"]["status"], "Comment saved") << "no earlier failure stays in the pill";
    EXPECT_EQ(b["sent"]["failing"], false);
    EXPECT_NE(b["sent"]["banner"], "");
    EXPECT_NE(b["sent"]["bannerShown"], "none");
    EXPECT_EQ(b["sent"]["box"], "AI Setup Required");
    EXPECT_EQ(b["sent"]["boxText"], b["sent"]["banner"]);
    EXPECT_EQ(b["sent"]["count"], 1);
    EXPECT_EQ(b["sent"]["pending"], 1) << "a refused send leaves the annotation to send again";
    EXPECT_EQ(b["sent"]["boxes"], 1);
    EXPECT_EQ(b["sent"]["tag"], "#1");
    EXPECT_EQ(b["sent"]["tab"], "Comments (1)");
    // Saving a comment does not rewrite the file.
    EXPECT_TRUE(marks_in(r.file("paper.pdf")).highlights.empty());

    // A text selection saved as a highlight is written into the PDF.
    const auto span = r.run(R"JS(
      await f.call('goToPdfPage', 2, {recordHistory: false});
      await until(() => drawn(2));
      // The jump's scroll event hides a pill; select once it has passed.
      await frame();
      const s = spanWith(2, 'For every').getBoundingClientRect();
      return {x0: s.left + 1, x1: s.right - 1, y: s.top + s.height / 2};
    )JS");
    // The drag runs at half the span's height from 1 px inside its left edge to 1 px inside its
    // right edge. That takes in the whole text without touching a neighbour, which is what the
    // exact quote below depends on.
    r.mouse(drag(span["x0"], span["y"], span["x1"], span["y"]));
    // The button's place is measured after the pill appears, because the pill is positioned at the
    // selection and has no box while it is hidden.
    const auto offered = r.run(R"JS(
      await until(() => getComputedStyle($('selPill')).display !== 'none');
      const p = $('btnSelHighlight').getBoundingClientRect();
      return {page: wb.state.pendingSelection.page, quote: wb.state.pendingSelection.quote, lines: wb.state.pendingSelection.rects.length,
              x: p.left + p.width / 2, y: p.top + p.height / 2};
    )JS");
    // A real click, not a scripted one: pressing the mouse elsewhere can clear a selection, so
    // this shows that the pill's button keeps it long enough to use it.
    r.mouse({move_to(offered["x"], offered["y"]), press(), release()});
    auto c = r.run(R"JS(
      const before = wb.state.pdfDoc;
      await until(() => pill().startsWith('Highlighted'));
      const out = {status: pill(), segments: document.querySelectorAll('#pageBox2 .ann-highlight-seg').length};
      // The page reads the file it has just written once more, which draws
      // the marks anew: the click on one waits for that.
      await until(() => wb.state.pdfDoc !== before && !wb.state.loading && drawn(2), 10000);
      return out;
    )JS");
    c["offered"] = offered;
    EXPECT_EQ(c["offered"]["page"], 2);
    EXPECT_EQ(c["offered"]["quote"], "For every");
    EXPECT_EQ(c["offered"]["lines"], 1);
    EXPECT_EQ(c["status"], "Highlighted & saved to PDF ✓");
    EXPECT_EQ(c["segments"], 1);
    // Two, not one: saving the highlight also writes the earlier box comment, which had stayed out
    // of the file until now. The file is polled for up to 10 s because the page's status does not
    // tell when qpdf can read the result.
    ASSERT_TRUE(window_test::eventually([&] { return marks_in(r.file("paper.pdf")).highlights.size() == 2; }, 10));
    // Read once more for the texts, as the poll kept nothing but the size. The list follows the
    // sorted object keys described at Marks.
    const auto marks = marks_in(r.file("paper.pdf"));
    EXPECT_EQ(marks.highlights, (std::vector<std::string>{"Check the sum", "For every"}));

    // The request for an outside agent goes to the clipboard.
    const auto d = r.run(R"JS(
      const text = f.call('buildAnnotationPrompt', wb.state.annotations);
      const copied = await f.call('copyTextToClipboard', text);
      const back = await navigator.clipboard.readText();
      document.querySelector('[data-rail-tab="comments"]').click();
      await frame();
      return {copied, same: back === text, head: text.split('\n')[0], cards: document.querySelectorAll('#commentsList .ann-card').length,
              sendAll: $('btnSidebarSendAll').textContent, top: $('btnSendComments').textContent};
    )JS");
    EXPECT_EQ(d["copied"], true);
    EXPECT_EQ(d["same"], true);
    EXPECT_EQ(d["head"], "The user left 2 annotation(s) on `" + r.doc("paper.pdf") + "` via Vorlith.");
    // One card for the box comment and one for the highlight. Neither has been sent, so both count
    // in the two button labels below.
    EXPECT_EQ(d["cards"], 2);
    EXPECT_EQ(d["sendAll"], "Send All (2) to AI");
    EXPECT_EQ(d["top"], "Send (2)");
    r.shot("comments");

    // Deleting the highlight from its context menu takes it out of the file
    // too. The menu's event is sent by script: WebKitWebDriver lets the right
    // button up as a left one, and the click that follows closes the menu.
    const auto e = r.run(R"JS(
      const seg = document.querySelector('#pageBox2 .ann-highlight-seg');
      const s = seg.getBoundingClientRect();
      seg.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: s.left + 2, clientY: s.top + 2}));
      await frame();
      const menu = {open: $('annContextMenu').classList.contains('visible'), clear: $('btnAnnCtxClearSent').textContent,
                    clearDisabled: $('btnAnnCtxClearSent').disabled, send: $('btnAnnCtxResend').textContent};
      $('btnAnnCtxDelete').click();
      await until(() => pill() === 'Annotation deleted');
      return {menu, count: wb.state.annotations.length, segments: document.querySelectorAll('#pageBox2 .ann-highlight-seg').length};
    )JS");
    EXPECT_EQ(e["menu"]["open"], true);
    EXPECT_EQ(e["menu"]["clear"], "Clear All Green (Done)");
    // There is nothing to clear, since no annotation has the status "sent": the earlier attempt
    // was refused.
    EXPECT_EQ(e["menu"]["clearDisabled"], true);
    EXPECT_EQ(e["menu"]["send"], "Send to AI");
    EXPECT_EQ(e["count"], 1);
    EXPECT_EQ(e["segments"], 0);
    // One is left, the box comment. The deleted highlight may remain in the file as an object
    // without a page, which marks_in does not count, so this checks the page's list and not the
    // file's size or raw content.
    EXPECT_TRUE(window_test::eventually([&] { return marks_in(r.file("paper.pdf")).highlights.size() == 1; }, 10));
}

// Text selected with the mouse offers the Highlight / Comment pill, with
// box mode off or on and at another zoom, and its Highlight makes the
// annotation; in box mode a drag on blank space draws a box; a double-click
// or a Ctrl-click hands the place to the source and selects nothing.
TEST(PdfReader, the_mouse_selects_text_draws_boxes_and_hands_clicks_to_the_source) {
    OPEN(r);
    using namespace window_test::input;
    // This copy has its source and SyncTeX data beside it, which the last part needs to turn a
    // click into a line. It lies below the reader's own folder and so goes with it.
    const auto pdf = paper_with_source(r.file("src"));
    (void)r.run("await f.call('openPdfDocument', " + js(state::path_to_string(pdf)) + "); await until(() => drawn(1));");
    // One drag across a span of page 2: the mode and zoom it is made in, and which button of the
    // pill ends it. The name labels the failure trace and the screenshot.
    struct Case {
        bool box;
        int zoom_steps;
        const char* words;   // of the span dragged across, from its first letter to its last
        const char* quote;   // the text of that span
        bool highlight;      // the pill's Highlight, else its Comment
        const char* name;
    };
    // The first case stays at the fitted zoom, the second adds two steps, 1.15 * 1.15 or about
    // 1.32 times as large, with box mode on to show that a drag starting on text still selects.
    // Exactly one case may highlight: the loop waits for one annotation and for one mark in the
    // file.
    const Case cases[] = {{false, 0, "For every", "For every", true, "select"},
                          {true, 2, "generalises", "The theorem generalises; compare Section 1.", false, "select-box-zoomed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets mode, box mode and zoom anew, so nothing carries over from the one
        // before. Readiness is checked on both sides of a frame: the jump or the zoom can start
        // another render after the first check, and the span's coordinates would then belong to a
        // layout that is about to go.
        const auto at = r.run(R"JS(
          change($('workspaceModeSelect'), 'read');
          f.call('setBoxAnnotateMode', )JS" + std::string(c.box ? "true" : "false") + R"JS(, {silent: true});
          $('btnFitWidth').click();
          for (let i = 0; i < )JS" + std::to_string(c.zoom_steps) + R"JS(; i++) $('btnZoomIn').click();
          await f.call('goToPdfPage', 2, {recordHistory: false});
          const ready = () => !wb.state.loading && drawn(2) && spanWith(2, )JS" + js(c.words) + R"JS();
          await until(ready);
          await frame();
          await until(ready);
          const span = spanWith(2, )JS" + js(c.words) + R"JS();
          const s = span.getBoundingClientRect();
          return {x0: s.left + 1, x1: s.right - 1, y: s.top + s.height / 2};
        )JS");
        r.mouse(drag(at["x0"], at["y"], at["x1"], at["y"]));
        // If the pill does not come within 3 s the script goes on and reports what it finds, so
        // the checks below show the selected text and the drag's coordinates instead of a bare
        // timeout.
        const auto sel = r.run(R"JS(
          await until(() => getComputedStyle($('selPill')).display !== 'none', 3000);
          const p = $()JS" + std::string(c.highlight ? "'btnSelHighlight'" : "'btnSelComment'") + R"JS().getBoundingClientRect();
          return {text: String(getSelection()).trim(), pill: getComputedStyle($('selPill')).display,
                  quote: wb.state.pendingSelection ? wb.state.pendingSelection.quote : null,
                  page: wb.state.pendingSelection ? wb.state.pendingSelection.page : null, x: p.left + p.width / 2, y: p.top + p.height / 2};
        )JS");
        EXPECT_EQ(sel["text"], c.quote) << at.dump();
        EXPECT_EQ(sel["pill"], "flex");
        EXPECT_EQ(sel["quote"], c.quote);
        EXPECT_EQ(sel["page"], 2);
        r.shot(c.name);
        // A hidden button has an empty box at 0,0, so clicking on it would hit the window's
        // corner. The failure is already recorded and the remaining steps of this case are
        // skipped.
        if (sel["pill"] != "flex") continue;
        r.mouse({move_to(sel["x"], sel["y"]), press(), release()});
        // The comment road ends at the open composer, which is closed without saving, so this case
        // adds no annotation and leaves the file alone.
        if (!c.highlight) {
            const auto composer = r.run(R"JS(
              await until(() => $('composerCard').classList.contains('visible'), 5000);
              const out = {open: $('composerCard').classList.contains('visible'), title: $('composerTitle').textContent,
                           quote: $('composerQuote').textContent};
              $('btnComposerClose').click();
              return out;
            )JS");
            EXPECT_EQ(composer["open"], true);
            EXPECT_EQ(composer["title"], "Comment on Page 2 (Selection)");
            EXPECT_EQ(composer["quote"], c.quote);
            continue;
        }
        const auto done = r.run(R"JS(
          const before = wb.state.pdfDoc;
          await until(() => pill().startsWith('Highlighted') && wb.state.annotations.length === 1);
          const out = {status: pill(), count: wb.state.annotations.length, quote: wb.state.annotations[0].quote,
                       segments: document.querySelectorAll('#pageBox2 .ann-highlight-seg').length};
          // The page reads the file it has just written once more, which
          // would drop a selection under way: the next drag waits for it.
          await until(() => wb.state.pdfDoc !== before && !wb.state.loading, 10000);
          return out;
        )JS");
        EXPECT_EQ(done["status"], "Highlighted & saved to PDF ✓");
        EXPECT_EQ(done["count"], 1);
        EXPECT_EQ(done["quote"], c.quote);
        EXPECT_EQ(done["segments"], 1);
        // The whole list is compared, which also rules out a second copy of the mark or one left
        // from elsewhere.
        EXPECT_TRUE(window_test::eventually([&] { return marks_in(pdf).highlights == std::vector<std::string>{c.quote}; }, 10));
    }

    // Box mode: a drag over the blank space under the text of page 3.
    const auto blank = r.run(R"JS(
      $('btnFitWidth').click();
      const view = () => $('viewerWrap').getBoundingClientRect();
      const shown = () => {
        const s = drawn(3) && spanWith(3, 'Conclusion');
        return !!s && s.getBoundingClientRect().top > view().top && s.getBoundingClientRect().bottom < view().bottom;
      };
      // The jump may come before the new zoom's layout has settled.
      for (let i = 0; i < 5 && !shown(); i++) {
        await f.call('goToPdfPage', 3, {recordHistory: false});
        await until(shown, 3000);
      }
      const bottom = spanWith(3, 'appears again').getBoundingClientRect().bottom;
      const page = $('pageBox3').getBoundingClientRect();
      return {x0: page.left + page.width * 0.3, y0: bottom + 30, x1: page.left + page.width * 0.7,
              y1: Math.min(bottom + 200, view().bottom - 10)};
    )JS");
    // The box starts 30 px below the last line of text, because a drag that begins on text would
    // select it. Its lower edge is at most 200 px below that line and at least 10 px above the
    // viewer's bottom, so the button is let go inside the viewer.
    r.mouse(drag(blank["x0"], blank["y0"], blank["x1"], blank["y1"]));
    const auto boxed = r.run(R"JS(
      await until(() => $('composerCard').classList.contains('visible'), 5000);
      return {open: $('composerCard').classList.contains('visible'), title: $('composerTitle').textContent,
              selected: String(getSelection()), page: wb.state.draftAnnotation && wb.state.draftAnnotation.page};
    )JS");
    EXPECT_EQ(boxed["open"], true) << blank.dump();
    EXPECT_EQ(boxed["title"], "Comment on Page 3 (Region)");
    // The drag drew a box and selected no text on its way.
    EXPECT_EQ(boxed["selected"], "");
    EXPECT_EQ(boxed["page"], 3);
    r.shot("box-drawn");

    // A double-click on a word, then a Ctrl-click on another, each open the
    // source at the clicked line (the proof's, then the remark's) and leave
    // no selection behind.
    const char* clicked = R"JS(
      const ed = () => window.__VLX_LATEX__.editor();
      const on = (line) => wb.state.editor.relPath === 'paper.tex' && pill() === 'paper.tex:' + line && ed().cursor().line === line;
    )JS";
    // Clears what the box step left behind, the open composer and box mode, before the clicks.
    // Both points are the centres of their spans and are taken in one go, so the second is used
    // after the first click has opened the source.
    const auto word = r.run(R"JS(
      $('btnComposerClose').click();
      f.call('setBoxAnnotateMode', false, {silent: true});
      const ready = () => !wb.state.loading && drawn(2) && spanWith(2, 'induction') && spanWith(2, 'generalises');
      await until(ready);
      await f.call('goToPdfPage', 2, {recordHistory: false});
      await frame();
      await until(ready);
      const a = spanWith(2, 'induction').getBoundingClientRect();
      const b = spanWith(2, 'generalises').getBoundingClientRect();
      return {x: a.left + a.width * 0.5, y: a.top + a.height / 2, x2: b.left + b.width / 2, y2: b.top + b.height / 2};
    )JS");
    // Both clicks go in one sequence at one point, so no time passes between two requests and they
    // count as a double-click.
    r.mouse({move_to(word["x"], word["y"]), press(), release(), press(), release()});
    const auto dbl = r.run(std::string(clicked) + R"JS(
      await until(() => on(22), 10000);
      // The handler clears the word the double-click selected a moment later.
      await until(() => !String(getSelection()), 2000);
      return {rel: wb.state.editor.relPath, status: pill(), line: ed().cursor().line, selected: String(getSelection()),
              pill: getComputedStyle($('selPill')).display};
    )JS");
    EXPECT_EQ(dbl["rel"], "paper.tex");
    EXPECT_EQ(dbl["status"], "paper.tex:22") << word.dump();
    EXPECT_EQ(dbl["line"], 22);
    EXPECT_EQ(dbl["selected"], "");
    EXPECT_EQ(dbl["pill"], "none");
    r.shot("double-click");
    r.act(holding(kControl, {move_to(word["x2"], word["y2"]), press(), release()}));
    const auto ctrl = r.run(std::string(clicked) + R"JS(
      await until(() => on(24), 10000);
      return {status: pill(), line: ed().cursor().line, selected: String(getSelection()), pill: getComputedStyle($('selPill')).display};
    )JS");
    EXPECT_EQ(ctrl["status"], "paper.tex:24");
    EXPECT_EQ(ctrl["line"], 24);
    EXPECT_EQ(ctrl["selected"], "");
    EXPECT_EQ(ctrl["pill"], "none");
    r.shot("ctrl-click");
}

TEST(PdfReader, bookmarks_are_kept_per_file_written_into_its_outline_and_the_ai_road_reports_its_absence) {
    OPEN(r);
    // Adds a bookmark through the dialog as a user would. The rows are read after both the new row
    // and the section heading are there, because the outline panel is built again once the
    // bookmark is stored.
    const auto a = r.run(R"JS(
      change($('workspaceModeSelect'), 'read');
      document.querySelector('[data-rail-tab="outline"]').click();
      await until(() => document.querySelector('#panelOutline .outline-add'));
      await f.call('goToPdfPage', 2, {recordHistory: false});
      document.querySelector('#panelOutline .outline-add').click();
      await until(() => $('ksDialogModal').classList.contains('visible'));
      const dialog = {message: $('ksDialogMsg').textContent, preset: $('ksDialogInput').value};
      $('ksDialogInput').value = 'Key result';
      $('ksDialogOk').click();
      await until(() => pill().startsWith('Bookmarked'));
      await until(() => document.querySelector('#panelOutline .bm-row') && document.querySelector('#panelOutline .outline-section'));
      const rows = [...document.querySelectorAll('#panelOutline .bm-row')].map((row) => row.textContent);
      const contents = document.querySelector('#panelOutline .outline-section')?.textContent;
      const aiShown = getComputedStyle(document.querySelector('#panelOutline .outline-ai')).display;
      document.querySelector('#panelOutline .bm-row').click();
      return {dialog, status: pill(), rows, contents, aiShown, page: wb.state.currentPage,
              stored: Object.keys(JSON.parse(localStorage.getItem('vlx_pdf_bookmarks_v1')))};
    )JS");
    EXPECT_EQ(a["dialog"]["message"], "Bookmark name for page 2:");
    EXPECT_EQ(a["dialog"]["preset"], "Page 2");
    EXPECT_EQ(a["status"], "Bookmarked page 2 & saved to PDF");
    // One string in braces makes an array of one, not a string, which matches the list of rows.
    // The row's text runs together its icon, name, page and delete sign.
    EXPECT_EQ(a["rows"], (json{"🔖Key resultp.2×"}));
    EXPECT_EQ(a["contents"], "Contents");
    EXPECT_EQ(a["aiShown"], "none") << "a PDF with its own outline offers no AI bookmarks";
    EXPECT_EQ(a["page"], 2);
    // Bookmarks are stored under the full path of the file, which keeps paper.pdf and Paper.pdf
    // apart in the next step.
    EXPECT_EQ(a["stored"], (json{r.doc("paper.pdf")}));
    // Waits until the file has a bookmark at all; the line below then checks that it is this one
    // and that it is there once.
    ASSERT_TRUE(window_test::eventually([&] { return !marks_in(r.file("paper.pdf")).bookmarks.empty(); }, 10));
    EXPECT_EQ(marks_in(r.file("paper.pdf")).bookmarks, (std::vector<std::string>{"Key result"}));

    // The same paper under another letter case has no bookmarks; a PDF
    // without an outline offers AI bookmarks, which report that AI is not
    // set up, as a failure; in an AI mode the settings dialog opens too.
    const auto b = r.run(R"JS(
      await f.call('openPdfDocument', )JS" + js(r.doc("Paper.pdf")) + R"JS();
      await until(() => drawn(1));
      await until(() => document.querySelector('#panelOutline .outline-item'));
      const otherCase = document.querySelectorAll('#panelOutline .bm-row').length;
      await f.call('openPdfDocument', )JS" + js(r.doc("plain.pdf")) + R"JS();
      await until(() => drawn(1));
      await until(() => document.querySelector('#panelOutline .outline-ai-big'));
      const hint = document.querySelector('#panelOutline .outline-hint').textContent;
      const big = document.querySelector('#panelOutline .outline-ai-big');
      big.click();
      const busy = big.textContent;
      await until(() => pill().startsWith('Could not start AI'), 20000);
      await until(() => big.textContent !== 'Generating...');
      const read = {status: pill(), failing: failing(), after: big.textContent, disabled: big.disabled,
                    dialog: $('aiSettingsModal').classList.contains('visible')};
      change($('workspaceModeSelect'), 'ai_auto');
      $('statusPill').textContent = '';
      await until(() => document.querySelector('#panelOutline .outline-ai-big'));
      const again = document.querySelector('#panelOutline .outline-ai-big');
      again.click();
      // The pill is read as soon as it turns: the dialog may take longer to
      // open than the status stays up.
      await until(() => pill().startsWith('Could not start AI'), 20000);
      const aiStatus = pill(), aiFailing = failing();
      await until(() => $('aiSettingsModal').classList.contains('visible'), 20000);
      await until(() => again.textContent !== 'Generating...');
      const ai = {status: aiStatus, failing: aiFailing, banner: $('aiSetupBanner').textContent,
                  bannerShown: getComputedStyle($('aiSetupBanner')).display, disabled: again.disabled};
      $('btnCloseAiModal').click();
      change($('workspaceModeSelect'), 'read');
      return {otherCase, hint, busy, read, ai};
    )JS");
    EXPECT_EQ(b["otherCase"], 0);
    EXPECT_EQ(b["hint"], "This PDF has no bookmarks.");
    // Read straight after the click, with no wait between, so the label has to change within the
    // click's own handler. The wait on this text later in the script tells when the request is
    // over.
    EXPECT_EQ(b["busy"], "Generating...");
    EXPECT_EQ(b["read"]["status"], "Could not start AI: AI is not set up yet");
    EXPECT_EQ(b["read"]["failing"], true);
    EXPECT_EQ(b["read"]["after"], "✨ Generate Bookmarks with AI");
    EXPECT_EQ(b["read"]["disabled"], false);
    // The same failure was reported in both modes, but here the status is all the reader gets. The
    // AI mode tried next opens the dialog with its banner as well.
    EXPECT_EQ(b["read"]["dialog"], false) << "the reading mode opens no AI settings";
    EXPECT_EQ(b["ai"]["status"], "Could not start AI: AI is not set up yet");
    EXPECT_EQ(b["ai"]["failing"], true);
    EXPECT_NE(b["ai"]["banner"], "");
    EXPECT_NE(b["ai"]["bannerShown"], "none");
    EXPECT_EQ(b["ai"]["disabled"], false);
    r.shot("outline-no-bookmarks");

    // Language and theme change while the panel is already built. The wait names two labels, the
    // panel's title and the section heading, because the panel has to be drawn again in the new
    // language before any of its texts are read.
    const auto c = r.run(R"JS(
      await f.call('openPdfDocument', )JS" + js(r.doc("paper.pdf")) + R"JS();
      await until(() => drawn(1) && document.querySelector('#panelOutline .bm-row'));
      change($('appLangSelect'), 'zh');
      change($('appThemeSelect'), 'dark');
      await until(() => document.querySelector('#panelOutline .outline-label').textContent === '书签'
                        && document.querySelector('#panelOutline .outline-section')?.textContent === '目录');
      return {label: document.querySelector('#panelOutline .outline-label').textContent,
              add: document.querySelector('#panelOutline .outline-add').textContent,
              contents: document.querySelector('#panelOutline .outline-section').textContent,
              fit: $('btnFitWidth').textContent, box: $('btnAnnotate').title, tab: $('tabComments').textContent};
    )JS");
    EXPECT_EQ(c["label"], "书签");
    EXPECT_EQ(c["add"], "+ 添加当前页");
    EXPECT_EQ(c["contents"], "目录");
    EXPECT_EQ(c["fit"], "适宽");
    EXPECT_EQ(c["box"], "框选批注：关（点击开启公式框选）");
    // Without a number, as this paper has a bookmark but no comments.
    EXPECT_EQ(c["tab"], "批注");
    r.shot("outline-zh-dark");
}

TEST(PdfReader, the_settings_rows_of_the_pdf_side_share_reload_and_choose_the_notes_folder) {
    OPEN(r);
    // The notes folder is set by calling the page's function, since choosing one by hand would
    // open a folder dialog that a script cannot answer.
    const auto a = r.run(R"JS(
      $('btnAppSettings').click();
      $('tabSetReading').click();
      await frame();
      const rows = {tab: getComputedStyle($('tabSetReading')).display, auto: getComputedStyle($('btnAutoReload')).display,
                    notes: $('pdfNotesDirRow').textContent, reset: getComputedStyle($('btnResetPdfNotesDir')).display};
      $('btnAutoReload').click();
      const auto = {on: wb.state.autoReload, status: pill(), active: $('btnAutoReload').classList.contains('active')};
      f.call('setPdfNotesDir', '  /home/me/notes  ');
      const chosen = {value: $('pdfNotesDirValue').textContent, stored: localStorage.getItem('vlx_pdf_notes_dir_v1'),
                      reset: getComputedStyle($('btnResetPdfNotesDir')).display};
      return {rows, auto, chosen};
    )JS");
    EXPECT_NE(a["rows"]["tab"], "none");
    EXPECT_NE(a["rows"]["auto"], "none");
    // The text of the whole row run together: its title, the current value and the labels of its
    // two buttons. Text content includes hidden elements, so "Reset" appears here although the
    // next check finds that button not displayed.
    EXPECT_EQ(a["rows"]["notes"], "PDF Notes FolderSame folder as PDF (default)ChooseReset");
    EXPECT_EQ(a["rows"]["reset"], "none");
    // One click turned it off, so auto-reload is on in a fresh data folder.
    EXPECT_EQ(a["auto"]["on"], false);
    EXPECT_EQ(a["auto"]["status"], "Auto-reload OFF");
    EXPECT_EQ(a["auto"]["active"], false);
    // The blanks around the given path are trimmed, both in the row and in what is stored.
    EXPECT_EQ(a["chosen"]["value"], "/home/me/notes");
    EXPECT_EQ(a["chosen"]["stored"], "/home/me/notes");
    EXPECT_NE(a["chosen"]["reset"], "none");
    r.shot("settings");
    const auto b = r.run(R"JS(
      $('btnResetPdfNotesDir').click();
      const reset = {value: $('pdfNotesDirValue').textContent, stored: localStorage.getItem('vlx_pdf_notes_dir_v1'), status: pill(),
                     button: getComputedStyle($('btnResetPdfNotesDir')).display};
      $('tabSetWorkspace').click();
      $('btnShare').click();
      const starting = pill();
      await until(() => pill() === 'Failed to start share');
      return {reset, starting, status: pill(), label: $('btnShare').textContent, disabled: $('btnShare').disabled};
    )JS");
    EXPECT_EQ(b["reset"]["value"], "Same folder as PDF (default)");
    // Resetting removes the stored entry instead of storing an empty one: getItem answers null for
    // a missing key, and that arrives here as a JSON null.
    EXPECT_TRUE(b["reset"]["stored"].is_null());
    EXPECT_EQ(b["reset"]["status"], "Reset to same folder as PDF");
    EXPECT_EQ(b["reset"]["button"], "none");
    // Taken right after the click, before the back end can have answered. The script then waits
    // for the failure that a share ends in here.
    EXPECT_EQ(b["starting"], "Starting Cloudflare tunnel (~3-5s)...");
    EXPECT_EQ(b["status"], "Failed to start share");
    EXPECT_EQ(b["label"], "Share live link");
    // After the failure the button has its first label again and can be pressed, so a share can be
    // tried once more without a reload.
    EXPECT_EQ(b["disabled"], false);
}

}  // namespace
