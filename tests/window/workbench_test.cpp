// The workbench page in the real window: start-up, modes and panes, zen
// mode, languages, themes, shortcuts, the settings dialog and a large file
// tree. Each test saves a screenshot of its main state beside the program.

#include <gtest/gtest.h>

#include <mutex>

#include "state/state.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Helpers for the page scripts; waits until the start-up has shown its
// first payload.
constexpr const char* kStarted = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && $('pagesColumn') && $('pagesColumn').childElementCount > 0);
  const wb = window.__VLX_WORKBENCH__;
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
  const change = (el, value) => { el.value = value; el.dispatchEvent(new Event('change', {bubbles: true})); };
  const key = (init, target = document.body) => {
    const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  // The last message; under load a frame may outlast its showing.
  const pill = () => ($('statusPill').firstChild ? $('statusPill').firstChild.textContent : '');
  const visiblePanes = () => ['aiChatPane', 'editorPane', 'pdfPane'].filter((id) => shown($(id)));
)JS";

/// One program in one window on fresh home and data folders.
class Workbench : public window_test::Window {
public:
    // Brings up the window in two steps: the optional state goes to state.json in the data folder,
    // then start(env) launches the program with the extra environment. A default json() is null
    // and writes no file, which is how a test asks for a first start without history. kStarted
    // goes to the base class as the helper script, so names such as wb, pill and visiblePanes are
    // available in the scripts passed to run.
    explicit Workbench(const json& saved_state = json(), const std::map<std::string, std::string>& env = {})
        : Window(kStarted, "workbench") {
        // Has to come before start(env): the state stands for what an earlier session left behind,
        // and the start-up is what the tests watch reacting to it.
        if (!saved_state.is_null()) (void)state::write_json_atomic(data() / "state.json", saved_state);
        start(env);
    }
};

// Declares the window and stops the test at once if it did not come up, with its own error text.
// ASSERT_TRUE returns from the enclosing function, so this works in a test body but not in a
// constructor, which is why it is a macro. The variadic part rejoins arguments the preprocessor
// splits at commas inside braces, as in json{{"last_pdf", pdf}}. It expands to two statements, so
// it cannot be the unbraced body of an if.
#define START(wb, ...)     \
    Workbench wb{__VA_ARGS__}; \
    ASSERT_TRUE(wb.ok()) << wb.error()

/// A LaTeX project with its compiled PDF and a chapter in a subfolder.
struct Project {
    // The tests declare the Project before START, so the window, destroyed in reverse order, goes
    // away before this folder object does.
    TempDir dir;
    Project() {
        // Holds a \documentclass, unlike the chapter below; the folder test expects the "Main"
        // badge on this file and not on intro.tex.
        test_support::write_file(dir / "main.tex", "\\documentclass{article}\\begin{document}Hi\\end{document}\n");
        // The subfolder gives the tree one folder row with one nested file, enough to check the
        // order of rows.
        test_support::write_file(dir / "chapters/intro.tex", "Intro.\n");
        // Shares its stem with main.tex and is the folder's single PDF; the folder test expects it
        // to be opened without a click.
        test_support::write_file(dir / "main.pdf", test_support::minimal_pdf(2));
    }
    // Uses the same path-to-text conversion as the program's state code, so the text can go
    // straight into a saved state.
    std::string path() const { return state::path_to_string(dir.path()); }
};

// Passes no saved state, so there is neither a last PDF nor a last folder. The helper script has
// only waited for the centre column, so this script waits separately for the files panel to get
// its hint before it reads everything in one go.
TEST(WorkbenchStart, without_history_the_page_offers_to_open_a_file_or_folder) {
    START(wb);
    const auto a = wb.run(R"JS(
      await until(() => $('filesList').textContent);
      return {heading: $('pagesColumn').querySelector('h3').textContent, buttons: [...$('pagesColumn').querySelectorAll('button')].map((b) => b.id),
              title: $('docTitle').textContent, sidebarOpen: !$('sidebar').classList.contains('collapsed'),
              filesTab: $('tabFiles').classList.contains('active'), hint: $('filesList').textContent,
              mode: wb.state.workspaceMode, modeText: $('workspaceModeSelect').selectedOptions[0].textContent,
              folderModesHidden: [...$('workspaceModeSelect').options].filter((o) => o.hidden).map((o) => o.value),
              version: $('appVersionStatus').textContent};
    )JS");
    // The result is const, and the const operator[] of nlohmann::json does not add a missing key.
    // A name read here must therefore be one the script returned; rename both sides together.
    EXPECT_EQ(a["heading"], "No PDF selected");
    // The extra parentheses keep the commas inside the braces from being taken as further macro
    // arguments. The ids come in document order, so swapping the two buttons fails here too.
    EXPECT_EQ(a["buttons"], (json{"btnCenterOpenLocal", "btnCenterOpenFolder"}));
    EXPECT_EQ(a["title"], "Kestrova");
    EXPECT_EQ(a["sidebarOpen"], true);
    EXPECT_EQ(a["filesTab"], true);
    EXPECT_EQ(a["hint"], "Open a file or folder to see the file tree.");
    EXPECT_EQ(a["mode"], "ai_auto");
    EXPECT_EQ(a["modeText"], "LaTeX Notes (AI + Annotate)");
    // These two modes need a folder. The folder test below is the counterpart: with one open, none
    // of the four options is hidden.
    EXPECT_EQ(a["folderModesHidden"], (json{"latex", "ai_suggest"}));
    // The version of this build, not a fixed text, before any check answers.
    EXPECT_EQ(a["version"], "Kestrova v2.0.5");
    wb.shot("start-empty");
}

// Starts from a saved last_pdf and waits for two things that can finish in either order: the drawn
// canvas and the active row in the files tree. Reading after only one of them would make the test
// depend on timing.
TEST(WorkbenchStart, the_last_pdf_is_drawn_and_marked_in_the_files_tree) {
    TempDir docs;
    test_support::write_file(docs / "paper.pdf", test_support::minimal_pdf(3));
    // Kept as one string because it is written to the state and later compared with both the
    // tooltip and wb.state.path, so the path has to come back character for character.
    const auto pdf = state::path_to_string(docs / "paper.pdf");
    START(wb, json{{"last_pdf", pdf}});
    const auto a = wb.run(R"JS(
      await until(() => window.__VLX_PDF_LOADED__ && $('pagesColumn').querySelector('canvas'));
      await until(() => $('filesList').querySelector('.tree-file.active'));
      const active = $('filesList').querySelector('.tree-file.active');
      return {title: $('docTitle').textContent, tip: $('docTitle').title, total: $('pageTotal').textContent,
              active: active && active.textContent, path: wb.state.path};
    )JS");
    EXPECT_EQ(a["title"], "paper.pdf");
    EXPECT_EQ(a["tip"], pdf);
    // The total comes from the document itself: minimal_pdf(3) made three pages.
    EXPECT_EQ(a["total"], "/ 3");
    // A search instead of an equality, because the text of a row also holds its type label and may
    // hold button signs around the name.
    EXPECT_NE(a["active"].get<std::string>().find("paper.pdf"), std::string::npos) << a.dump();
    EXPECT_EQ(a["path"], pdf);
    wb.shot("start-pdf");
}

// Saves only the folder, not a PDF, so the open main.pdf shows that the start-up picked it from
// the folder. The second half closes the folder in the same window and checks that title and tree
// go back to their empty texts.
TEST(WorkbenchStart, the_last_folder_opens_with_its_tree_and_its_pdf) {
    Project project;
    START(wb, json{{"last_workspace_folder", project.path()}});
    const auto a = wb.run(R"JS(
      await until(() => window.__VLX_PDF_LOADED__ && $('filesList').querySelector('.tree-file.active'));
      const rows = [...$('filesList').querySelectorAll('.tree-folder-toggle, .tree-file')].map((r) => r.textContent);
      return {group: $('filesList').querySelector('.tree-group-title').textContent, rows,
              closeButton: !!$('filesList').querySelector('.tree-close-btn'), title: $('docTitle').textContent,
              folderModes: [...$('workspaceModeSelect').options].filter((o) => !o.hidden).map((o) => o.value)};
    )JS");
    // The temporary folder has a different name on each run, so the expected title is taken from
    // its path.
    EXPECT_EQ(a["group"], project.dir.path().filename().string());
    // textContent joins the parts of a row without spaces: "TEX" + "main.tex" + "Main" reads
    // "TEXmain.texMain". The order is part of the check: the folder first, its child directly
    // below it, then the files of the top level.
    EXPECT_EQ(a["rows"], (json{"▸chapters", "TEXintro.tex", "TEXmain.texMain", "PDFmain.pdf"})) << a.dump();
    EXPECT_EQ(a["closeButton"], true);
    EXPECT_EQ(a["title"], "main.pdf");
    EXPECT_EQ(a["folderModes"], (json{"read", "latex", "ai_auto", "ai_suggest"}));
    wb.shot("start-folder");

    // Closing the folder forgets it here and in the back end.
    const auto closed = wb.run(R"JS(
      $('filesList').querySelector('.tree-close-btn').click();
      await until(() => !wb.state.workspaceFolder);
      await frame();
      return {title: $('docTitle').textContent, status: pill(), hint: $('filesList').textContent};
    )JS");
    // After closing, the title reads "No PDF opened", not the program name that a start without
    // history shows.
    EXPECT_EQ(closed["title"], "No PDF opened");
    EXPECT_EQ(closed["status"], "Closed folder: " + project.dir.path().filename().string());
    EXPECT_EQ(closed["hint"], "Open a file or folder to see the file tree.");
}

// One long script drives the whole sequence, since each step builds on the last: it visits the
// four modes and records what each shows, then in latex mode switches panes off, drags a pill and
// drags the divider. The drags are synthetic pointer and mouse events placed from the measured
// rectangles, so they do not depend on the window size.
TEST(WorkbenchPanes, modes_decide_the_panes_and_the_pills_toggle_reorder_and_resize_them) {
    Project project;
    START(wb, json{{"last_workspace_folder", project.path()}});
    const auto a = wb.run(R"JS(
      await until(() => window.__VLX_PDF_LOADED__);
      const seen = {};
      for (const mode of ['read', 'latex', 'ai_suggest', 'ai_auto']) {
        change($('workspaceModeSelect'), mode);
        await frame();
        seen[mode] = {panes: visiblePanes(), status: pill(), pills: shown($('viewModeGroup')), aiPill: shown($('btnPaneAi')),
                      railTabs: [...document.querySelectorAll('[data-rail-tab]')].filter(shown).map((b) => b.dataset.railTab),
                      cluster: $('pdfControlsCluster').parentElement.id, stored: localStorage.getItem('vlx_workspace_mode_v1_desktop')};
      }
      change($('workspaceModeSelect'), 'latex');
      $('btnPaneCode').click();
      const afterCodeOff = visiblePanes();
      $('btnPanePdf').click();
      const lastPane = {panes: visiblePanes(), status: pill()};
      $('btnPaneCode').click();
      // Dragging the PDF pill before the code pill reorders the panes.
      const [code, pdf] = [$('btnPaneCode').getBoundingClientRect(), $('btnPanePdf').getBoundingClientRect()];
      const ev = (type, x) => new PointerEvent(type, {bubbles: true, button: 0, clientX: x, clientY: pdf.top + 5, pointerId: 1});
      $('btnPanePdf').dispatchEvent(ev('pointerdown', pdf.left + 5));
      $('btnPanePdf').dispatchEvent(ev('pointermove', code.left + 2));
      $('btnPanePdf').dispatchEvent(ev('pointerup', code.left + 2));
      $('btnPanePdf').click();  // the click after a drag does not toggle
      await frame();
      const order = JSON.parse(localStorage.getItem('vlx_workspace_layout_v1_desktop')).order;
      const pillOrder = [...$('viewModeGroup').children].map((b) => b.dataset.paneBtn);
      const paneLeft = {code: $('editorPane').getBoundingClientRect().left, pdf: $('pdfPane').getBoundingClientRect().left};
      // Dragging the divider far to the left stops at the smallest pane width.
      const divider = $('paneResizer1');
      const d = divider.getBoundingClientRect();
      divider.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, clientX: d.left}));
      document.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: d.left - 2000}));
      document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true, clientX: d.left - 2000}));
      await frame();
      const left = $(divider.dataset.left === 'pdf' ? 'pdfPane' : 'editorPane').getBoundingClientRect().width;
      const pair = $('pdfPane').getBoundingClientRect().width + $('editorPane').getBoundingClientRect().width;
      return {seen, afterCodeOff, lastPane, order, pillOrder, pdfFirst: paneLeft.pdf < paneLeft.code, panes: visiblePanes(),
              left, pair, viewMode: wb.state.viewMode};
    )JS");
    // Bound by reference into the result, which lives to the end of the test; the keys are the
    // mode names the loop went through.
    const auto& seen = a["seen"];
    // json with one string in braces is an array of one element, which is what visiblePanes
    // returns. With round brackets it would be a plain string and never match.
    EXPECT_EQ(seen["read"]["panes"], (json{"pdfPane"}));
    EXPECT_EQ(seen["read"]["pills"], false);
    EXPECT_EQ(seen["read"]["status"], "Mode: PDF Read");
    EXPECT_EQ(seen["read"]["railTabs"], (json{"outline", "comments"}));
    // The same PDF controls move between two parents: the top bar in read mode, the toolbar of the
    // PDF pane in latex mode. The parent's id shows which one holds them.
    EXPECT_EQ(seen["read"]["cluster"], "topBarPdfSlot");
    // visiblePanes filters a fixed list, so this tells which panes are shown, not how they are
    // arranged from left to right. The arrangement is checked by pdfFirst further down.
    EXPECT_EQ(seen["latex"]["panes"], (json{"editorPane", "pdfPane"}));
    EXPECT_EQ(seen["latex"]["aiPill"], false);
    EXPECT_EQ(seen["latex"]["cluster"], "pdfPaneToolbar");
    EXPECT_EQ(seen["latex"]["railTabs"], (json{"files", "comments"}));
    EXPECT_EQ(seen["ai_suggest"]["panes"], (json{"aiChatPane", "editorPane", "pdfPane"}));
    EXPECT_EQ(seen["ai_suggest"]["status"], "Mode: AI Suggest → Human Edit");
    // The loop reads storage straight after each change, so this shows the mode was stored by then
    // and not only when the page closes.
    EXPECT_EQ(seen["ai_auto"]["stored"], "ai_auto");
    EXPECT_EQ(a["afterCodeOff"], (json{"pdfPane"}));
    // The click on the PDF pill came when only the PDF pane was left. The pane has to stay and the
    // status line has to say why; otherwise the workspace would be empty.
    EXPECT_EQ(a["lastPane"]["panes"], (json{"pdfPane"}));
    EXPECT_EQ(a["lastPane"]["status"], "At least one pane must remain open");
    // The stored order keeps "ai" although latex mode does not show that pane, so the order holds
    // for all panes and outlives a change of mode.
    EXPECT_EQ(a["order"], (json{"ai", "pdf", "code"}));
    EXPECT_EQ(a["pillOrder"], (json{"ai", "pdf", "code"}));
    // Stored order and pill order could both be right while the panes stay put, so the measured
    // left edges are compared as well.
    EXPECT_EQ(a["pdfFirst"], true);
    // Both panes must be back: the code pane was switched on again before the drag, and the click
    // sent after the drag must be swallowed. If it counted, pdfPane would be missing here.
    EXPECT_EQ(a["panes"], (json{"editorPane", "pdfPane"})) << "the click after the drag toggled a pane";
    EXPECT_EQ(a["viewMode"], "split");
    // Never narrower than the smaller of 220 px and a quarter of the pair.
    EXPECT_GE(a["left"].get<double>() + 1, std::min(220.0, a["pair"].get<double>() / 4)) << a.dump();
    // Together with the lower bound this proves that the divider moved and stopped at the limit.
    // For a pair 1200 px wide the limit is min(220, 300) = 220, for 600 px it is min(220, 150) =
    // 150. The lower check allows 1 px for rounding, this one 10 px above 220.
    EXPECT_LE(a["left"].get<double>(), 230.0) << a.dump();
    wb.shot("panes-latex");
}

// Records the page before, during and after zen mode. Escape is tried twice in different
// situations: here with the settings dialog open, where it may only close the dialog, and in the
// second script with nothing open, where it ends zen mode.
TEST(WorkbenchZen, zen_mode_strips_the_top_bar_and_hides_the_pane_bars_for_its_duration) {
    START(wb);
    const auto a = wb.run(R"JS(
      const before = {select: shown($('workspaceModeSelect')), subbar: $('workspacePanes').classList.contains('subbar-autohide')};
      $('btnZenMode').click();
      await frame();
      const during = {zen: document.body.classList.contains('zen-mode'), pressed: $('btnZenMode').getAttribute('aria-pressed'),
                      select: shown($('workspaceModeSelect')), zenButton: shown($('btnZenMode')),
                      subbar: $('workspacePanes').classList.contains('subbar-autohide'),
                      stored: localStorage.getItem('vlx_autohide_subbar_v1')};
      // Escape with a dialog open closes the dialog, not zen mode.
      $('btnAppSettings').click();
      key({key: 'Escape'});
      await frame();
      const afterDialogEscape = {zen: document.body.classList.contains('zen-mode'), dialog: $('appSettingsModal').classList.contains('visible')};
      return {before, during, afterDialogEscape};
    )JS");
    EXPECT_EQ(a["before"]["select"], true);
    EXPECT_EQ(a["before"]["subbar"], false);
    EXPECT_EQ(a["during"]["zen"], true);
    EXPECT_EQ(a["during"]["pressed"], "true");
    EXPECT_EQ(a["during"]["select"], false);
    // This button has to stay visible while the rest of the top bar goes, or the mouse would have
    // no way out of zen mode.
    EXPECT_EQ(a["during"]["zenButton"], true);
    EXPECT_EQ(a["during"]["subbar"], true);
    // Zen mode hides the pane bars through the same class as the user's own switch, but must not
    // write that switch. A stored value would keep the bars hidden at the next start.
    EXPECT_TRUE(a["during"]["stored"].is_null()) << "zen mode stored the pane-bar switch";
    EXPECT_EQ(a["afterDialogEscape"]["zen"], true);
    EXPECT_EQ(a["afterDialogEscape"]["dialog"], false);
    wb.shot("zen");
    // Runs in the same page, so zen mode is still on and the dialog is already closed. This Escape
    // therefore reaches zen mode itself.
    const auto b = wb.run(R"JS(
      key({key: 'Escape'});
      const left = !document.body.classList.contains('zen-mode');
      const subbar = $('workspacePanes').classList.contains('subbar-autohide');
      key({key: 'Z', ctrlKey: true, shiftKey: true});
      const again = document.body.classList.contains('zen-mode');
      key({key: 'Z', ctrlKey: true, shiftKey: true});
      return {left, subbar, again, off: !document.body.classList.contains('zen-mode')};
    )JS");
    // Compares the whole object, so a missing or additional field fails as well. "subbar" false
    // shows that the bars came back on leaving; "again" and "off" show that the shortcut switches
    // both ways.
    EXPECT_EQ(b, (json{{"left", true}, {"subbar", false}, {"again", true}, {"off", true}}));
}

// Goes through seven languages in one page and collects, for each, the text nodes, titles and
// placeholders found under the body. Two general checks then apply to every language, and exact
// words are compared for a few. English comes last in the loop, which also shows that the page can
// be switched back.
TEST(WorkbenchLanguage, every_language_relabels_the_page_without_showing_a_raw_key) {
    START(wb);
    const auto a = wb.run(R"JS(
      $('btnAppSettings').click();
      $('tabSetAppearance').click();
      const raw = /\b(sidebar|sourceOutline|composer|settings|collab|common|aiModal|style|tex)\.[a-z][A-Za-z]+\b/;
      const out = {};
      for (const lang of ['zh', 'ja', 'ko', 'fr', 'de', 'es', 'en']) {
        change($('appLangSelect'), lang);
        await frame();
        const texts = [...document.querySelectorAll('body *:not(script):not(style)')].flatMap((el) => [el.title || '', el.placeholder || '',
          ...[...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent)]);
        out[lang] = {htmlLang: document.documentElement.lang, title: document.querySelector('#appSettingsModal .modal-head span').textContent,
                     zen: $('btnZenMode').textContent, files: $('tabFiles').textContent, status: pill(),
                     mode: $('workspaceModeSelect').selectedOptions[0].textContent, stored: localStorage.getItem('vlx_ui_lang'),
                     raw: texts.filter((t) => raw.test(t)), empty: [...document.querySelectorAll('[data-i18n]')].filter((el) => !el.textContent.trim()).map((el) => el.dataset.i18n),
                     settingsIcon: $('btnAppSettings').querySelectorAll('svg').length, settingsTexts: [...$('btnAppSettings').childNodes].filter((n) => n.nodeType === 3).length};
      }
      return out;
    )JS");
    // nlohmann::json keeps object keys sorted by default, so this loop runs alphabetically and not
    // in the order in which the script changed languages. The language is added to the messages
    // for that reason.
    for (const auto& [lang, seen] : a.items()) {
        // A raw key is one of the listed prefixes, a dot and a word. "sidebar.files" would be
        // caught; "main.tex" is not, because the prefix has to stand before the dot. The script
        // returns the offending texts, so a failure names them.
        EXPECT_EQ(seen["raw"], json::array()) << lang;
        // Catches a translation that exists but is blank; the array holds the data-i18n keys of
        // the elements concerned.
        EXPECT_EQ(seen["empty"], json::array()) << lang;
        EXPECT_EQ(seen["stored"], lang);
        // Relabelling must replace only the text beside the icon. Setting textContent on the whole
        // button would drop the svg and give 0 here, while adding a label without removing the old
        // one would give two text nodes below.
        EXPECT_EQ(seen["settingsIcon"], 1) << lang;
        EXPECT_EQ(seen["settingsTexts"], 1) << lang << ": one text node after the icon";
    }
    // The language attribute is not simply the chosen code: "zh" becomes "zh-CN".
    EXPECT_EQ(a["zh"]["htmlLang"], "zh-CN");
    EXPECT_EQ(a["zh"]["title"], "设置");
    EXPECT_EQ(a["zh"]["zen"], "禅模式");
    EXPECT_EQ(a["zh"]["files"], "文件");
    EXPECT_EQ(a["zh"]["status"], "界面语言已切换为简体中文");
    EXPECT_EQ(a["zh"]["mode"], "LaTeX 笔记模式（AI + 批注）");
    // For Japanese the labels are translated, but the page expects the document language "en" and
    // the English confirmation two lines below. A change that adds either translation has to
    // change these lines too.
    EXPECT_EQ(a["ja"]["htmlLang"], "en");
    EXPECT_EQ(a["ja"]["title"], "設定");
    EXPECT_EQ(a["ja"]["zen"], "集中");
    EXPECT_EQ(a["ja"]["status"], "UI language updated");
    EXPECT_EQ(a["es"]["zen"], "Enfoque");
    EXPECT_EQ(a["de"]["title"], "Einstellungen");
    EXPECT_EQ(a["en"]["title"], "Settings");
    // The loop ended in English, with the settings dialog still open, so Chinese is chosen once
    // more for the two pictures: first with the dialog, then without it.
    wb.run("change($('appLangSelect'), 'zh');");
    wb.shot("settings-zh");
    wb.run("$('btnCloseAppSettings').click();");
    wb.shot("main-zh");
}

// Reads computed colours after each choice, so the test covers the style sheet and not just the
// theme attribute. The choices go through the select box in the dialog, as a user's would.
TEST(WorkbenchTheme, light_dark_and_system_themes_paint_the_page) {
    START(wb);
    const auto a = wb.run(R"JS(
      $('btnAppSettings').click();
      $('tabSetAppearance').click();
      const paint = () => ({theme: document.documentElement.dataset.theme, bg: getComputedStyle(document.body).backgroundColor,
                           bar: getComputedStyle($('mainToolbar')).backgroundColor, stored: localStorage.getItem('vlx_theme_pref')});
      const start = paint();
      change($('appThemeSelect'), 'dark');
      const dark = paint();
      change($('appThemeSelect'), 'light');
      const light = paint();
      change($('appThemeSelect'), 'auto');
      const auto = {...paint(), system: matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'};
      change($('appThemeSelect'), 'dark');
      return {start, dark, light, auto};
    )JS");
    // Nothing may be stored before the user has chosen; a missing localStorage entry arrives here
    // as null.
    EXPECT_EQ(a["start"]["stored"], nullptr);
    // getComputedStyle gives colours in the form "rgb(r, g, b)" however the style sheet writes
    // them. A change to the palette has to be repeated here and in the light line.
    EXPECT_EQ(a["dark"], (json{{"theme", "dark"}, {"bg", "rgb(14, 16, 20)"}, {"bar", "rgb(20, 23, 29)"}, {"stored", "dark"}}));
    EXPECT_EQ(a["light"], (json{{"theme", "light"}, {"bg", "rgb(246, 245, 242)"}, {"bar", "rgb(255, 255, 255)"}, {"stored", "light"}}));
    // The result depends on the machine the test runs on, so it is compared with what matchMedia
    // reports there instead of with a fixed theme.
    EXPECT_EQ(a["auto"]["theme"], a["auto"]["system"]);
    // The choice itself is stored, not the theme it led to; otherwise the page would stop
    // following the system after the next start.
    EXPECT_EQ(a["auto"]["stored"], "auto");
    // The script ends by choosing dark again, so both pictures show the dark theme.
    wb.shot("settings-dark");
    wb.run("$('btnCloseAppSettings').click();");
    wb.shot("main-dark");
}

// Records a new combination for zenMode, then tries to give find a combination that is in use, and
// at last presses the old and new keys with the dialog closed. This covers the whole path of a
// binding: recorded, stored, shown on the button's tooltip, and obeyed by the key handler.
TEST(WorkbenchShortcuts, a_rebound_shortcut_is_stored_shown_and_used_and_a_taken_one_is_refused) {
    START(wb);
    const auto a = wb.run(R"JS(
      $('btnAppSettings').click();
      $('tabSetShortcuts').click();
      const row = (id) => $('shortcutsSettingsList').querySelector(`[data-shortcut="${id}"]`);
      row('zenMode').querySelector('.kbd-cap-btn').click();
      const recording = {cap: row('zenMode').querySelector('.kbd-cap-btn').textContent, flag: window.__recordingShortcut};
      // While recording, the old zen key only records, it does not toggle.
      key({key: 'J', ctrlKey: true, altKey: true});
      const rebound = {cap: row('zenMode').querySelector('.kbd-cap-btn').textContent, reset: !!row('zenMode').querySelector('.shortcut-reset'),
                       stored: JSON.parse(localStorage.getItem('vlx_custom_shortcuts_v1')), flag: window.__recordingShortcut,
                       tip: $('btnZenMode').title, zen: document.body.classList.contains('zen-mode')};
      // A taken combination is refused with a message.
      row('find').querySelector('.kbd-cap-btn').click();
      key({key: 'g', ctrlKey: true});
      const conflict = {status: pill(), find: row('find').querySelector('.kbd-cap-btn').textContent};
      $('btnCloseAppSettings').click();
      const oldKey = key({key: 'Z', ctrlKey: true, shiftKey: true});
      const afterOld = document.body.classList.contains('zen-mode');
      key({key: 'j', ctrlKey: true, altKey: true});
      const afterNew = document.body.classList.contains('zen-mode');
      key({key: 'j', ctrlKey: true, altKey: true});
      return {recording, rebound, conflict, oldKey, afterOld, afterNew, left: !document.body.classList.contains('zen-mode'),
              published: window.getShortcutCombo('zenMode')};
    )JS");
    EXPECT_EQ(a["recording"]["cap"], "Press keys...");
    // The flag is on the window object, where other key handlers can see that the next key press
    // belongs to the recorder. It has to be false again once a combination is taken, as checked
    // below.
    EXPECT_EQ(a["recording"]["flag"], true);
    EXPECT_EQ(a["rebound"]["cap"], "Ctrl+Alt+J");
    EXPECT_EQ(a["rebound"]["reset"], true);
    // Only the changed binding is stored, not the full list, so the other shortcuts keep following
    // their defaults.
    EXPECT_EQ(a["rebound"]["stored"], (json{{"zenMode", "Ctrl+Alt+J"}}));
    EXPECT_EQ(a["rebound"]["flag"], false);
    EXPECT_EQ(a["rebound"]["tip"], "Zen Mode (Ctrl+Alt+J · Esc to exit)");
    // The press that was being recorded must not also run the action it was just bound to.
    EXPECT_EQ(a["rebound"]["zen"], false);
    // The key was sent as a small "g" and is reported as "Ctrl+G", so combinations are put into
    // one form before they are compared. The line below checks that the refused binding left find
    // with its old one.
    EXPECT_EQ(a["conflict"]["status"], "Ctrl+G is already used by Go to PDF Page");
    EXPECT_EQ(a["conflict"]["find"], "Ctrl+F");
    // Rebinding replaces the old combination; Ctrl+Shift+Z must no longer switch zen mode.
    EXPECT_EQ(a["afterOld"], false);
    // Recorded with "J" and pressed here as "j": the match must not depend on the case of the
    // letter.
    EXPECT_EQ(a["afterNew"], true);
    EXPECT_EQ(a["left"], true);
    EXPECT_EQ(a["published"], "Ctrl+Alt+J");
    // The script closed the dialog to try the keys, so it is opened again for the picture, which
    // shows the rebound row.
    wb.run("$('btnAppSettings').click(); $('tabSetShortcuts').click();");
    wb.shot("settings-shortcuts");
}

/// A loopback update server whose answer the test sets.
class ManifestServer {
public:
    // The route is registered before the server starts, so no request can arrive without a
    // handler. The handler holds this and reads the answer at the time of each request, which lets
    // a test change the reply while the program is running.
    ManifestServer() {
        m_http.routes().Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
            // httplib runs handlers on its own threads while the test thread calls answer(). The
            // lock covers status and body together, so a reply cannot pair the old status with the
            // new body.
            std::lock_guard lock(m_mutex);
            res.status = m_status;
            res.set_content(m_body, "application/json");
        });
        m_http.start();
    }
    // Applies to requests handled from now on; a reply already built keeps the earlier answer.
    // Call it before the click whose check should see it.
    void answer(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    // Passed to the program through VLX_UPDATE_MANIFEST_URL, so the update check stays on this
    // machine.
    std::string url() const { return m_http.url("/manifest.json"); }

private:
    std::mutex m_mutex;
    // Until answer() is called, the server behaves as one that fails.
    int m_status = 500;
    std::string m_body = "{}";
    // Declared last, so it is built after the mutex, status and body and destroyed before them.
    // Its handler uses all three; moving it up would let them go first.
    test_support::LoopbackServer m_http;
};

// Takes one window through three answers: a newer version, a failing server and the current
// version. The order matters, because the second part checks that the offer from the first
// survives a failed check and the third that it is withdrawn.
TEST(WorkbenchSettings, the_update_check_offers_a_new_version_and_says_when_the_server_is_away) {
    // Declared before the window so that it is there when the program makes its first check and
    // outlives the program at the end.
    ManifestServer manifest;
    // The silent check after start finds the server away and changes nothing.
    manifest.answer(503, "busy");
    // The null json() means no saved state; it is only there to reach the second parameter.
    START(wb, json(), {{"VLX_UPDATE_MANIFEST_URL", manifest.url()}});
    // Read before the answer changes, so it shows the version line as it stands with the server
    // away.
    const auto before = wb.run("return $('appVersionStatus').textContent;");
    // 9.9.9 is far above the version of this build, so it counts as newer. The notes reappear in
    // the button's tooltip below.
    manifest.answer(200, json{{"version", "9.9.9"}, {"notes", "Faster start."}, {"pageUrl", "https://example.test/dl"}}.dump());
    const auto found = wb.run(R"JS(
      $('btnAppSettings').click();
      const tabs = ['tabSetWorkspace', 'tabSetAppearance', 'tabSetReading', 'tabSetShortcuts', 'tabSetAi'].filter((id) => shown($(id)));
      $('appVersionStatus').textContent = '';
      $('btnCheckUpdate').click();
      const busy = $('btnCheckUpdate').textContent;
      await until(() => $('appVersionStatus').textContent !== '');
      return {tabs, busy, line: $('appVersionStatus').textContent, status: pill(), button: $('btnCheckUpdate').textContent,
              restart: $('btnRestartApp').textContent.trim(), restartTip: $('btnRestartApp').title, live: $('btnRestartApp').classList.contains('live')};
    )JS");
    // The reading tab shows once a feature it holds is in the page (the PDF
    // reader's reload and notes rows, the LaTeX editor's compiler).
    EXPECT_EQ(found["tabs"], (json{"tabSetWorkspace", "tabSetAppearance", "tabSetReading", "tabSetShortcuts", "tabSetAi"}));
    EXPECT_EQ(before, "Kestrova v2.0.5");
    // Read directly after the click, before the script gives up control, so the label has to
    // change at once and not when the answer arrives.
    EXPECT_EQ(found["busy"], "Checking...");
    EXPECT_EQ(found["line"], "New version v9.9.9 available (current v2.0.5)");
    EXPECT_EQ(found["status"], "Kestrova v9.9.9 is available. Click Restart to Update to open the download page.");
    EXPECT_EQ(found["button"], "Check for updates");
    EXPECT_EQ(found["restart"], "Restart to Update");
    // Version and notes are joined by a line break in the tooltip.
    EXPECT_EQ(found["restartTip"], "Download Kestrova v9.9.9\nFaster start.");
    EXPECT_EQ(found["live"], true);
    wb.shot("settings-update");

    // From here the page still holds the 9.9.9 offer. The script waits for the version line to
    // differ from its earlier text, which works because the failure text is a different one.
    manifest.answer(503, "busy");
    const auto away = wb.run(R"JS(
      const before = $('appVersionStatus').textContent;
      $('btnCheckUpdate').click();
      await until(() => $('appVersionStatus').textContent !== before);
      return {line: $('appVersionStatus').textContent, status: pill(), report: !!$('statusPill').querySelector('.status-report-btn'),
              restart: $('btnRestartApp').textContent.trim()};
    )JS");
    EXPECT_EQ(away["line"], "Kestrova v2.0.5 · update server unavailable");
    EXPECT_EQ(away["status"], "Could not reach kestrova.app, please try again later");
    // The failure offers to report it through the feedback form.
    EXPECT_EQ(away["report"], true);
    // A failed check leaves the known offer.
    EXPECT_EQ(away["restart"], "Restart to Update");
    wb.shot("settings-update-failed");

    // Carries nothing but the version: a manifest without notes or page address must be accepted
    // when there is nothing to offer. The version equals the running one, so it must not count as
    // newer.
    manifest.answer(200, json{{"version", "2.0.5"}}.dump());
    const auto current = wb.run(R"JS(
      $('btnCheckUpdate').click();
      await until(() => $('appVersionStatus').textContent.includes('up to date'));
      return {line: $('appVersionStatus').textContent, status: pill(), restart: $('btnRestartApp').textContent.trim()};
    )JS");
    EXPECT_EQ(current["line"], "Kestrova v2.0.5 · up to date ✓");
    EXPECT_EQ(current["status"], "You're on the latest version v2.0.5");
    // An answer that names no newer version clears the offer, and the button becomes a plain
    // restart again.
    EXPECT_EQ(current["restart"], "Restart");
}

// Replaces the clipboard's writeText in the page, first by one that records the text and passes it
// on, later by one that throws. So the copied text can be checked even where the real clipboard
// refuses the window, and the refusal can be produced at will.
TEST(WorkbenchSettings, the_mcp_configuration_is_copied_for_outside_clients) {
    START(wb);
    const auto a = wb.run(R"JS(
      change($('workspaceModeSelect'), 'read');
      const aiTabInRead = shown($('tabSetAi'));
      change($('workspaceModeSelect'), 'ai_auto');
      $('btnAppSettings').click();
      $('tabSetAi').click();
      const clipboard = {text: null};
      // The page writes through the clipboard API; record what it writes.
      const realWrite = navigator.clipboard && navigator.clipboard.writeText.bind(navigator.clipboard);
      navigator.clipboard.writeText = async (text) => { clipboard.text = text; if (realWrite) await realWrite(text).catch(() => {}); };
      $('btnCopyMcpConfig').click();
      await until(() => /^(Copied|Failed)/.test(pill()));
      const copied = {status: pill(), button: $('btnCopyMcpConfig').textContent, text: clipboard.text};
      // The button takes its label back after a while.
      await until(() => $('btnCopyMcpConfig').textContent !== copied.button, 10000);
      const later = $('btnCopyMcpConfig').textContent;
      navigator.clipboard.writeText = async () => { throw new Error('Write permission denied.'); };
      $('btnCopyMcpConfig').click();
      await until(() => pill().startsWith('Failed'));
      const refused = pill();
      // Switching to read while the AI tab is open moves the dialog to Workspace.
      change($('workspaceModeSelect'), 'read');
      return {aiTabInRead, copied, later, refused, buttonAfterRefusal: $('btnCopyMcpConfig').textContent,
              workspaceTab: $('tabSetWorkspace').classList.contains('active'), aiTab: shown($('tabSetAi'))};
    )JS");
    EXPECT_EQ(a["aiTabInRead"], false);
    EXPECT_EQ(a["copied"]["status"], "Copied MCP config ✓ — paste it into Claude / Cursor / Codex / Antigravity") << a.dump();
    EXPECT_EQ(a["copied"]["button"], "Copied ✓");
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // is not an object, and the assertion below then stops the test with the full result.
    const auto config = json::parse(a["copied"]["text"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(config.is_object()) << a.dump();
    EXPECT_EQ(config["mcpServers"]["kestrova"]["args"], (json{"--mcp"}));
    // The command depends on where the program was built, so it is only required not to be empty.
    EXPECT_FALSE(config["mcpServers"]["kestrova"]["command"].get<std::string>().empty());
    EXPECT_EQ(a["later"], "Copy MCP config");
    // The message of the rejected promise is appended, so the user sees the reason and not just
    // that copying failed.
    EXPECT_EQ(a["refused"], "Failed to copy MCP config: Write permission denied.");
    EXPECT_EQ(a["buttonAfterRefusal"], "Copy MCP config");
    EXPECT_EQ(a["workspaceTab"], true);
    // Measured with the dialog open, so the tab is hidden by the mode and not by a closed dialog.
    EXPECT_EQ(a["aiTab"], false);
    // The script left the page in read mode, where the AI tab is hidden, so the mode is changed
    // back before the picture.
    wb.run("change($('workspaceModeSelect'), 'ai_auto'); $('tabSetAi').click();");
    wb.shot("settings-mcp");
}

// Puts a made-up folder straight into the page's state and draws it, so no files are created and
// the path need not exist. Each of 20 chapters gets 100 files spread over ten sections by f % 10,
// so section0 holds part0, part10 and so on. The row count comes from data-row-count, because only
// part of the rows exist as elements.
TEST(WorkbenchFiles, a_tree_of_two_thousand_files_draws_scrolls_hides_and_restores_folders) {
    START(wb);
    const auto a = wb.run(R"JS(
      const texFiles = [];
      for (let c = 0; c < 20; c++) for (let f = 0; f < 100; f++) {
        const rel = `chapter${String(c).padStart(2, '0')}/section${f % 10}/part${f}.tex`;
        texFiles.push({relPath: rel, absPath: '/w/big/' + rel, name: `part${f}.tex`, isMain: false});
      }
      texFiles.push({relPath: '<img src=x onerror="window.__xss=1">.tex', absPath: '/w/big/x.tex', name: 'x.tex'});
      wb.state.workspaceFolder = {path: '/w/big', name: 'big <i>project</i>', texFiles};
      change($('workspaceModeSelect'), 'ai_auto');
      const list = $('filesList');
      const rows = () => Number(list.dataset.rowCount);
      wb.renderFileTree();
      await frame();
      const total = rows();
      const drawn = list.querySelectorAll('.tree-window > *').length;
      const title = list.querySelector('.tree-group-title').textContent;
      const first = [...list.querySelectorAll('.tree-window > *')].slice(0, 4).map((r) => r.textContent);
      // Scrolling to the end draws the last rows.
      $('panelFiles').scrollTop = 1e6;
      await frame(); await frame();
      const lastRow = [...list.querySelectorAll('.tree-window > *')].pop().textContent;
      const markup = list.querySelectorAll('img, i').length + (window.__xss ? 1 : 0);
      $('panelFiles').scrollTop = 0;
      await frame(); await frame();
      // Collapse one chapter, hide another.
      [...list.querySelectorAll('.tree-folder-toggle')].find((b) => b.textContent.endsWith('chapter00')).click();
      const afterCollapse = rows();
      [...list.querySelectorAll('.tree-folder')].find((r) => r.textContent.includes('chapter01')).querySelector('.tree-hide-btn').click();
      const hidden = {rows: rows(), status: pill(), stored: JSON.parse(localStorage.getItem('vlx_hidden_subfolders_v1'))};
      $('panelFiles').scrollTop = 1e6;
      await frame(); await frame();
      const restore = list.querySelector('.tree-restore-row');
      hidden.restore = restore && restore.textContent;
      restore && restore.click();
      return {rows: total, drawn, title, first, lastRow, markup, afterCollapse, hidden, restored: rows(), status: pill()};
    )JS");
    // One head, 20 chapters, 200 sections, 2,001 files; far fewer are drawn.
    EXPECT_EQ(a["rows"], 2222);
    // Shows that rows are drawn for the visible window only. The bound is loose on purpose, as the
    // number depends on the height of the window.
    EXPECT_LT(a["drawn"].get<int>(), 200);
    // The "+" and "×" are the signs of the buttons in a row; textContent adds them to the name.
    EXPECT_EQ(a["first"], (json{"big <i>project</i>+×", "▸chapter00×", "▸section0×", "TEXpart0.tex"})) << a.dump();
    // Names from the disk are text, never markup.
    EXPECT_EQ(a["title"], "big <i>project</i>");
    // Read after scrolling to the end, so the last row was drawn by the scroll handling. The file
    // lies directly in the folder and therefore comes after all the chapters.
    EXPECT_EQ(a["lastRow"], "TEX<img src=x onerror=\"window.__xss=1\">.tex");
    // Counts img and i elements in the list and adds one if the onerror script ran, so either
    // trace of a name taken as HTML fails.
    EXPECT_EQ(a["markup"], 0);
    // Collapsing chapter00 removes what is below it, 10 sections and 100 files, but keeps the
    // chapter's own row: 2222 - 110 = 2112.
    EXPECT_EQ(a["afterCollapse"], 2222 - 110);
    // Hiding takes the chapter's own row as well, 1 + 10 + 100 = 111, and adds one restore row at
    // the bottom: 2112 - 111 + 1 = 2002.
    EXPECT_EQ(a["hidden"]["rows"], 2112 - 111 + 1);
    EXPECT_EQ(a["hidden"]["status"], "Hid subfolder: chapter01 (restore from the bottom of the list)");
    // Hidden folders are stored under a key made of "ws_" and the folder's path, so folders of the
    // same name in another workspace are not affected. The inner braces make an array with one
    // name.
    EXPECT_EQ(a["hidden"]["stored"], (json{{"ws_/w/big", {"chapter01"}}}));
    EXPECT_EQ(a["hidden"]["restore"], "Restore 1 hidden folders");
    // Restoring brings back chapter01 with its 110 rows and drops the restore row, 2002 + 111 - 1
    // = 2112. chapter00 stays collapsed, so restoring leaves collapsed folders alone.
    EXPECT_EQ(a["restored"], 2222 - 110);
    EXPECT_EQ(a["status"], "Restored all hidden subfolders");
    wb.run("$('panelFiles').scrollTop = 0; wb.renderFileTree();");
    wb.shot("tree-2000");
}
// The file starts with a PDF header but holds no objects, so it exists and can be opened, and the
// failure comes from reading its content. The page must end in the error state with a way to try
// again instead of waiting for a document.
TEST(WorkbenchStart, a_pdf_that_cannot_be_read_is_shown_as_an_error) {
    TempDir docs;
    test_support::write_file(docs / "broken.pdf", "%PDF-1.4\nthis is not a PDF at all\n");
    START(wb, json{{"last_pdf", state::path_to_string(docs / "broken.pdf")}});
    const auto a = wb.run(R"JS(
      await until(() => $('pagesColumn').querySelector('.center-state.error'));
      const box = $('pagesColumn').querySelector('.center-state');
      return {heading: box.querySelector('h3').textContent, error: box.classList.contains('error'),
              color: getComputedStyle(box.querySelector('h3')).color, retry: box.querySelector('button').textContent};
    )JS");
    EXPECT_EQ(a["heading"], "Error loading PDF");
    EXPECT_EQ(a["error"], true);
    // Checks the computed colour, so the error class has to have a style behind it.
    EXPECT_EQ(a["color"], "rgb(220, 38, 38)");
    EXPECT_EQ(a["retry"], "Retry");
    wb.shot("start-broken-pdf");
}

// Switches the top bar's hiding on in the settings, then presses Ctrl+Shift+H twice. Starting from
// one hidden bar, the first press hides both and the second shows both, so the key does not simply
// flip each bar.
TEST(WorkbenchBars, the_bars_hide_by_switch_and_by_key_and_the_top_bar_peeks_at_the_edge) {
    START(wb);
    const auto a = wb.run(R"JS(
      const shell = $('appShell');
      const state = () => ({top: shell.classList.contains('topbar-autohide'), both: shell.classList.contains('both-autohide'),
                            sub: $('workspacePanes').classList.contains('subbar-autohide'),
                            stored: [localStorage.getItem('vlx_autohide_topbar_v1'), localStorage.getItem('vlx_autohide_subbar_v1')],
                            status: pill()});
      $('btnAppSettings').click();
      $('tabSetAppearance').click();
      $('settingsAutoHideTopbarCheck').click();
      const topOnly = state();
      $('btnCloseAppSettings').click();
      await frame();
      const hiddenTop = $('mainToolbar').getBoundingClientRect().bottom <= 1 || getComputedStyle($('mainToolbar')).opacity === '0';
      $('topbarAutoHideSensor').dispatchEvent(new PointerEvent('pointerenter', {bubbles: true, clientX: 600, clientY: 1}));
      const peeking = shell.classList.contains('topbar-peek');
      key({key: 'H', ctrlKey: true, shiftKey: true});
      const both = state();
      key({key: 'H', ctrlKey: true, shiftKey: true});
      const none = state();
      return {topOnly, hiddenTop, peeking, both, none, check: $('settingsAutoHideTopbarCheck').checked};
    )JS");
    EXPECT_EQ(a["topOnly"]["top"], true);
    EXPECT_EQ(a["topOnly"]["sub"], false);
    // The order is top bar, pane bar. Changing one switch writes both values, so the untouched one
    // is stored as "0" and not left missing.
    EXPECT_EQ(a["topOnly"]["stored"], (json{"1", "0"}));
    EXPECT_EQ(a["topOnly"]["status"], "Auto-hide enabled for main top bar (hover top edge to reveal)");
    // A bar counts as hidden when it has moved above the window, with 1 px for rounding, or when
    // it is fully transparent.
    EXPECT_EQ(a["hiddenTop"], true);
    // The pointer event goes to the sensor at the top edge, because the hidden bar itself is out
    // of reach for the pointer.
    EXPECT_EQ(a["peeking"], true);
    EXPECT_EQ(a["both"]["both"], true);
    EXPECT_EQ(a["both"]["stored"], (json{"1", "1"}));
    EXPECT_EQ(a["both"]["status"], "Auto-hide enabled for both bars (hover top edge to reveal)");
    EXPECT_EQ(a["none"]["top"], false);
    EXPECT_EQ(a["none"]["sub"], false);
    EXPECT_EQ(a["none"]["status"], "All bars pinned visible");
    // The check box was ticked by a click and the bars were then shown by the key, so this proves
    // that the box follows the key even with the dialog closed.
    EXPECT_EQ(a["check"], false);
}

// Calls the close hook directly and looks at its answer: true lets the window go, false keeps it
// open. The saving step is replaced through features.provide, so failure and success can be tried
// without a real document.
TEST(WorkbenchLeave, closing_or_reloading_saves_first_and_a_failed_save_keeps_the_page) {
    START(wb);
    const auto a = wb.run(R"JS(
      const nothingToSave = await window.__VLX_ON_CLOSE_REQUEST__();
      wb.features.provide('saveBeforeLeaving', async () => false);
      const failed = await window.__VLX_ON_CLOSE_REQUEST__();
      const status = pill();
      let saved = 0;
      wb.features.provide('saveBeforeLeaving', async () => { saved++; return true; });
      const ok = await window.__VLX_ON_CLOSE_REQUEST__();
      return {nothingToSave, failed, status, ok, saved};
    )JS");
    EXPECT_EQ(a["nothingToSave"], true);
    EXPECT_EQ(a["failed"], false);
    // The user needs to see why the window did not close, so a refusal always comes with this
    // message.
    EXPECT_EQ(a["status"], "Could not save your unsaved changes; the page stays open.");
    // The second provide takes the place of the first; if the failing one were still asked, this
    // would be false.
    EXPECT_EQ(a["ok"], true);
    // One request saves exactly once.
    EXPECT_EQ(a["saved"], 1);
}

}  // namespace
