// The page as a new user meets it, in the real window: the faces Latin text
// is drawn in, the status pill beside the top bar's controls, a key refused
// without a keyring, the AI pane's head when narrow, the texts of the editor
// library and of PDF links in Chinese, and placeholders in the dark theme.
// Clicks and typing are real pointer and key input; screenshots of each state
// are saved beside the program.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/mock_api.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::MockApi;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace in = window_test::input;

// Sections to fold, and a citation and a reference that hyperref makes links of.
constexpr const char* kMainTex = R"(\documentclass{article}
\usepackage{hyperref}
\begin{document}
\section{Introduction}\label{sec:intro}
Geometric series appear in \cite{polya1921} and in Section~\ref{sec:intro}.
\section{More}
Another paragraph.
\begin{thebibliography}{9}
\bibitem{polya1921} G.~P\'olya, A walk, 1921.
\end{thebibliography}
\end{document}
)";

// The doubled braces matter to nlohmann: "choices" becomes an array holding one object, whose
// "message" is an object with "content", while "usage" is a plain object. The content is escaped
// by dump(), so a reply may hold quotes or TeX backslashes.
std::string openai_answer(const std::string& content) {
    return json{{"choices", {{{"message", {{"content", content}}}}}}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 3}}}}.dump();
}

// Waits for start-up to show the document; small helpers of the checks.
constexpr const char* kPrelude = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && $('pagesColumn') && $('pagesColumn').childElementCount > 0);
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  const st = wb.state;
  const change = (el, value) => { el.value = value; el.dispatchEvent(new Event('change', {bubbles: true})); };
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && getComputedStyle(el).visibility !== 'hidden' && el.getClientRects().length > 0;
  const box = (el) => { const r = el.getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height}; };
  const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
)JS";

/// One program in one window on a compiled project, in a given language and
/// theme, with the OpenAI-compatible engine pointed at the mock.
class Page : public window_test::Window {
public:
    // Everything the program reads at start-up is on disk before start(): the compiled project,
    // the AI settings and the state file naming the folder to open. Language and theme have to
    // wait, since they live in the page's storage and need a running page. The caller must check
    // ok() before using the page, because a constructor can't report a failed start.
    Page(MockApi& api, const std::string& lang, const std::string& theme) : Window(kPrelude, "first-look") {
        test_support::write_file(m_proj / "main.tex", kMainTex);
        // The first pass writes the label and the citation to the .aux file and the second reads
        // them back. After one pass both would still be unresolved, and the PDF would lack the
        // links that the tooltip test looks for.
        for (int pass = 0; pass < 2; ++pass) {
            auto cmd = shell_env::command_with_path("pdflatex");
            cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "-synctex=1", "main.tex"};
            cmd.cwd = m_proj.path();
            const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
            // An EXPECT, because gtest's ASSERT macros return from the function and can't be used
            // in a constructor. The && and the conditional keep value() from being read when the
            // run itself failed.
            EXPECT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
        }
        // Taking an error_code keeps a missing main.pdf from throwing here: the compile check
        // above has already reported it. The copy has the same pages and bookmarks under another
        // name, and the last test opens it as its second document.
        std::error_code ec;
        fs::copy_file(m_proj / "main.pdf", m_proj / "copy.pdf", ec);
        test_support::write_file(data() / "ai_config.json",
                                 json{{"provider", "openai"}, {"openaiApiKey", "sk-window"}, {"openaiBaseUrl", api.base() + "/v1"}}.dump());
        (void)state::write_json_atomic(data() / "state.json", json{{"last_workspace_folder", state::path_to_string(m_proj.path())}});
        // No session bus: no keyring, and no key from the machine.
        start({{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", (home() / "run").string()}, {"OPENAI_API_KEY", ""},
               {"GEMINI_API_KEY", ""}, {"ANTHROPIC_API_KEY", ""}, {"VLX_SKIP_EXTERNAL_SYNC", "1"}});
        // Without a running page there is no session to run the storage script in. The early
        // return leaves ok() false, and START then ends the test with error().
        if (!ok()) return;
        // The page keeps both choices in its own storage: set them, then start again.
        (void)session().run("localStorage.setItem('vlx_ui_lang', " + json(lang).dump() + "); localStorage.setItem('vlx_theme_pref', " +
                            json(theme).dump() + ");");
        reload();
    }
    // The program is stopped here because this body runs before m_proj is destroyed. Left to the
    // base class, the stop would come after the members are gone, with the program still open on
    // the project folder.
    ~Page() override { stop(); }
    /// A real left click at a point of the viewport.
    void click(const json& at) { click_at(at["x"].get<double>(), at["y"].get<double>()); }
    /// One key (a character or a WebDriver key such as Enter) pressed and let go.
    void key(const std::string& name) { press_keys({name}); }
    // The two-argument form hides the base class's chord, so the call has to name Window to reach
    // the version that takes a list of keys.
    void chord(const std::string& modifier, const std::string& key) { Window::chord({modifier, key}); }
    /// The window as a PNG in base64, for the page to read its pixels.
    std::string shot_base64(const std::string& name) {
        // The name holds no test name or process id, so a later shot of the same name goes to the
        // same path. Each state therefore needs its own name.
        const fs::path path = fs::path(KESTROVA_EXE).parent_path() / ("first-look-" + name + ".png");
        EXPECT_TRUE(session().screenshot(path));
        std::cout << "screenshot: " << path.string() << std::endl;
        auto cmd = shell_env::command_with_path("base64");
        // -w0 turns off line wrapping. The caller pastes the result into a single-quoted
        // JavaScript string, which a line break would end with a syntax error.
        cmd.args = {"-w0", path.string()};
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(30)});
        // A failed run gives an empty string, which the caller has to test for before it builds an
        // image from it.
        return out.ok() ? out.value().out : "";
    }

private:
    TempDir m_proj;
};

// A macro and not a function, so that the page is a local of the test and a failed ASSERT_TRUE
// returns from the test itself. It declares a variable, so it fits where a declaration does, such
// as a loop body, where each round gets a fresh page. The variadic part passes the constructor's
// arguments on, commas included.
#define START(page, ...)      \
    Page page{__VA_ARGS__};   \
    ASSERT_TRUE(page.ok()) << page.error()

// The page can't be asked which face drew a glyph, so the test compares widths: a span measured
// with the inherited font-family, then with a named one. Widths are rounded to a tenth of a pixel,
// so 231.04 and 231.0 count as equal.
TEST(FirstLook, latin_text_takes_the_systems_own_faces_and_chinese_text_a_chinese_face) {
    MockApi api;
    START(page, api, "zh", "light");
    // The same text in the page's face and in named faces: equal widths mean the same face.
    const auto widths = page.run(R"JS(
      f.call('ensureCodeEditor');
      await until(() => document.querySelector('.cm-content'));
      const measure = (parent, text, family) => {
        const s = document.createElement('span');
        s.textContent = text;
        s.style.whiteSpace = 'pre';
        if (family) s.style.fontFamily = family;
        parent.appendChild(s);
        const w = s.getBoundingClientRect().width;
        s.remove();
        return Math.round(w * 10) / 10;
      };
      const latin = "project’s ✓ Hamburgefonstiv 0123";
      const chinese = '项目的写作风格';
      const ui = $('docTitle').parentNode;
      const code = document.querySelector('.cm-content');
      return {
        ui: measure(ui, latin), uiSystem: measure(ui, latin, '"DejaVu Sans"'), uiCjk: measure(ui, latin, '"WenQuanYi Micro Hei"'),
        code: measure(code, latin), codeSystem: measure(code, latin, '"DejaVu Sans Mono"'), codeCjk: measure(code, latin, '"WenQuanYi Micro Hei Mono"'),
        han: measure(ui, chinese), hanCjk: measure(ui, chinese, '"WenQuanYi Micro Hei"'),
      };
    )JS");
    // Indexing a const json object by a key it lacks is undefined, so the result is checked to be
    // an object before its fields are read.
    ASSERT_TRUE(widths.is_object()) << widths.dump();
    // The CJK face draws this text at another width, or the check would tell nothing.
    ASSERT_NE(widths["uiSystem"], widths["uiCjk"]) << widths.dump();
    EXPECT_EQ(widths["ui"], widths["uiSystem"]) << widths.dump();
    EXPECT_EQ(widths["code"], widths["codeSystem"]) << widths.dump();
    // The line above has matched the editor to the system face, so this also shows that the two
    // monospaced faces differ in width. Without such a difference, the match would say nothing
    // about which face was used.
    EXPECT_NE(widths["code"], widths["codeCjk"]) << widths.dump();
    // Chinese still reaches a face that has it.
    EXPECT_EQ(widths["han"], widths["hanCjk"]) << widths.dump();
    page.shot("fonts-zh");
}

TEST(FirstLook, the_status_pill_covers_no_control_of_the_top_bar_at_any_width) {
    MockApi api;
    START(page, api, "en", "light");
    // Both widths run in one page, so each round has to leave box mode off and must measure the
    // button afresh, as the top bar is laid out anew for the new width.
    for (const int width : {1000, 1600}) {
        ASSERT_TRUE(page.session().set_window_size(width, 700));
        // The wait for the old pill to fade matters in the second round: switching box mode off
        // may have raised one, and the wait for "show" after the next click would then accept it
        // at once.
        const auto box_button = page.run(R"JS(
          change($('workspaceModeSelect'), 'read');
          await until(() => shown($('btnAnnotate')));
          await settled();
          // The pill of an earlier round has faded.
          await until(() => !$('statusPill').classList.contains('show'), 6000);
          return box($('btnAnnotate'));
        )JS");
        ASSERT_TRUE(box_button.is_object()) << box_button.dump();
        page.click(box_button);
        // The overlap test allows one pixel, so edges that touch or round badly don't count. With
        // a control ending at 300 and the pill starting at 299.5, 299.5 < 299 is false and the
        // control is not covered. Controls inside the pill are left out, since they would overlap
        // it by nature.
        const auto seen = page.run(R"JS(
          await until(() => $('statusPill').classList.contains('show'));
          await settled();
          const pill = box($('statusPill'));
          const controls = [...$('mainToolbar').querySelectorAll('button, select, input')]
            .filter((el) => shown(el) && !$('statusPill').contains(el));
          const covered = controls.filter((el) => overlap(box(el), pill)).map((el) => el.id || el.className);
          return {text: $('statusPill').textContent, covered, inView: pill.left >= 0 && pill.right <= innerWidth && pill.width > 40};
        )JS");
        // The exact text also shows that the click reached the button and that box mode was off
        // before it.
        EXPECT_EQ(seen["text"], "Box Annotate: ON") << width;
        EXPECT_EQ(seen["covered"], json::array()) << width;
        // The minimum width of 40 keeps a collapsed pill from passing: with almost no area it
        // would cover nothing and still lie in view.
        EXPECT_EQ(seen["inView"], true) << seen.dump();
        page.shot("pill-" + std::to_string(width));
        page.click(box_button);  // Box mode off again for the next round
    }
}

TEST(FirstLook, a_key_saved_without_a_keyring_is_refused_inside_the_dialog_with_the_way_forward) {
    MockApi api;
    START(page, api, "en", "light");
    const auto field = page.run(R"JS(
      change($('workspaceModeSelect'), 'ai_auto');
      await f.call('openAiSettingsDialog', {force: true});
      await until(() => $('aiSettingsModal').classList.contains('visible') && shown($('aiOpenaiKeyInput')));
      await idle();
      await settled();
      return {at: box($('aiOpenaiKeyInput')), placeholder: $('aiOpenaiKeyInput').placeholder};
    )JS");
    ASSERT_TRUE(field.is_object()) << field.dump();
    EXPECT_EQ(field["placeholder"], "sk-... (saved in the system keyring)");
    page.click(field["at"]);
    // Selecting all first makes the typed key replace whatever the field holds, so the later
    // comparison with the exact value is sound.
    page.chord(in::kControl, "a");
    page.type("sk-new-window-key");
    const auto save = page.run("return box($('btnSaveAiSettings'));");
    page.click(save);
    // The error's box must lie within the dialog card on all four sides, so a message drawn behind
    // or beside the dialog fails even though it is visible.
    const auto refused = page.run(R"JS(
      await until(() => shown($('aiSettingsSaveError')));
      const card = box(document.querySelector('#aiSettingsModal .modal-card'));
      const err = box($('aiSettingsSaveError'));
      return {open: $('aiSettingsModal').classList.contains('visible'), text: $('aiSettingsSaveError').textContent,
              inside: err.top >= card.top && err.bottom <= card.bottom && err.left >= card.left && err.right <= card.right,
              kept: $('aiOpenaiKeyInput').value};
    )JS");
    EXPECT_EQ(refused["open"], true);
    EXPECT_EQ(refused["inside"], true) << refused.dump();
    // The refused key stays in the field, so the user needn't enter it again.
    EXPECT_EQ(refused["kept"], "sk-new-window-key");
    const std::string text = refused.value("text", "");
    EXPECT_NE(text.find("No system keyring"), std::string::npos) << text;
    // Each variable must be named, in whatever order and wording, so the message can be rephrased
    // without breaking the test.
    for (const char* variable : {"GEMINI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"}) EXPECT_NE(text.find(variable), std::string::npos) << text;
    page.shot("key-refused");
}

TEST(FirstLook, a_reply_is_named_once_and_a_narrow_ai_pane_keeps_its_title_and_close_button) {
    MockApi api;
    api.answer("/v1/chat/completions", {200, openai_answer("The series converges for $|r|<1$."), "application/json", false});
    // The loop variable is a std::string because it is appended to literals in the screenshot
    // names, which two char pointers would not allow. The mock's answer is set once before the
    // loop and serves both rounds.
    for (const std::string lang : {"en", "zh"}) {
        START(page, api, lang, "dark");
        ASSERT_TRUE(page.session().set_window_size(1000, 700));
        // The wait includes an active thread as well as a visible input, so that the message typed
        // next has a conversation to go to.
        const auto composer = page.run(R"JS(
          change($('workspaceModeSelect'), 'ai_auto');
          await until(() => shown($('aiChatInput')) && st.activeAiThreadId);
          await idle();
          await settled();
          return box($('aiChatInput'));
        )JS");
        ASSERT_TRUE(composer.is_object()) << composer.dump();
        page.click(composer);
        page.type("Does the series converge?");
        page.key("\uE007");  // Enter
        // Waiting for exactly one finished reply rules out a second bubble for the same answer.
        // elementFromPoint gives the topmost element at the button's centre, so closeHit fails if
        // something covers the button or it is cut off there, even when its box lies inside the
        // pane.
        const auto head = page.run(R"JS(
          await until(() => [...$('aiChatMessages').querySelectorAll('.ai-msg.assistant:not(.running)')].length === 1);
          await idle();
          await settled();
          const reply = $('aiChatMessages').querySelector('.ai-msg.assistant');
          const pane = box($('aiChatPane'));
          const close = box($('btnHidePaneAi'));
          const at = document.elementFromPoint(close.x, close.y);
          const title = $('aiActiveThreadTitle');
          return {name: reply.querySelector('.ai-msg-name').textContent, summary: reply.querySelector('.ai-msg-summary').textContent,
                  closeInPane: close.left >= pane.left && close.right <= pane.right + 0.5, closeHit: at === $('btnHidePaneAi'),
                  title: shown(title) && box(title).width >= 20, drawer: box($('btnToggleAiDrawer'))};
        )JS");
        EXPECT_EQ(head["name"], "AI (openai)");
        EXPECT_EQ(head["summary"], lang == "zh" ? "已回复 ✓" : "replied ✓");
        EXPECT_EQ(head["closeInPane"], true) << head.dump();
        EXPECT_EQ(head["closeHit"], true) << head.dump();
        EXPECT_EQ(head["title"], true) << head.dump();
        page.shot("ai-head-" + lang);
        // The drawer floats over the narrow pane and veils what it cuts off.
        page.click(head["drawer"]);
        // The veil is a pseudo-element, which can't be selected, so it is read through the
        // computed style of its parent. A content of "none" means it isn't generated at all, and
        // an opacity such as 0.3 means it is still fading in.
        const auto drawer = page.run(R"JS(
          await until(() => $('aiThreadDrawer').classList.contains('open'));
          await settled();
          // The veil fades in; a transition of a pseudo-element may not be listed among the animations.
          const veilOf = () => getComputedStyle(document.querySelector('.ai-chat-main'), '::after');
          await until(() => Number(veilOf().opacity) > 0.5, 3000);
          const veil = veilOf();
          return {overlay: $('aiThreadDrawer').classList.contains('overlay'), veil: veil.content !== 'none' && veil.content !== '' && Number(veil.opacity) > 0.5};
        )JS");
        EXPECT_EQ(drawer["overlay"], true);
        EXPECT_EQ(drawer["veil"], true) << drawer.dump();
        page.shot("ai-drawer-" + lang);
    }
}

TEST(FirstLook, the_editor_library_and_pdf_link_tooltips_follow_the_interface_language) {
    MockApi api;
    START(page, api, "zh", "light");
    // One script read in both languages: each run puts its own steps before it. The fold titles
    // pass through a Set, so many gutter marks reduce to their distinct texts.
    const auto texts = R"JS(
      f.call('ensureCodeEditor');
      await until(() => document.querySelector('.cm-foldGutter span[title]') && document.querySelector('a.pdf-link[data-link-dest]'));
      return {fold: [...new Set([...document.querySelectorAll('.cm-foldGutter span[title]')].map((s) => s.title))],
              link: document.querySelector('a.pdf-link[data-link-dest]').title, mode: $('aiChatModeText').textContent};
    )JS";
    const auto zh = page.run(std::string("change($('workspaceModeSelect'), 'ai_auto');") + texts);
    ASSERT_TRUE(zh.is_object()) << zh.dump();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(zh["fold"].empty());
    for (const auto& title : zh["fold"]) EXPECT_TRUE(title == "折叠此行" || title == "展开此行") << zh.dump();
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The link's target after the prefix is left open.
    EXPECT_EQ(zh["link"].get<std::string>().rfind("跳转到 ", 0), 0u) << zh.dump();
    EXPECT_EQ(zh["mode"], "自动");
    page.shot("texts-zh");
    // Switching the language relabels what is already drawn.
    const auto en = page.run(std::string("const modeBefore = $('aiChatModeText').textContent; change($('appLangSelect'), 'en');"
                                         "await until(() => $('aiChatModeText').textContent !== modeBefore); await idle();") + texts);
    // The script waits for the mode label to differ from its text before the switch, here from 自动
    // to Auto. Reading sooner could still find the Chinese titles.
    ASSERT_FALSE(en["fold"].empty());
    for (const auto& title : en["fold"]) EXPECT_TRUE(title == "Fold line" || title == "Unfold line") << en.dump();
    EXPECT_EQ(en["link"].get<std::string>().rfind("Jump to ", 0), 0u) << en.dump();
    EXPECT_EQ(en["mode"], "Auto");
}

TEST(FirstLook, placeholders_in_the_dark_theme_read_dimmer_than_text) {
    MockApi api;
    START(page, api, "en", "dark");
    // One field is emptied to show its placeholder and the other is given a value, so one
    // screenshot holds both colours. devicePixelRatio is returned because boxes are in CSS pixels
    // and the screenshot is in device pixels: at a ratio of 2, a field at left 100 is sampled from
    // x = 232.
    const auto rects = page.run(R"JS(
      f.call('openStyleDialog');
      await until(() => shown($('styleEditNameInput')));
      $('styleEditNameInput').value = '';
      $('stylePolishHintInput').value = 'Typed words';
      await idle();
      await settled();
      return {placeholder: box($('styleEditNameInput')), text: box($('stylePolishHintInput')), dpr: devicePixelRatio};
    )JS");
    ASSERT_TRUE(rects.is_object()) << rects.dump();
    const std::string png = page.shot_base64("placeholder-dark");
    ASSERT_FALSE(png.empty());
    // The brightest pixel inside each field is its glyphs' colour.
    const auto light = page.run(R"JS(
      const rects = )JS" + rects.dump() + R"JS(;
      const img = new Image();
      img.src = 'data:image/png;base64,)JS" + png + R"JS(';
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const brightest = (r) => {
        // From past the first glyph, where a caret would stand.
        const k = rects.dpr, x = Math.round((r.left + 16) * k), y = Math.round((r.top + 3) * k), w = Math.round((r.width - 20) * k);
        const d = g.getImageData(x, y, w, Math.round((r.height - 6) * k)).data;
        let best = 0;
        for (let i = 0; i < d.length; i += 4) best = Math.max(best, 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2]);
        return Math.round(best);
      };
      return {placeholder: brightest(rects.placeholder), text: brightest(rects.text)};
    )JS");
    ASSERT_TRUE(light.is_object()) << light.dump();
    // Brightness is weighted from red, green and blue on a scale of 0 to 255. A value above 150
    // shows that the sample met light glyphs and not just the dark field, without which the ratio
    // below would mean little.
    EXPECT_GT(light["text"].get<double>(), 150) << light.dump();
    // With text at 220, for example, the placeholder must stay below 132.
    EXPECT_LT(light["placeholder"].get<double>(), 0.6 * light["text"].get<double>()) << light.dump();
}

// Both observers are attached before the open, since the loading frame may be gone by the time the
// call returns. They tell new from old by identity: the earlier pageBox1 and the earlier outline
// entries are remembered and skipped, as the new document reuses the same id and looks the same.
TEST(FirstLook, a_pdf_draws_its_page_in_view_before_the_rest_of_its_load_and_a_frame_not_yet_drawn_shows_it_is_loading) {
    MockApi api;
    START(page, api, "en", "light");
    // A second document with bookmarks, so that its load has an outline to draw.
    const auto seen = page.run(R"JS(
      // The first document's whole load is over, outline included.
      await until(() => $('pageBox1') && $('pageBox1').dataset.painted && document.querySelectorAll('#panelOutline .outline-item').length > 0);
      await idle();
      const other = st.path.replace(/main\.pdf$/, 'copy.pdf');
      const before = $('pageBox1');
      const facts = {loadingSeen: false, painted: 0, outlineDrawn: 0};
      const pages = new MutationObserver(() => {
        const first = $('pageBox1');
        if (!first || first === before) return;
        if (!first.dataset.painted && first.classList.contains('page-loading')) facts.loadingSeen = true;
        if (first.dataset.painted && !facts.painted) facts.painted = performance.now();
      });
      pages.observe($('pagesColumn'), {subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'data-painted']});
      // The new document's outline: entries that were not there before the open.
      const items = () => [...document.querySelectorAll('#panelOutline .outline-item')];
      const oldItems = new Set(items());
      const outline = new MutationObserver(() => {
        if (!facts.outlineDrawn && items().some((el) => !oldItems.has(el))) facts.outlineDrawn = performance.now();
      });
      outline.observe($('panelOutline'), {childList: true, subtree: true});
      await f.call('openPdfDocument', other);
      await until(() => facts.painted && facts.outlineDrawn && document.querySelectorAll('#panelOutline .outline-item').length > 0);
      pages.disconnect();
      outline.disconnect();
      return {loadingSeen: facts.loadingSeen, pageFirst: facts.painted > 0 && facts.painted <= facts.outlineDrawn,
              outline: document.querySelectorAll('#panelOutline .outline-item').length, name: st.name};
    )JS");
    ASSERT_TRUE(seen.is_object()) << seen.dump();
    EXPECT_EQ(seen["name"], "copy.pdf");
    // Set when the new first page was observed with its loading class and not yet painted, so a
    // blank frame without that class fails.
    EXPECT_EQ(seen["loadingSeen"], true) << seen.dump();
    // Compares the first time each change was observed: painted at 812 and outline at 815 passes,
    // the reverse fails. Equal times pass, and a page that was not seen painted leaves 0 and
    // fails.
    EXPECT_EQ(seen["pageFirst"], true) << seen.dump();
    EXPECT_GT(seen["outline"].get<int>(), 0) << seen.dump();
}

}  // namespace
