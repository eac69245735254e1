/*
 * Starts the program on a display of its own and checks what its page may ask of the native side,
 * what it is refused, and how windows and process end. The first group shares one session, started
 * once for the suite, so its tests see the same page in turn. Later groups need their own
 * environment, state.json or process life, so they build temporary folders and start a session or
 * a bare process on them. Session scripts hand findings back as JSON; without a driver, the tests
 * read the exit code and the last_pdf mark in state.json.
 */
#include <gtest/gtest.h>

#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
using window_test::Display;
using window_test::Session;
namespace fs = std::filesystem;

// Waits up to 15 seconds for the page's boot flag. It relies on `until` being defined earlier in
// the script, so tests that assemble their own script put kPagePrelude in front of it.
constexpr const char* kBoot = R"JS(
  await until(() => window.__VLX_APP_BOOTED__ === true, 15000);
)JS";

// A JSON dump is also a valid JavaScript literal, so paths can be spliced into scripts with their
// quotes and backslashes already escaped.
std::string js(const json& value) { return value.dump(); }

/// One display and one session for the tests that share a page.
class Window : public ::testing::Test {
protected:
    // Runs once for the suite. A failed start leaves s_session null instead of stopping here, and
    // SetUp then reports the error for each test.
    static void SetUpTestSuite() {
        s_window = new window_test::Window(kBoot, "window");
        s_window->start();
        s_session = s_window->ok() ? &s_window->session() : nullptr;
    }
    static void TearDownTestSuite() {
        delete s_window;
        s_window = nullptr;
        s_session = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can use
    // s_window and s_session without checking them.
    void SetUp() override { ASSERT_TRUE(s_window->ok()) << s_window->error(); }
    // Gives the script's return value directly, unlike Session::run further down, whose answer
    // wraps it under "ok".
    json run(const std::string& body) { return s_window->run(body); }

    // Spelled with its namespace because the fixture has the same name and would hide the helper
    // class.
    static inline window_test::Window* s_window = nullptr;
    static inline Session* s_session = nullptr;
};

TEST_F(Window, page_boots_with_the_bridge_and_its_boot_flags) {
    const auto flags = run(R"JS(
      return {booted: window.__VLX_APP_BOOTED__, pdfLoaded: window.__VLX_PDF_LOADED__,
              invoke: typeof window.__HOST__.core.invoke, label: window.__HOST__.window.getCurrentWindow().label,
              secure: window.isSecureContext, origin: location.origin,
              frameless: document.body.classList.contains('host-frameless'),
              controls: getComputedStyle(document.getElementById('winControls')).display};
    )JS");
    EXPECT_EQ(flags["booted"], true);
    EXPECT_EQ(flags["pdfLoaded"], false);
    EXPECT_EQ(flags["invoke"], "function");
    EXPECT_EQ(flags["label"], "main");
    // The SHA-256 check further down uses crypto.subtle, which browsers offer in secure contexts
    // only.
    EXPECT_EQ(flags["secure"], true);
    // The window has no system title bar, so the page shows its own buttons.
    EXPECT_EQ(flags["frameless"], true);
    EXPECT_NE(flags["controls"], "none");

    s_window->shot("main");
}

// Two kinds of failure are kept apart: an unknown tool resolves with isError set, while an unknown
// command rejects the promise. Command names are case-sensitive, so Dispatch_Tool is the unknown
// command here.
TEST_F(Window, dispatch_tool_round_trips_and_unknown_tools_answer_is_error) {
    const auto answers = run(R"JS(
      const inv = window.__HOST__.core.invoke;
      const known = await inv('dispatch_tool', {name: 'list_pdfs'});
      const unknown = await inv('dispatch_tool', {name: 'no_such_tool', arguments: null});
      let rejected = null;
      try { await inv('Dispatch_Tool', {name: 'list_pdfs'}); } catch (e) { rejected = String(e); }
      return {known, unknown, rejected};
    )JS");
    EXPECT_TRUE(answers["known"].contains("structuredContent")) << answers.dump();
    // A missing isError key counts as success, hence the default.
    EXPECT_FALSE(answers["known"].value("isError", false));
    EXPECT_EQ(answers["unknown"].value("isError", false), true);
    EXPECT_NE(answers["rejected"].get<std::string>().find("not found"), std::string::npos);
}

TEST_F(Window, read_pdf_bytes_answers_the_exact_bytes_as_an_array_buffer) {
    TempDir dir;
    std::string bytes = test_support::minimal_pdf(3);
    // Appends all 256 byte values after the PDF. Text decoding or stopping at a zero byte on the
    // way to the page would change the size or the hash.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    test_support::write_file(dir / "binary.pdf", bytes);
    const auto answer = run(R"JS(
      const raw = await window.__HOST__.core.invoke('read_pdf_bytes', {path: )JS" + js((dir / "binary.pdf").string()) + R"JS(});
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', raw));
      return {isBuffer: raw instanceof ArrayBuffer, size: raw.byteLength,
              sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};
    )JS");
    EXPECT_EQ(answer["isBuffer"], true);
    EXPECT_EQ(answer["size"], bytes.size());
    // The page hashes what it received and the test hashes what it wrote, so the bytes themselves
    // need not travel back through the driver.
    EXPECT_EQ(answer["sha"], state::sha256_hex(bytes).value());

    const auto missing = run(R"JS(
      try { await window.__HOST__.core.invoke('read_pdf_bytes', {path: '/no/such.pdf'}); return 'answered'; }
      catch (e) { return String(e); }
    )JS");
    // Compared in full: an answer instead of a rejection would give 'answered', and extra detail
    // such as the path would fail as well.
    EXPECT_EQ(missing, "PDF not found");
}

TEST_F(Window, open_external_url_refuses_other_schemes) {
    const auto answer = run(R"JS(
      try { await window.__HOST__.core.invoke('open_external_url', {url: 'ftp://x'}); return 'opened'; }
      catch (e) { return String(e); }
    )JS");
    // The script turns the rejection into its return value, so a call that went through would show
    // up here as 'opened'.
    EXPECT_EQ(answer, "Unsupported URL scheme");
}

// Covers both sides of the list. A refusal of setFullscreen is caught and returned as text, but
// isMaximized and setTitle stand outside the try, so a refusal of either would break the script
// itself.
TEST_F(Window, window_operations_follow_the_permission_list) {
    const auto answer = run(R"JS(
      const w = window.__HOST__.window.getCurrentWindow();
      let fullscreen = null;
      try { await w.setFullscreen(true); fullscreen = 'allowed'; } catch (e) { fullscreen = String(e); }
      const maximized = await w.isMaximized();
      await w.setTitle('Kestrova');
      return {fullscreen, maximized};
    )JS");
    EXPECT_NE(answer["fullscreen"].get<std::string>().find("not allowed"), std::string::npos) << answer.dump();
    EXPECT_TRUE(answer["maximized"].is_boolean());
}

TEST_F(Window, audience_window_opens_once_and_its_close_is_told_to_main) {
    // The listener is registered before the window is opened or closed, so the closing event
    // cannot slip past it. The race with a 15-second timer turns a lost event into the string
    // 'timeout' instead of a hanging script.
    const auto answer = run(R"JS(
      const h = window.__HOST__;
      let closed = null;
      const gotClosed = new Promise((resolve) => { closed = resolve; });
      const unlisten = await h.event.listen('vlx-pres-ctl', (e) => {
        if (e.payload && e.payload.type === 'audience-closed') closed(e.payload);
      });
      const first = await h.core.invoke('open_presenter_audience_window', {title: '  Talk  '});
      const second = await h.core.invoke('open_presenter_audience_window', {title: 'other'});
      let protectOn = null;
      try { await h.core.invoke('set_presenter_capture_protection', {enabled: true}); protectOn = 'claimed'; }
      catch (e) { protectOn = String(e); }
      const protectOff = await h.core.invoke('set_presenter_capture_protection', {enabled: false});
      const closeAnswer = await h.core.invoke('close_presenter_audience_window', {});
      const payload = await Promise.race([gotClosed, new Promise((r) => setTimeout(() => r('timeout'), 15000))]);
      unlisten();
      return {first, second, protectOn, protectOff, closeAnswer, payload};
    )JS");
    EXPECT_EQ(answer["first"], (json{{"created", true}, {"external", false}}));
    // The second call finds the window already open, and its different title does not create
    // another one.
    EXPECT_EQ(answer["second"], (json{{"created", false}, {"external", false}}));
    // X11 cannot hide a window from captures, so protection is never claimed.
    EXPECT_NE(answer["protectOn"], "claimed");
    EXPECT_TRUE(answer["protectOff"].is_null());
    EXPECT_TRUE(answer["closeAnswer"].is_null());
    // Comparing the whole object also rejects the 'timeout' string.
    EXPECT_EQ(answer["payload"], (json{{"type", "audience-closed"}}));
}

// Tries both ways out: a new window, even for an address of the application itself, and navigation
// of the current page to a web or file address.
TEST_F(Window, pages_cannot_leave_the_application_origin_or_open_windows) {
    const auto opened = run("return window.open('kestrova://localhost/index.html') === null;");
    EXPECT_EQ(opened, true);
    // rfind with position 0 is a starts-with test: navigate's answer must still begin with the
    // application's own origin after each attempt.
    for (const std::string url : {"http://127.0.0.1:9/", "file:///etc/hostname"})
        EXPECT_EQ(s_session->navigate(url).rfind("kestrova://localhost/", 0), 0u) << url;
    // The page is still ours and still has the bridge.
    EXPECT_EQ(run("return typeof window.__HOST__.core.invoke;"), "function");
}

TEST_F(Window, ipc_messages_nested_too_deep_are_refused_and_the_window_keeps_answering) {
    // Copying a value this deep would recurse past the end of the stack.
    const auto answer = run(R"JS(
      const post = window.webkit.messageHandlers.kestrova;
      const deep = '{"cmd":"dispatch_tool","args":{"name":"list_pdfs","arguments":' +
                   '['.repeat(200000) + ']'.repeat(200000) + '}}';
      let refused = null;
      try { await post.postMessage(deep); refused = 'answered'; } catch (e) { refused = String(e && e.message || e); }
      const shallow = '{"cmd":"dispatch_tool","args":{"name":"list_pdfs","arguments":' +
                      '['.repeat(100) + ']'.repeat(100) + '}}';
      const after = JSON.parse(await post.postMessage(shallow));
      return {refused, after: Object.keys(after)};
    )JS");
    // The refused message nests 200000 arrays. The second one has the same command and shape with
    // 100 levels and must get through, which shows that the depth was the reason and that the
    // handler survived.
    EXPECT_EQ(answer["refused"], "Malformed IPC message") << answer.dump();
    // The script returned just the key names, so the search runs over their printed list.
    EXPECT_NE(answer["after"].dump().find("structuredContent"), std::string::npos) << answer.dump();
}

// Writes the three files of a replacement page. The background colour and the liveRoot element are
// marks that a test can look for, while the script is up to the caller.
void write_bundle(const fs::path& dir, const std::string& app_js) {
    test_support::write_file(dir / "app.css", "body { background: rgb(1, 2, 3); }");
    test_support::write_file(dir / "body.html", "<div id=\"liveRoot\">live</div>");
    test_support::write_file(dir / "app.js", app_js);
}

TEST(WindowLiveUi, bundle_from_the_environment_replaces_the_page) {
    TempDir home, data, bundle;
    // The replacement script has to set the boot flag itself, because kBoot waits for it and
    // nothing else in this bundle does.
    write_bundle(bundle.path(), "window.__LIVE_RAN__ = true; window.__VLX_APP_BOOTED__ = true;");
    Display display;
    ASSERT_TRUE(display.ok());
    // The spaces around the path are deliberate: the value must be trimmed, and the dir check
    // below compares against the path without them.
    Session session(display, data.path(), home.path(), {{"VLX_LIVE_WEB_DIR", " " + bundle.path().string() + " "}});
    ASSERT_TRUE(session.ok()) << session.error();
    const auto answer = session.run(std::string(window_test::kPagePrelude) + kBoot + R"JS(
      return {ran: window.__LIVE_RAN__ === true, live: window.__VLX_LIVE_UI__, dir: window.__VLX_LIVE_UI_DIR__,
              root: !!document.getElementById('liveRoot'), background: getComputedStyle(document.body).backgroundColor};
    )JS");
    // Must be fatal: answer is const, and nlohmann's const operator[] requires the key to exist.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["ran"], true);
    EXPECT_EQ(answer["ok"]["live"], true);
    EXPECT_EQ(answer["ok"]["dir"], state::path_to_string(bundle.path()));
    EXPECT_EQ(answer["ok"]["root"], true);
    EXPECT_EQ(answer["ok"]["background"], "rgb(1, 2, 3)");
}

TEST(WindowPdf, the_start_pdf_is_parsed_in_a_module_worker_and_drawn) {
    TempDir home, data, docs;
    // Two pages, which the "/ 2" check below reads back from the page counter.
    test_support::write_file(docs / "start.pdf", test_support::minimal_pdf(2));
    const auto pdf = state::path_to_string(docs / "start.pdf");
    // The page opens the last PDF when it starts without a target.
    ASSERT_TRUE(state::write_json_atomic(data / "state.json", json{{"last_pdf", pdf}}));
    Display display;
    ASSERT_TRUE(display.ok());
    Session session(display, data.path(), home.path());
    ASSERT_TRUE(session.ok()) << session.error();
    // Leaves out kBoot and waits for the loaded flag together with a canvas, because the flag
    // alone would not show that anything was drawn.
    const auto answer = session.run(std::string(window_test::kPagePrelude) + R"JS(
      const column = $('pagesColumn');
      await until(() => window.__VLX_PDF_LOADED__ && column.querySelector('canvas'), 15000);
      // A worker that cannot start makes PDF.js parse on the page's own
      // thread without a word; ask a fresh loading task where it parses.
      const raw = await window.__HOST__.core.invoke('read_pdf_bytes', {path: )JS" + js(pdf) + R"JS(});
      const task = window.__PDFJS__.getDocument({data: new Uint8Array(raw)});
      const doc = await task.promise;
      const inWorker = !!(task._worker && task._worker._webWorker instanceof Worker);
      await doc.destroy();
      // A pane narrower than the page must leave the page's left edge in
      // reach of the scroll bar (centring alone pushes it out of view).
      const wrap = document.getElementById('viewerWrap');
      wrap.style.maxWidth = '200px';
      await new Promise((r) => requestAnimationFrame(() => r()));
      const box = document.getElementById('pageBox1');
      const leftInReach = box.getBoundingClientRect().left >= wrap.getBoundingClientRect().left - 0.5;
      wrap.style.maxWidth = '';
      return {loaded: window.__VLX_PDF_LOADED__ === true, canvases: column.querySelectorAll('canvas').length, leftInReach,
              total: document.getElementById('pageTotal').textContent, title: document.getElementById('docTitle').textContent,
              inWorker};
    )JS");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["loaded"], true);
    // A lower bound, so that the test does not depend on how many of the two pages are drawn at
    // once.
    EXPECT_GE(answer["ok"]["canvases"].get<int>(), 1);
    EXPECT_EQ(answer["ok"]["total"], "/ 2");
    EXPECT_EQ(answer["ok"]["title"], "start.pdf");
    EXPECT_EQ(answer["ok"]["inWorker"], true);
    // The script narrows the pane to 200 pixels, waits a frame for layout and compares left edges
    // with half a pixel of tolerance for rounding.
    EXPECT_EQ(answer["ok"]["leftInReach"], true);
    ASSERT_TRUE(window_test::save_shot(session, "window-pdf.png"));
}

TEST(WindowPdf, a_latex_source_in_the_sidebar_opens_its_compiled_pdf) {
    TempDir home, data, project;
    test_support::write_file(project / "main.tex",
                             "\\documentclass{article}\\begin{document}Sidebar source.\\end{document}\n");
    // Makes the project the remembered workspace folder, which is how main.tex comes to be listed
    // in the sidebar without any folder dialog.
    ASSERT_TRUE(state::write_json_atomic(data / "state.json",
                                         json{{"last_workspace_folder", state::path_to_string(project.path())}}));
    Display display;
    ASSERT_TRUE(display.ok());
    Session session(display, data.path(), home.path());
    ASSERT_TRUE(session.ok()) << session.error();
    // The row gets 10 seconds to appear, but the loaded flag gets 60 after the click, as the
    // source has to be compiled before there is a PDF to open.
    const auto answer = session.run(std::string(window_test::kPagePrelude) + kBoot + R"JS(
      const sourceRow = () => Array.from(document.querySelectorAll('#filesList .tree-file')).find((b) => b.textContent.includes('main.tex'));
      await until(sourceRow, 10000);
      const row = sourceRow();
      if (!row) return {row: false};
      row.click();
      await until(() => window.__VLX_PDF_LOADED__, 60000);
      return {row: true, loaded: window.__VLX_PDF_LOADED__ === true, title: document.getElementById('docTitle').textContent};
    )JS");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["row"], true) << "the sidebar does not list the folder's LaTeX source";
    EXPECT_EQ(answer["ok"]["loaded"], true);
    EXPECT_EQ(answer["ok"]["title"], "main.pdf");
    // The compiled PDF must also exist on disk beside its source, not just in the viewer.
    EXPECT_TRUE(fs::exists(project / "main.pdf"));
}

// Starts the program the way a user does, without WebDriver, on a private
// home and data folder, with the page script taken from `bundle`.
common::Result<platform::process::Child> start_without_driver(const window_test::Display& display,
                                                                const fs::path& data, const fs::path& home,
                                                                const fs::path& bundle) {
    auto cmd = shell_env::command_with_path(KESTROVA_EXE);
    cmd.args = {"--data-dir", data.string()};
    cmd.env["DISPLAY"] = display.name();
    // Home, data and cache all point into the temporary folder, so a run neither reads nor changes
    // the real user's files.
    cmd.env["HOME"] = home.string();
    cmd.env["XDG_DATA_HOME"] = (home / ".local/share").string();
    cmd.env["XDG_CACHE_HOME"] = (home / ".cache").string();
    cmd.env["VLX_LIVE_WEB_DIR"] = bundle.string();
    cmd.env["VLX_UPDATE_MANIFEST_URL"] = window_test::kNoUpdateServer;
    cmd.env["VLX_AUTOMATION"] = std::nullopt;
    // Standard output is dropped, while errors go to the test's own stream, where they can explain
    // a failed run.
    cmd.out = platform::process::Stdio::Null;
    cmd.err = platform::process::Stdio::Inherit;
    // Returns without waiting for the program. The caller owns the child and has to wait for it or
    // kill it before the temporary folders go away.
    return platform::process::spawn(cmd);
}

TEST(WindowPresenter, closing_main_closes_the_audience_window_and_the_program_ends) {
    TempDir home, data, bundle, docs;
    test_support::write_file(docs / "opened.pdf", test_support::minimal_pdf());
    // The script reads this file only if the audience window was really created, so finding it as
    // last_pdf proves that step.
    const auto marker = state::path_to_string(docs / "opened.pdf");
    // Once the audience window is up, reading a PDF leaves a mark in
    // state.json; then the workbench window closes itself.
    write_bundle(bundle.path(), R"JS(
      const h = window.__HOST__;
      const opened = await h.core.invoke('open_presenter_audience_window', {title: 'Talk'});
      if (opened.created) await h.core.invoke('read_pdf_bytes', {path: )JS" + js(marker) + R"JS(});
      await h.window.getCurrentWindow().close();
    )JS");
    Display display;
    ASSERT_TRUE(display.ok());
    auto child = start_without_driver(display, data.path(), home.path(), bundle.path());
    ASSERT_TRUE(child) << child.message();
    std::optional<platform::process::Output> ended;
    // Each poll stores its answer in `ended`, so the output is still at hand after the wait. The
    // limit is 60 seconds.
    window_test::eventually([&] { return (ended = child->try_wait()).has_value(); }, 60);
    // Runs before the assertions below, because a failed ASSERT returns at once and would leave
    // the program running. The wait after the kill collects the ended child.
    if (!ended) {
        child->kill_group();
        child->wait();
    }
    const auto saved = state::read_json_file(data / "state.json");
    // Not fatal, so a run in which both things went wrong reports the unopened window as well as
    // the timeout.
    EXPECT_TRUE(saved && saved->value("last_pdf", json()) == marker) << "the audience window never opened";
    ASSERT_TRUE(ended) << "the audience window outlived window main";
    EXPECT_EQ(ended->exit_code, 0);
}

// Runs the program on a page script until it ends (or 60 s pass); answers
// its exit code, or none when it had to be stopped.
std::optional<int> run_page_until_exit(const std::string& app_js, const fs::path& data) {
    // Home and bundle last for this call alone. The data folder belongs to the caller, which may
    // read state.json after the program has ended.
    TempDir home, bundle;
    write_bundle(bundle.path(), app_js);
    Display display;
    // An empty answer also covers a display or program that could not start, so callers see one
    // failure value for all of these.
    if (!display.ok()) return std::nullopt;
    auto child = start_without_driver(display, data, home.path(), bundle.path());
    if (!child) return std::nullopt;
    std::optional<platform::process::Output> ended;
    window_test::eventually([&] { return (ended = child->try_wait()).has_value(); }, 60);
    if (!ended) {
        child->kill_group();
        child->wait();
        return std::nullopt;
    }
    return ended->exit_code;
}

// The first answer is false, so the window must stay; a timer asks again 300 ms later and the
// second answer is true. Both answers are promises that settle after native calls, so the close
// has to wait for the page's work.
TEST(WindowClose, a_close_request_asks_the_page_which_may_save_first_or_keep_the_window) {
    TempDir data, docs;
    test_support::write_file(docs / "first.pdf", test_support::minimal_pdf());
    test_support::write_file(docs / "second.pdf", test_support::minimal_pdf());
    const auto first = state::path_to_string(docs / "first.pdf"), second = state::path_to_string(docs / "second.pdf");
    // The first request is refused after some work, the second allowed after
    // more; each piece of work leaves its mark as the last PDF read.
    const auto code = run_page_until_exit(R"JS(
      const h = window.__HOST__;
      let asked = 0;
      window.__VLX_ON_CLOSE_REQUEST__ = async () => {
        asked++;
        if (asked === 1) {
          await h.core.invoke('read_pdf_bytes', {path: )JS" + js(first) + R"JS(});
          setTimeout(() => h.window.getCurrentWindow().close(), 300);
          return false;
        }
        await h.core.invoke('read_pdf_bytes', {path: )JS" + js(second) + R"JS(});
        return true;
      };
      await h.window.getCurrentWindow().close();
    )JS", data.path());
    // Fatal, because the exit code is read through the optional on the next line.
    ASSERT_TRUE(code) << "the window never closed";
    EXPECT_EQ(*code, 0);
    const auto saved = state::read_json_file(data / "state.json");
    ASSERT_TRUE(saved);
    // Had the first request closed the window in spite of the refusal, first.pdf would still be
    // the last one read.
    EXPECT_EQ(saved->value("last_pdf", json()), second) << "the refusal did not keep the window open";
}

// The handler returns a promise that is not resolved, so the program can end only by giving up on
// the answer. A normal exit code is required, not just an end.
TEST(WindowClose, a_page_that_never_answers_still_closes) {
    TempDir data;
    const auto code = run_page_until_exit(R"JS(
      // The answer stays reachable, so only the bound ends the wait.
      window.__pending = [];
      window.__VLX_ON_CLOSE_REQUEST__ = () => new Promise((resolve) => window.__pending.push(resolve));
      await window.__HOST__.window.getCurrentWindow().close();
    )JS", data.path());
    ASSERT_TRUE(code) << "a hung page kept the window open";
    EXPECT_EQ(*code, 0);
}

TEST(WindowRestart, restart_app_starts_the_program_afresh) {
    TempDir home, data, bundle, docs;
    // The same script runs on both starts and tells them apart by whether a.pdf already has an
    // annotation. Saving it before the restart also keeps the page from restarting over and over.
    test_support::write_file(docs / "a.pdf", test_support::minimal_pdf());
    test_support::write_file(docs / "b.pdf", test_support::minimal_pdf(2));
    const auto a = state::path_to_string(docs / "a.pdf"), b = state::path_to_string(docs / "b.pdf");
    // First start: leave an annotation on a.pdf and restart; a fresh start
    // finds it and reads b.pdf, which records b.pdf in state.json.
    write_bundle(bundle.path(), R"JS(
      const inv = window.__HOST__.core.invoke;
      const listed = await inv('dispatch_tool', {name: 'list_annotations', arguments: {path: )JS" + js(a) + R"JS(}});
      if ((listed.structuredContent.annotations || []).length === 0) {
        await inv('dispatch_tool', {name: 'save_annotation', arguments: {path: )JS" + js(a) + R"JS(, comment: 'before restart'}});
        inv('dispatch_tool', {name: 'restart_app'});
      } else {
        await inv('read_pdf_bytes', {path: )JS" + js(b) + R"JS(});
      }
    )JS");
    Display display;
    ASSERT_TRUE(display.ok());
    auto child = start_without_driver(display, data.path(), home.path(), bundle.path());
    ASSERT_TRUE(child) << child.message();
    // Polls for 90 seconds, more than the other waits, since two program starts have to fit in. A
    // state.json that is missing or cannot be read counts as not yet and is tried again.
    const bool recorded = window_test::eventually(
        [&] {
            const auto saved = state::read_json_file(data / "state.json");
            return saved && saved->value("last_pdf", json()) == b;
        },
        90);
    // Has to be asked before the kill, which would end the process anyway. The restart is expected
    // to keep the process that was spawned, so this child must not have exited.
    const bool still_running = !child->try_wait().has_value();
    // The program does not end by itself in this test, so it is stopped and collected before the
    // checks and before its folders are removed.
    child->kill_group();
    child->wait();
    EXPECT_TRUE(recorded) << "the restarted page never read b.pdf";
    EXPECT_TRUE(still_running) << "the restart ended the process instead of replacing it";
}

}  // namespace
