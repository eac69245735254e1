// Presenter mode in the real program on a display with two monitors: the
// show starts on a pdflatex slide deck, the audience window opens on the
// other monitor and shows what the presenter sends, keys and the wheel come
// back from it, and a second show after the first works. Screenshots of
// both windows are saved beside the program.

#include <gtest/gtest.h>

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

// Five slides, each with its own number in large type and its own colour,
// so a screenshot tells them apart.
constexpr const char* kDeckTex = R"TEX(\documentclass{beamer}
\setbeamertemplate{navigation symbols}{}
\begin{document}
\begin{frame}{Slide One}\centering\Huge\textcolor{blue}{1}\end{frame}
\begin{frame}{Slide Two}\centering\Huge\textcolor{red}{2}\end{frame}
\begin{frame}{Slide Three}\centering\Huge\textcolor{green!50!black}{3}\end{frame}
\begin{frame}{Slide Four}\centering\Huge\textcolor{orange}{4}\end{frame}
\begin{frame}{Slide Five}\centering\Huge\textcolor{violet}{5}\end{frame}
\end{document}
)TEX";

// Compiles the deck on the first call only, since a function-local static is initialised once;
// later calls just hand back the same directory. The TempDir is held by a pointer that nothing
// here deletes, so the returned reference stays valid for each Show that copies the PDF out of it.
const fs::path& built_deck() {
    static TempDir* dir = [] {
        auto* d = new TempDir();
        test_support::write_file(d->path() / "deck.tex", kDeckTex);
        auto cmd = shell_env::command_with_path("pdflatex");
        // nonstopmode keeps pdflatex from stopping at a prompt for input, which would hold the run
        // until the timeout, and -halt-on-error ends it at the first TeX error instead of carrying
        // on with a damaged deck.
        cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "deck.tex"};
        // The relative name deck.tex resolves here, and pdflatex writes deck.pdf and its auxiliary
        // files into the same directory, which is where Show looks for the PDF.
        cmd.cwd = d->path();
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
        // Two things must hold: the run itself gave a result, and the program it ran succeeded.
        // value() is read only when ok() is true; otherwise message() explains the failure. An
        // ASSERT macro cannot be used here because it returns void and this lambda returns a
        // pointer.
        EXPECT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
        return d;
    }();
    return dir->path();
}

// Helpers for the scripts in either window.
constexpr const char* kHelpers = R"JS(
  const key = (init, target = document.body) => {
    const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
)JS";

// In window "main": the workbench with the deck shown, and what the
// presenter sent so far (the page hears its own events).
constexpr const char* kMain = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && window.__VLX_WORKBENCH__.state.pdfDoc && !window.__VLX_WORKBENCH__.state.loading);
  const wb = window.__VLX_WORKBENCH__;
  const P = wb.presenter.mode;
  const r = () => P.els;
  if (!window.__sent) {
    window.__sent = [];
    await window.__HOST__.event.listen('vlx-pres-frame', (e) => window.__sent.push(e.payload));
  }
  const sent = window.__sent;
  const lastFrame = () => [...sent].reverse().find((p) => p.type === 'frame');
  const shown = (n) => until(() => P.active && P.page === n && lastFrame() && lastFrame().page === n);
)JS";

// In window "present-audience".
constexpr const char* kAudience = R"JS(
  const slide = $('slide');
  const view = () => ({shown: getComputedStyle(slide).display !== 'none' && slide.naturalWidth > 0,
                       w: slide.naturalWidth, h: slide.naturalHeight, src: (slide.getAttribute('src') || '').length,
                       cover: $('cover').className, msg: getComputedStyle($('msg')).display === 'none' ? '' : $('msg').textContent,
                       title: document.title, x: window.screenX, y: window.screenY, left: screen.availLeft,
                       sw: screen.width});
)JS";

// One running program that has the deck as its last document, together with the driver session
// that controls it. Tests send script bodies through main() or audience(), which put the matching
// prelude in front and switch the driver back to the main window afterwards. The constructor
// already starts the program, so check ok() before the first script.
class Show : public window_test::Window {
public:
    // The order in the body matters: the PDF and the state.json that names it must exist before
    // start(), because no script here opens a document and kMain simply waits for one to be
    // loaded.
    Show() : Window(kHelpers, "presenter", 2) {
        // This overload of copy_file throws when the source does not exist, so a failed pdflatex
        // run ends the test here and not in a script that waits for a deck.
        fs::copy_file(built_deck() / "deck.pdf", m_docs / "deck.pdf");
        (void)state::write_json_atomic(data() / "state.json", json{{"last_pdf", deck()}});
        start();
        // Taken right after the start, before any audience window has been asked for.
        // audience_handle() later recognises the audience window only by its handle being
        // different from this one.
        if (ok()) m_main = session().current_window();
    }
    // Stopping here, and not leaving it to the base class, closes the program while m_docs still
    // exists: members are destroyed after this body but before the base destructor runs.
    ~Show() override { stop(); }
    std::string error() const {
        // A display that did not come up is reported first, as it names the missing tools; other
        // start problems come from the base class.
        return !display().ok() ? "no X server with two monitors (Xorg, its dummy video driver, xrandr)" : Window::error();
    }
    std::string deck() const { return state::path_to_string(m_docs / "deck.pdf"); }

    // Each call is a new script, so kMain runs again and redefines wb, P, r and shown for the
    // body. The list of sent events lives on window instead: the first call registers the
    // listener, later calls find window.__sent and skip that, so events add up across calls and
    // none is recorded twice.
    json main(const std::string& body) { return in(m_main, std::string(kMain) + body); }
    // Looks the handle up on each call and does not cache it, because the test closes and reopens
    // the audience window several times. If none appears, the failure is recorded and null JSON
    // comes back without a script being run.
    json audience(const std::string& body) {
        const auto handle = audience_handle();
        if (handle.empty()) {
            ADD_FAILURE() << "no audience window among the program's windows";
            return json();
        }
        return in(handle, std::string(kAudience) + body);
    }
    /// The audience window's handle once it exists, else empty.
    std::string audience_handle() {
        std::string found;
        // The window opens some time after the action that asks for it, so the list is polled. A
        // handle other than m_main counts as the audience window; when the wait runs out, found is
        // still empty and callers must check for that.
        window_test::eventually([&] {
            for (const auto& h : session().window_handles())
                if (h != m_main) found = h;
            return !found.empty();
        }, 15);
        return found;
    }
    // Counts the main window too, so 1 means that the audience window is gone. The driver is asked
    // afresh each time, which lets a caller poll this.
    std::size_t window_count() { return session().window_handles().size(); }
    // The driver closes whichever window is current, so the switch must come first. Afterwards the
    // session points at a closed window and must be moved back to the main one before another
    // command; the return value tells whether that worked.
    bool close_audience() {
        const auto handle = audience_handle();
        if (handle.empty() || !session().switch_to_window(handle)) return false;
        (void)session().close_window();
        return session().switch_to_window(m_main);
    }
    // Any window name other than "main" means the audience window. The name gets a prefix and a
    // suffix: "audience-slide-1" is saved as presenter-audience-slide-1.png. The function has to
    // return void for ASSERT_FALSE to compile.
    void shot(const std::string& window, const std::string& name) {
        const auto handle = window == "main" ? m_main : audience_handle();
        ASSERT_FALSE(handle.empty());
        EXPECT_TRUE(session().switch_to_window(handle));
        EXPECT_TRUE(window_test::save_shot(session(), "presenter-" + name + ".png"));
        (void)session().switch_to_window(m_main);
    }

private:
    // The common path of main() and audience(). The switch back happens before the answer is
    // unpacked, so later steps start from the main window whatever the script returned.
    json in(const std::string& handle, const std::string& body) {
        EXPECT_TRUE(session().switch_to_window(handle));
        const auto answer = session().run(script(body));
        (void)session().switch_to_window(m_main);
        return window_test::value_of(answer);
    }

    TempDir m_docs;
    // Stays empty when the program did not start.
    std::string m_main;
};

// One Show runs through all stages, and each stage builds on what the one before left behind: the
// note and annotation planted before the first show are checked on slide 2, the first show ends on
// slide 5, and the second begins there. Stages cannot be reordered or dropped without changing the
// pages expected later.
TEST(Presenter, show_on_the_other_monitor_with_keys_blanking_notes_and_a_second_show) {
    Show s;
    ASSERT_TRUE(s.ok()) << s.error();
    // With two monitors the back end opens the audience window on the one
    // that does not hold window main.
    const auto direct = s.main(R"JS(
      const h = window.__HOST__;
      let ready = false, closed = false;
      const unlisten = await h.event.listen('vlx-pres-ctl', (e) => {
        if (e.payload && e.payload.type === 'ready') ready = true;
        if (e.payload && e.payload.type === 'audience-closed') closed = true;
      });
      const opened = await h.core.invoke('open_presenter_audience_window', {title: 'probe'});
      // The audience page has loaded and announced itself.
      await until(() => ready, 10000);
      await h.core.invoke('close_presenter_audience_window', {});
      await until(() => closed);
      unlisten();
      return {opened, closed};
    )JS");
    // The whole object is compared, so an additional or missing field fails as well. The probe
    // window is closed again inside the script, which leaves the show to open its own.
    EXPECT_EQ(direct["opened"], (json{{"created", true}, {"external", true}}));
    EXPECT_EQ(direct["closed"], true);
    // Stored notes and an annotation on slide 2 carry markup that must stay text.
    const auto started = s.main(R"JS(
      localStorage.setItem('vlx_pres_notes_v1:' + wb.state.path, JSON.stringify({2: '<img src=x onerror="window.__hit=1"> note two'}));
      wb.state.annotations.push({page: 2, rect: {x: 0.1, y: 0.2, w: 0.5, h: 0.1}, comment: '<b onmouseover=x>look</b>', quote: 'Slide Two'});
      const sel = $('workspaceModeSelect');
      sel.value = 'read'; sel.dispatchEvent(new Event('change', {bubbles: true}));
      await frame();
      const button = {shown: $('btnPresent') && $('btnPresent').offsetParent !== null, label: $('btnPresent').textContent};
      const f5 = key({key: 'F5'});
      await shown(1);
      await until(() => P.audienceOpen && r().curCanvas.width > 0 && r().nextCanvas.width > 0);
      await until(() => r().btnProtect.title.includes('refused'), 5000);
      return {button, f5, page: P.page, total: r().pageTotal.textContent, input: r().pageInput.value,
              visible: r().overlay.classList.contains('visible'), bodyClass: document.body.classList.contains('pres-active'),
              elapsed: r().elapsed.textContent, clock: r().clock.textContent, timer: r().btnTimer.textContent,
              notesPage: r().notesPage.textContent, nextEnd: r().nextEnd.style.display,
              annEmpty: r().annSection.classList.contains('empty'), annList: r().annList.textContent,
              audStatus: r().audStatus.textContent, protect: r().btnProtect.textContent,
              protectActive: r().btnProtect.classList.contains('active'), protectPref: P.prefs.protect,
              frame: {seq: lastFrame().seq, total: lastFrame().total, cover: lastFrame().cover, png: lastFrame().src.startsWith('data:image/png;base64,'),
                      title: lastFrame().title}, prev: r().btnPrev.disabled};
    )JS");
    // offsetParent is null for an element that is not rendered, so this shows the button is laid
    // out in read mode, which the script selects first.
    EXPECT_TRUE(started["button"]["shown"]);
    EXPECT_EQ(started["button"]["label"].get<std::string>().find("Present") != std::string::npos, true);
    // key() returns defaultPrevented, so true means the page handled F5 itself and held back the
    // browser's default action.
    EXPECT_EQ(started["f5"], true);
    EXPECT_EQ(started["page"], 1);
    EXPECT_EQ(started["total"], "/ 5");
    EXPECT_EQ(started["input"], "1");
    EXPECT_EQ(started["visible"], true);
    EXPECT_EQ(started["bodyClass"], true);
    // The waits in the script take real time, so only the start is fixed: "00:07" passes, "00:12"
    // does not.
    EXPECT_EQ(started["elapsed"].get<std::string>().rfind("00:0", 0), 0u) << started["elapsed"];
    // The time of day differs from run to run, so only the length is checked, as in "09:41".
    EXPECT_EQ(started["clock"].get<std::string>().size(), 5u);
    EXPECT_EQ(started["timer"], "Pause");
    EXPECT_EQ(started["notesPage"], "Slide 1");
    EXPECT_EQ(started["annEmpty"], true);
    // The one annotation added by the script belongs to page 2, so slide 1 must show the empty
    // text.
    EXPECT_EQ(started["annList"], "No annotations on this slide.");
    EXPECT_EQ(started["audStatus"], "Audience window: on");
    // X11 refuses capture protection: the button says so instead of "on".
    EXPECT_EQ(started["protect"], "Hidden from capture: off");
    EXPECT_EQ(started["protectActive"], false);
    // The refusal changes what the button shows but not the stored wish: the preference stays true
    // while the active state is false.
    EXPECT_EQ(started["protectPref"], true);
    EXPECT_EQ(started["frame"]["total"], 5);
    EXPECT_EQ(started["frame"]["cover"], "");
    // Frames carry the slide as an image inside the message, which is why the length of src can
    // later be compared between the two windows.
    EXPECT_EQ(started["frame"]["png"], true);
    EXPECT_EQ(started["frame"]["title"], "deck.pdf - Kestrova Audience View");
    EXPECT_EQ(started["prev"], true);

    // The audience window sits on the second monitor (x from 1280) and shows
    // the frame at the size it reported.
    const auto first = s.audience("await until(() => view().shown); return view();");
    // shown also requires naturalWidth above zero, so the image has really been decoded and not
    // just assigned.
    EXPECT_EQ(first["shown"], true);
    EXPECT_GE(first["x"].get<int>(), 1280) << first.dump();
    EXPECT_EQ(first["title"], "deck.pdf - Kestrova Audience View");
    EXPECT_EQ(first["cover"], "");
    s.shot("audience", "audience-slide-1");

    // Next slide, then blank to black: the audience follows.
    const auto second = s.main(R"JS(
      key({key: 'ArrowRight'});
      await shown(2);
      await until(() => r().annList.querySelectorAll('li').length === 1 && r().annLayer.children.length === 1);
      key({key: 'b'});
      await until(() => sent.length && sent[sent.length - 1].type === 'cover');
      return {notes: r().notes.value, notesPage: r().notesPage.textContent, ann: r().annList.textContent,
              annCount: r().annCount.textContent, tag: r().annLayer.textContent, boxTitle: r().annLayer.firstChild.title,
              markup: r().overlay.querySelectorAll('img, b[onmouseover]').length, hit: !!window.__hit,
              black: r().btnBlack.classList.contains('active'), badge: r().coverBadge.textContent,
              cover: sent[sent.length - 1], srcLength: lastFrame().src.length};
    )JS");
    EXPECT_EQ(second["notes"], "<img src=x onerror=\"window.__hit=1\"> note two");
    EXPECT_EQ(second["notesPage"], "Slide 2");
    // textContent joins the pieces without separators: the tag "#1", the comment with its markup
    // as literal text, then the quote "Slide Two".
    EXPECT_EQ(second["ann"], "#1<b onmouseover=x>look</b>Slide Two");
    EXPECT_EQ(second["annCount"], "1");
    EXPECT_EQ(second["tag"], "#1");
    EXPECT_EQ(second["boxTitle"], "<b onmouseover=x>look</b>");
    // Had the note or the comment been parsed as HTML, the overlay would contain an img or a b
    // element, and the failing image would have run its onerror handler and set window.__hit,
    // which the next check covers.
    EXPECT_EQ(second["markup"], 0);
    EXPECT_EQ(second["hit"], false);
    EXPECT_EQ(second["black"], true);
    EXPECT_EQ(second["badge"], "Audience sees: black screen");
    // The cover message holds no picture, only the mode and the language flag. The audience window
    // therefore keeps the slide it already has underneath.
    EXPECT_EQ(second["cover"], (json{{"type", "cover"}, {"mode", "black"}, {"zh", false}}));
    // The two windows do not share script variables, so the expected length is written into the
    // script as digits: a length of 48210 yields "=== 48210". Waiting for both the cover and the
    // length is needed because the events reach the audience page asynchronously.
    const auto blanked = s.audience(R"JS(
      await until(() => $('cover').className === 'black' && slide.getAttribute('src') && slide.getAttribute('src').length === )JS" +
                                    std::to_string(second["srcLength"].get<std::size_t>()) + R"JS();
      return view();
    )JS");
    EXPECT_EQ(blanked["cover"], "black");
    EXPECT_EQ(blanked["src"], second["srcLength"]);
    s.shot("main", "presenter-slide-2-annotated-black");

    // Keys and the wheel in the audience window move the show; Escape there
    // does not end it.
    (void)s.audience(R"JS(
      // Each step waits for the slide it brings.
      const src = () => slide.getAttribute('src');
      let before = src();
      key({key: 'ArrowRight'}, window);
      await until(() => src() !== before);
      before = src();
      window.dispatchEvent(new WheelEvent('wheel', {deltaY: 120, bubbles: true, cancelable: true}));
      await until(() => src() !== before);
      key({key: 'Escape'}, window);
      await idle();
    )JS");
    // The presenter was on slide 2; the arrow key brings 3 and the wheel step brings 4. Escape was
    // pressed last, so the script lets the page go idle before it reads P.active, giving a wrongly
    // ended show the chance to be noticed.
    const auto moved = s.main(R"JS(
      await shown(4);
      await idle();
      return {page: P.page, active: P.active, cover: P.cover, badge: r().coverBadge.style.display};
    )JS");
    EXPECT_EQ(moved["page"], 4);
    EXPECT_EQ(moved["active"], true);
    // Moving on lifts the black cover.
    EXPECT_EQ(moved["cover"], "");
    EXPECT_EQ(moved["badge"], "none");

    // Typed slide numbers: "2" Enter goes to 2, "99" Enter to the last; a
    // note typed for slide 5 is kept for this document.
    const auto typed = s.main(R"JS(
      key({key: '2'}); key({key: 'Enter'});
      await shown(2);
      key({key: '9'}); key({key: '9'}); key({key: 'Enter'});
      await shown(5);
      const notes = r().notes;
      notes.focus();
      notes.value = 'remember the <script>';
      notes.dispatchEvent(new Event('input', {bubbles: true}));
      // Editing keys keep their default in the notes; other combinations lose theirs.
      const combos = {copy: key({key: 'c', ctrlKey: true}, notes), print: key({key: 'p', ctrlKey: true}, notes),
                      find: key({key: 'f', ctrlKey: true}), findBar: !!$('pdfFindBar') && ($('pdfFindBar').classList.contains('visible') || $('pdfFindBar').style.display === 'flex')};
      const escapeInNotes = key({key: 'Escape'}, notes);
      const stillActive = P.active;
      // The note is kept once typing has paused.
      await until(() => document.activeElement !== notes && (JSON.parse(localStorage.getItem('vlx_pres_notes_v1:' + wb.state.path)) || {})[5]);
      await idle();
      return {combos, stillActive, escapeInNotes, focusLeft: document.activeElement !== notes, nextEnd: r().nextEnd.textContent,
              nextFrame: r().nextFrame.style.display, nextDisabled: r().btnNext.disabled,
              stored: JSON.parse(localStorage.getItem('vlx_pres_notes_v1:' + wb.state.path)),
              progress: r().progress.style.width};
    )JS");
    // Each key value is defaultPrevented, so false for copy means Ctrl+C still works in the notes,
    // while true for print and find means the show swallowed them. findBar checks in addition that
    // the workbench did not open its own search bar in response.
    EXPECT_EQ(typed["combos"], (json{{"copy", false}, {"print", true}, {"find", true}, {"findBar", false}}));
    // Escape pressed in the notes only leaves the field. The same key pressed outside it ends the
    // show further down.
    EXPECT_EQ(typed["stillActive"], true);
    EXPECT_EQ(typed["focusLeft"], true);
    EXPECT_EQ(typed["nextEnd"], "End of document");
    EXPECT_EQ(typed["nextFrame"], "none");
    EXPECT_EQ(typed["nextDisabled"], true);
    // Slide 5 of 5: the typed 99 was limited to the last page, so the bar is full, there is no
    // next slide to preview and the Next button is disabled.
    EXPECT_EQ(typed["progress"], "100%");
    EXPECT_EQ(typed["stored"]["5"], "remember the <script>");
    // All notes of a document share one stored object keyed by slide number, so saving the note
    // for slide 5 must keep the entry for slide 2 that was there before.
    EXPECT_EQ(typed["stored"]["2"], "<img src=x onerror=\"window.__hit=1\"> note two");
    s.shot("main", "presenter-view");

    // Escape ends the show: "end" goes out, the audience window closes and
    // the workbench is left on the last slide shown.
    const auto ended = s.main(R"JS(
      key({key: 'Escape'});
      await until(() => !P.active);
      await until(() => wb.state.currentPage === 5 && sent[sent.length - 1].type === 'end');
      return {active: P.active, visible: r().overlay.classList.contains('visible'), bodyClass: document.body.classList.contains('pres-active'),
              end: sent[sent.length - 1], page: wb.state.currentPage};
    )JS");
    EXPECT_EQ(ended["active"], false);
    EXPECT_EQ(ended["visible"], false);
    EXPECT_EQ(ended["bodyClass"], false);
    EXPECT_EQ(ended["end"], (json{{"type", "end"}, {"zh", false}}));
    EXPECT_EQ(ended["page"], 5);
    // Closing takes a moment, so the count is polled. It also has to reach 1 before the second
    // show, or audience_handle() could pick up the window of the first.
    EXPECT_TRUE(window_test::eventually([&] { return s.window_count() == 1; }, 15)) << "the audience window stayed open";

    // A stray audience "ready" without a show is answered with "end".
    const auto stray = s.main(R"JS(
      const before = sent.length;
      wb.presenter.onControl({type: 'ready', w: 1000, h: 600, dpr: 1});
      await until(() => sent.length > before);
      return sent[sent.length - 1];
    )JS");
    EXPECT_EQ(stray, (json{{"type", "end"}, {"zh", false}}));

    // The second show, from the Present button at the current page.
    const auto again = s.main(R"JS(
      $('btnPresent').click();
      await shown(5);
      await until(() => P.audienceOpen);
      return {page: P.page, elapsed: r().elapsed.textContent, audStatus: r().audStatus.textContent, seq: lastFrame().seq};
    )JS");
    EXPECT_EQ(again["page"], 5);
    // The timer starts from zero again and does not continue from the first show.
    EXPECT_EQ(again["elapsed"], "00:00");
    EXPECT_EQ(again["audStatus"], "Audience window: on");
    // "Show audience window" on an open window brings it forward; it does
    // not announce itself again, so the slide goes out at once.
    const auto refront = s.main(R"JS(
      await idle();
      const seq = lastFrame().seq;
      r().btnAudience.click();
      return await until(() => lastFrame().seq > seq && lastFrame().page === 5, 5000);
    )JS");
    // The page number stays at 5, so only a higher seq proves that a new frame went out. The
    // script returns the result of the wait itself.
    EXPECT_EQ(refront, true);
    // The view follows the interface language; the frames tell the audience.
    const auto chinese = s.main(R"JS(
      const sel = $('appLangSelect');
      sel.value = 'zh'; sel.dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => r().btnExit.textContent === '结束放映 (Esc)');
      await idle();
      const texts = {exit: r().btnExit.textContent, status: r().audStatus.textContent, notes: r().notesPage.textContent,
                     button: $('btnPresent').textContent};
      key({key: 'Home'});
      await shown(1);
      const zh = lastFrame().zh;
      sel.value = 'en'; sel.dispatchEvent(new Event('change', {bubbles: true}));
      await until(() => r().btnExit.textContent === 'End show (Esc)');
      key({key: 'End'});
      await shown(5);
      return {...texts, zh};
    )JS");
    EXPECT_EQ(chinese["exit"], "结束放映 (Esc)");
    EXPECT_EQ(chinese["status"], "观众窗口：已打开");
    // The texts were collected before Home was pressed, so this is still slide 5.
    EXPECT_EQ(chinese["notes"], "第 5 页");
    EXPECT_NE(chinese["button"].get<std::string>().find("放映"), std::string::npos);
    // The flag travels with each frame, so it is read from the one sent for Home after the switch
    // to Chinese. The script then returns to English and to slide 5, because the checks below
    // compare English texts.
    EXPECT_EQ(chinese["zh"], true);
    const auto second_show = s.audience("await until(() => view().shown); return view();");
    EXPECT_EQ(second_show["shown"], true);
    EXPECT_GE(second_show["x"].get<int>(), 1280);

    // Closing the audience window keeps the show going in window main; the
    // button opens it again.
    ASSERT_TRUE(s.close_audience());
    // The status is collected after the close is noticed and before the click that reopens the
    // window. The second wait asks for a higher seq as well as an open window, since the new page
    // has no slide until a frame reaches it.
    const auto closed = s.main(R"JS(
      await until(() => !P.audienceOpen);
      const status = {active: P.active, audStatus: r().audStatus.textContent, off: r().audStatus.classList.contains('off'),
                      button: r().btnAudience.textContent};
      const seq = lastFrame().seq;
      r().btnAudience.click();
      await until(() => P.audienceOpen && lastFrame().seq > seq);
      return {...status, reopened: P.audienceOpen};
    )JS");
    EXPECT_EQ(closed["active"], true);
    EXPECT_EQ(closed["audStatus"], "Audience window: closed");
    EXPECT_EQ(closed["off"], true);
    EXPECT_EQ(closed["button"], "Reopen audience window");
    EXPECT_EQ(closed["reopened"], true);
    // The reopened window has to receive and decode a slide of its own; nothing carries over from
    // the closed one.
    const auto reopened = s.audience("await until(() => view().shown); return view();");
    EXPECT_EQ(reopened["shown"], true);
    (void)s.main("r().btnExit.click(); await until(() => !P.active);");
}

}  // namespace
