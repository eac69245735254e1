// The AI pane in the real window, with the OpenAI-compatible engine set to
// a loopback mock: sending with a pending annotation, following and
// stopping jobs, replies with formulas and code, edits on disk and the
// recompile, threads, notes and quotes, the projects home and the feedback
// form against a loopback service. Screenshots of the main states are
// saved beside the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/mock_api.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::MockApi;
using test_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kMainTex =
    "\\documentclass{article}\n\\begin{document}\nThe value is $x^2$ here.\n\nA second paragraph.\n\\end{document}\n";

// A reply with formulas, a code block, a table, a file link and one edit.
constexpr const char* kEditReply = R"(## Done

The square $x^2$ is now $y^2$, so
$$\int_0^1 y^2\,dy = \frac{1}{3}$$

```latex
The value is $y^2$ here.
```

| before | after |
|---|---|
| $x^2$ | $y^2$ |

See [the source](main.tex#L3).
<<<FILE: main.tex>>>
<<<SEARCH>>>
The value is $x^2$ here.
<<<REPLACE>>>
The value is $y^2$ here.
<<<END>>>)";

// Wraps a text in the shape of a chat completion: choices is an array with one object, whose
// message.content holds the text. The triple braces matter, since the JSON library turns a list of
// key and value pairs into an object and other lists into arrays. dump() escapes line breaks and
// quotes, so replies may hold both.
std::string openai_answer(const std::string& content) {
    return json{{"choices", {{{"message", {{"content", content}}}}}}, {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 7}}}}.dump();
}

// The engine's base address in the settings ends in "/v1", so this is where its chat requests
// arrive at the mock. A reply registered under another path would not be found by them.
constexpr const char* kChatPath = "/v1/chat/completions";

// Helpers of the page scripts; they wait until start-up has shown its first
// payload and the AI pane has loaded its history.
constexpr const char* kStarted = R"JS(
  // Without a project (`bare`) there is no document to wait for.
  await until(() => window.__VLX_WORKBENCH__ && (bare || ($('pagesColumn') && $('pagesColumn').childElementCount > 0)));
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  const st = wb.state;
  const change = (el, value) => { el.value = value; el.dispatchEvent(new Event('change', {bubbles: true})); };
  const pill = () => ($('statusPill').firstChild ? $('statusPill').firstChild.textContent : '');
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
  const tool = async (name, args) => (await window.__HOST__.core.invoke('dispatch_tool', {name, arguments: args})).structuredContent || {};
  const job = () => st.aiJobsByThread[st.activeAiThreadId] || {};
  const msgs = () => [...$('aiChatMessages').querySelectorAll('.ai-msg')];
  const type = (text) => { $('aiChatInput').value = text; $('aiChatInput').dispatchEvent(new Event('input', {bubbles: true})); };
  const enter = () => $('aiChatInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
  // Presses the status pill's report button and reads the feedback form it opens.
  const reportFromPill = async () => {
    const button = $('statusPill').querySelector('.status-report-btn');
    if (!button) return null;
    button.click();
    await until(() => $('feedbackModal').classList.contains('visible'));
    return {form: $('feedbackModal').classList.contains('visible'), pill: $('statusPill').classList.contains('show'), details: $('feedbackMessage').value};
  };
  // Boxes of two elements overlap (both shown).
  const overlap = (a, b) => { const r = a.getBoundingClientRect(), s = b.getBoundingClientRect();
    return r.left < s.right - 1 && s.left < r.right - 1 && r.top < s.bottom - 1 && s.top < r.bottom - 1; };
  if (!bare) await until(() => st.aiProjectFolder !== '' || st.aiNoProject);
)JS";

/// Runs pdflatex in `dir` on main.tex.
void compile(const fs::path& dir) {
    // Looks pdflatex up through the program's own search path helper. main.tex is given as a
    // relative name and the working folder is the project, so main.pdf lands beside the source,
    // where pdf() and the tests expect it.
    auto cmd = shell_env::command_with_path("pdflatex");
    // nonstopmode and halt-on-error make a broken source end with a failing exit code instead of a
    // prompt that would wait until the time limit. The synctex option adds the data that ties
    // places in the PDF to source lines.
    cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "-synctex=1", "main.tex"};
    cmd.cwd = dir;
    const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
    // A fatal assertion returns from this function alone, which is why it returns void; the caller
    // goes on with the failure recorded. The message asks ok() again before touching value(),
    // because a program that could not be run has a message() but no output.
    ASSERT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
}

// Seconds since the file clock's own epoch, kept as a fraction so that two writes close together
// still differ. Good for comparing two files or two moments, not for showing a date.
double mtime_of(const fs::path& p) {
    return std::chrono::duration<double>(fs::last_write_time(p).time_since_epoch()).count();
}

/// One program in one window on a compiled project, with the AI engine
/// pointed at the mock.
class AiPane : public window_test::Window {
public:
    /// `extra_env` is added to the program's environment.
    explicit AiPane(MockApi& api, json config = json::object(), bool open_project = true,
                    const std::map<std::string, std::string>& extra_env = {})
        : Window(kStarted, "ai-pane"), m_api(api) {
        // What the program reads at start has to be on disk before start() at the end: the source
        // and its PDF, the AI settings, and the record of the last folder. Moving start() up would
        // open the window on an unfinished project.
        test_support::write_file(m_proj / "main.tex", kMainTex);
        compile(m_proj.path());
        // An empty object means the usual settings: the OpenAI engine with a test key and the mock
        // as its address. A test that passes its own object replaces these completely, nothing is
        // merged, so it has to name the provider and the base address itself.
        if (config.is_object() && config.empty())
            config = {{"provider", "openai"}, {"openaiApiKey", "sk-window"}, {"openaiBaseUrl", api.base() + "/v1"}};
        test_support::write_file(data() / "ai_config.json", config.dump());
        // The last folder is what makes the program open the project by itself. Without this
        // record it starts with nothing open, and scripts must then go through run_bare(), since
        // run() would wait for pages that do not come.
        if (open_project) (void)state::write_json_atomic(data() / "state.json", json{{"last_workspace_folder", project()}});
        // No keyring and no key from the machine: the engine sees only the test's settings.
        std::map<std::string, std::string> env = {
            {"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", (home() / "run").string()}, {"OPENAI_API_KEY", ""},
            {"GEMINI_API_KEY", ""}, {"ANTHROPIC_API_KEY", ""}, {"VLX_SKIP_EXTERNAL_SYNC", "1"}};
        // Applied after the defaults, so a test can overrule one of them. The effort test uses
        // this to give OPENAI_API_KEY a value where the default leaves it empty.
        for (const auto& [k, v] : extra_env) env[k] = v;
        start(env);
    }
    // Runs before the members are destroyed. Left to the base class, the call would come after
    // m_proj had already removed the project folder from under the program.
    ~AiPane() override { stop(); }
    std::string project() const { return state::path_to_string(m_proj.path()); }
    fs::path proj() const { return m_proj.path(); }
    // The name follows from compile(): pdflatex names its output after main.tex and writes it into
    // the project folder.
    std::string pdf() const { return state::path_to_string(m_proj / "main.pdf"); }

    // Waits, through the start-up helpers, for the document's pages and for the pane's project
    // before the body runs, then hands back what the body returns. Names declared in one body are
    // gone in the next; what has to last is put on window, as __pdfMtime is.
    json run(const std::string& body) { return run_in_page(false, body); }
    /// As `run`, for a page that shows no project and so no document.
    json run_bare(const std::string& body) { return run_in_page(true, body); }
    // Tells whether the engine's request has reached the mock. Tests that hold the answer back
    // call this before they take a picture, press Stop or release the answer, so that these steps
    // meet a request truly under way and not one still on its way out.
    bool seen_request() {
        return window_test::eventually([&] { return !m_api.seen().empty(); }, 20);
    }

private:
    // The constant has to come ahead of the start-up helpers, because they read it to decide
    // whether to wait for a document and for the project's folder. It is written as a JavaScript
    // literal, hence the words true and false instead of a number.
    json run_in_page(bool bare, const std::string& body) {
        return run_script(std::string("const bare = ") + (bare ? "true" : "false") + ";\n" + script(body));
    }

    // Held by reference, so the mock has to outlive the window. The tests see to this by declaring
    // it first: locals are destroyed in reverse order, the pane before the mock.
    MockApi& m_api;
    TempDir m_proj;
};

// A macro and not a function, so that the assertion returns from the test itself when the window
// did not start, and the pane stays a local of the test. The arguments are variadic because commas
// inside a json{...} argument would otherwise split it into several macro arguments; __VA_ARGS__
// puts them back together unchanged.
#define START(pane, ...)      \
    AiPane pane{__VA_ARGS__}; \
    ASSERT_TRUE(pane.ok()) << pane.error()

// Saves a pending annotation on main.pdf and shows it to the pane.
constexpr const char* kAnnotate = R"JS(
  const saved = await tool('save_annotation', {path: st.path, page: 1, comment: 'use y instead', quote: 'x^2',
    rect: {x: 0.2, y: 0.13, w: 0.4, h: 0.05}, pageWidthPt: 612, pageHeightPt: 792, includeScreenshot: false});
  st.annotations = saved.annotations;
  f.call('renderCommentsPanel');
  f.call('renderAiAttachBar');
)JS";

// Follows one message from the composer to the recompiled PDF. The first script stops while the
// job is running, the answer is then released, and the second script reads the finished state; the
// checks after it look at the disk and at what the engine received. The order of these parts is
// fixed, since the running state can be seen just as long as the mock holds its answer.
TEST(AiPaneSend, a_message_with_a_pending_annotation_runs_renders_edits_and_recompiles) {
    MockApi api;
    // The last argument holds the answer back until api.release(), which gives the test as much
    // time as it needs to look at the running state.
    api.answer(kChatPath, {200, openai_answer(kEditReply), "application/json", true});
    START(pane, api);
    // Taken before the message goes out. The recompile is proved further down by a strictly later
    // time on the same file.
    const double pdf_before = mtime_of(pane.proj() / "main.pdf");
    // The provisional values are read straight after the key press with no await between, so they
    // show what the page does on its own, before the back end can have answered. Only then does
    // the script wait for a job with an id and for the running bubble with its seconds counter.
    // The PDF's time is stored on window for the next script, which compares against it.
    const auto sent = pane.run(std::string(kAnnotate) + R"JS(
      await until(() => st.path && st.aiThreads !== undefined);
      // The project's history came with the document: one empty thread.
      await until(() => st.activeAiThreadId);
      const started = {threads: st.aiThreads.length, list: $('aiThreadList').querySelector('.ai-thread-title').textContent,
                       empty: $('aiChatMessages').querySelector('.ai-empty h3').textContent};
      const attach = {bar: shown($('aiChatAttachBar')), label: $('aiAttachPendingLabel').textContent, checked: $('aiAttachPendingCheck').checked};
      window.__pdfMtime = st.mtime;
      type('Please use y instead of x.');
      enter();
      // The request shows as running at once, before the back end answers.
      const provisional = {running: job().status === 'running', send: shown($('btnSendAiChat')), stop: shown($('btnStopAiChat'))};
      await until(() => job().status === 'running' && job().id);
      await until(() => msgs().some((m) => m.classList.contains('running')) && /Working \(\d+s\)/.test($('aiPaneStatusLabel').textContent));
      return {started, attach, provisional, input: $('aiChatInput').value, label: $('aiPaneStatusLabel').textContent,
              running: msgs().find((m) => m.classList.contains('running')).textContent, threads: st.aiThreads.length,
              title: st.aiThreads[0] && st.aiThreads[0].title};
    )JS");
    // A project without chats starts with one empty thread called "New Chat". Sending renames that
    // thread after the message, as the title check below shows, instead of adding a second one.
    EXPECT_EQ(sent["started"], (json{{"threads", 1}, {"list", "New Chat"}, {"empty", "AI Chat (Multi-turn)"}}));
    EXPECT_EQ(sent["attach"]["bar"], true);
    EXPECT_EQ(sent["attach"]["label"], "Comments (1)");
    // Send and Stop change places at once, so there is no moment in which a second press could
    // send the same text again.
    EXPECT_EQ(sent["provisional"], (json{{"running", true}, {"send", false}, {"stop", true}}));
    // The text left the composer once the back end took it.
    EXPECT_EQ(sent["input"], "");
    EXPECT_NE(sent["running"].get<std::string>().find("⏳"), std::string::npos) << sent.dump();
    EXPECT_EQ(sent["threads"], 1);
    EXPECT_EQ(sent["title"], "Please use y instead of x.");
    ASSERT_TRUE(pane.seen_request());
    pane.shot("running");
    // Has to stand between the two scripts: earlier, the job could finish before its running state
    // was read; later, the next script would wait for a reply that is still held back.
    api.release();

    // Three things finish one after another and are waited for in turn: the job with its two
    // messages, the annotation's change to sent, and the page's reload of the PDF, seen by
    // st.mtime passing the value kept earlier. Reading the reply is left to the end, since the
    // message list may be redrawn until then.
    const auto done = pane.run(R"JS(
      await until(() => job().status === 'done' && msgs().length === 2 && !msgs().some((m) => m.classList.contains('running')));
      await until(() => st.annotations.length && st.annotations[0].status === 'sent');
      // The page shows the recompiled PDF, read again from disk.
      const reloaded = await until(() => st.mtime > window.__pdfMtime, 8000);
      const reply = msgs()[1];
      const body = reply.querySelector('.ai-msg-body');
      return {reloaded, status: job().status, user: msgs()[0].querySelector('.ai-msg-body').textContent, name: reply.querySelector('.ai-msg-name').textContent,
              chip: msgs()[0].querySelector('.ai-ann-chip') && msgs()[0].querySelector('.ai-ann-chip').textContent,
              katex: body.querySelectorAll('.katex').length, display: body.querySelectorAll('.ai-math-block .katex-display').length,
              code: body.querySelector('.ai-code-wrap pre code').textContent, lang: body.querySelector('.ai-code-lang').textContent,
              table: body.querySelectorAll('.ai-table-wrap td .katex').length, heading: body.querySelector('h2').textContent,
              fileLink: body.querySelector('a.ai-file-link').textContent, badge: reply.querySelector('.ai-file-badge').textContent,
              editBlock: body.textContent.includes('<<<'), attachBar: shown($('aiChatAttachBar')), send: shown($('btnSendAiChat')),
              label: $('aiPaneStatusLabel').textContent, sidebarBox: !!$('sidebarAiBox') && $('sidebarAiBox').style.display !== 'none'};
    )JS");
    EXPECT_EQ(done["reloaded"], true);
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["user"], "Please use y instead of x.");
    EXPECT_EQ(done["name"], "AI (openai)");
    EXPECT_EQ(done["chip"], "p.1 use y instead");
    // The reply draws five formulas: two in the sentence, one on display and two in the table. The
    // one in the code block has to stay plain text, as the check of the code shows. The test asks
    // for at least four; the display and table counts below are exact.
    EXPECT_GE(done["katex"].get<int>(), 4) << done.dump();
    EXPECT_EQ(done["display"], 1);
    EXPECT_EQ(done["code"], "The value is $y^2$ here.");
    EXPECT_EQ(done["lang"], "latex");
    EXPECT_EQ(done["table"], 2);
    EXPECT_EQ(done["heading"], "Done");
    // The link's target main.tex#L3 shows as an icon, the link's own text and the line number
    // after a colon.
    EXPECT_EQ(done["fileLink"], "📄 the source:3");
    EXPECT_EQ(done["badge"], "✎ main.tex");
    // The edit block is an instruction to the program. It is taken out of the visible reply, and
    // the badge with the file's name stands in for it.
    EXPECT_EQ(done["editBlock"], false);
    // The bar offered the one pending annotation; once that is sent, nothing is left to attach and
    // the bar goes.
    EXPECT_EQ(done["attachBar"], false);
    EXPECT_EQ(done["send"], true);
    // Counts the question and its reply.
    EXPECT_EQ(done["label"], "2 msg");
    EXPECT_EQ(done["sidebarBox"], false);
    // The edit is on disk and the PDF was compiled again.
    EXPECT_NE(test_support::read_file(pane.proj() / "main.tex").find("The value is $y^2$ here."), std::string::npos);
    // Strictly greater, so a PDF that was merely left in place does not pass.
    EXPECT_GT(mtime_of(pane.proj() / "main.pdf"), pdf_before);
    // What the engine saw: the message and the annotation.
    const auto seen = api.seen();
    // Stops the test if the number is wrong, because the lines below index the first request. It
    // also shows that one message with an annotation makes one request, not two.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].body.find("Please use y instead of x."), std::string::npos);
    EXPECT_NE(seen[0].body.find("use y instead"), std::string::npos);
    pane.shot("reply-light");

    // The clipboard function is replaced by one that records its text, so the result does not
    // depend on the system clipboard or on permission to use it. The theme is switched in the same
    // script to have the same reply photographed in dark colours afterwards.
    const auto copy = pane.run(R"JS(
      const copied = [];
      navigator.clipboard.writeText = async (t) => { copied.push(t); };
      const button = msgs()[1].querySelector('.ai-code-copy');
      button.click();
      await until(() => button.textContent === 'Copied ✓');
      change($('appThemeSelect'), 'dark');
      await frame();
      return {copied, theme: document.documentElement.dataset.theme};
    )JS");
    // With a single string in braces the JSON library builds an array of one element, so this also
    // checks that the button copied exactly once, and without the fence or the language name.
    EXPECT_EQ(copy["copied"], (json{"The value is $y^2$ here."}));
    EXPECT_EQ(copy["theme"], "dark");
    pane.shot("reply-dark");
}

// Takes one window through three troubles in a row: a job stopped by the user, a job started
// behind the page's back, and a host that stops answering. They build on each other: the first
// leaves the feedback form open, the second leaves a running job and a typed text that the third
// then needs.
TEST(AiPaneSend, a_slow_job_is_stopped_and_nothing_is_applied) {
    MockApi api;
    // The held reply contains a real edit of main.tex. Had stopping failed to keep it out, the
    // comparison with kMainTex at the end would show it.
    api.answer(kChatPath, {200, openai_answer(kEditReply), "application/json", true});
    START(pane, api);
    const auto a = pane.run(R"JS(
      type('Edit slowly.');
      $('btnSendAiChat').click();
      await until(() => job().status === 'running' && job().id);
      return {stop: shown($('btnStopAiChat'))};
    )JS");
    EXPECT_EQ(a["stop"], true);
    // Makes sure the engine has been asked before Stop is pressed; otherwise the test might stop a
    // job that had not begun its request.
    ASSERT_TRUE(pane.seen_request());
    // The stopping values are read in the same step as the click, before the back end can reply.
    // After that the script waits in turn for the job's error, the error bubble and the sidebar
    // box, because these are drawn separately. The report button is pressed last, as it opens the
    // form and hides the pill.
    const auto stopped = pane.run(R"JS(
      $('btnStopAiChat').click();
      const stopping = {text: $('btnStopAiChat').textContent, disabled: $('btnStopAiChat').disabled, status: pill()};
      await until(() => job().status === 'error');
      await until(() => msgs().length === 2 && msgs()[1].classList.contains('error'));
      await until(() => $('sidebarAiBox') && $('sidebarAiBox').style.display !== 'none');
      const box = $('sidebarAiBox');
      return {stopping, error: job().error, message: msgs()[1].querySelector('.ai-msg-body').textContent,
              name: msgs()[1].querySelector('.ai-msg-name').textContent, box: box.className, boxTitle: $('sidebarAiTitle').textContent,
              boxText: $('sidebarAiBody').textContent, status: pill(), stop: shown($('btnStopAiChat')), send: shown($('btnSendAiChat')),
              stopText: $('btnStopAiChat').textContent, report: await reportFromPill()};
    )JS");
    // Between the click and the end of the job the button says so and is disabled, which keeps a
    // second click from asking twice.
    EXPECT_EQ(stopped["stopping"]["text"], "Stopping...");
    EXPECT_EQ(stopped["stopping"]["disabled"], true);
    EXPECT_EQ(stopped["stopping"]["status"], "Stopping AI...");
    // The job's error text is shown as it comes: the bubble adds a warning sign in front, the
    // sidebar box repeats it unchanged. The three checks have to be edited together if the wording
    // changes.
    EXPECT_EQ(stopped["error"], "已手动停止 AI 生成。");
    EXPECT_EQ(stopped["message"], "⚠ 已手动停止 AI 生成。");
    EXPECT_EQ(stopped["name"], "AI Error");
    EXPECT_EQ(stopped["box"], "sb-ai-box error");
    EXPECT_EQ(stopped["boxTitle"], "AI Request Failed");
    EXPECT_EQ(stopped["boxText"], "已手动停止 AI 生成。");
    EXPECT_EQ(stopped["status"], "AI failed — see AI Chat");
    EXPECT_EQ(stopped["stop"], false);
    EXPECT_EQ(stopped["send"], true);
    // The button gets its usual text back, ready for the next job, although it is hidden by now.
    EXPECT_EQ(stopped["stopText"], "■ Stop");
    // The failure can be reported from the pill: the form opens with it.
    EXPECT_EQ(stopped["report"], (json{{"form", true}, {"pill", false}, {"details", "[Auto Error Report]\nAI failed — see AI Chat\n\nWhat I was doing:\n"}}));
    pane.shot("stopped-error");

    // A job the page has not heard of (started by another client) makes the
    // back end answer busy; what was typed stays for later.
    api.answer(kChatPath, {200, openai_answer("Later."), "application/json", true});
    // Closes the form left open by the report, then starts a job through the tool directly, past
    // the page's composer. The page still holds the old, failed job, so Enter sends and the back
    // end refuses. From that refusal the page takes over the other job: its id has to equal the
    // one the tool returned, and the running bubble and Stop button follow from it.
    const auto busy = pane.run(R"JS(
      $('btnCancelFeedback').click();
      await until(() => !$('feedbackModal').classList.contains('visible'));
      const other = await tool('send_ai_chat', {path: st.path, workspaceRoot: (st.workspaceFolder && st.workspaceFolder.path) || '',
                                                threadId: st.activeAiThreadId, message: 'From elsewhere', ids: []});
      const known = job().status;
      type('Also this.');
      enter();
      await until(() => pill() === 'Current conversation is already waiting for AI...');
      const box = $('sidebarAiBox');
      const answered = {status: pill(), box: box.className, title: $('sidebarAiTitle').textContent, text: $('sidebarAiBody').textContent,
                        input: $('aiChatInput').value, running: job().status === 'running' && job().id === other.job.id};
      await until(() => msgs().some((m) => m.classList.contains('running')) && shown($('btnStopAiChat')));
      return {started: other.started === true, known, answered, stop: shown($('btnStopAiChat'))};
    )JS");
    EXPECT_EQ(busy["started"], true) << busy.dump();
    // Proves the set-up: at the moment of typing the page knew just the stopped job. Had it known
    // of the new one, the page itself would have refused, which is a different path with a
    // different message.
    EXPECT_EQ(busy["known"], "error");
    EXPECT_EQ(busy["answered"]["status"], "Current conversation is already waiting for AI...");
    EXPECT_EQ(busy["answered"]["box"], "sb-ai-box running");
    EXPECT_EQ(busy["answered"]["title"], "AI Working...");
    EXPECT_FALSE(busy["answered"]["text"].get<std::string>().empty());
    // A refused text has not been sent, so it has to stay in the composer. The same text is
    // checked again after the connection is lost.
    EXPECT_EQ(busy["answered"]["input"], "Also this.");
    EXPECT_EQ(busy["answered"]["running"], true);
    EXPECT_EQ(busy["stop"], true);

    // The host stops answering the poller's calls: the page says so and
    // stops waiting for the job. One answer sent before the failure arrives
    // after it and must not bring the job back.
    const auto lost = pane.run(R"JS(
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.kestrova);
      const post = proto.postMessage;
      let late = null;
      proto.postMessage = function (text) {
        if (!String(text).includes('get_standalone_ai_job')) return post.call(this, text);
        if (late) return Promise.reject(new Error('Load failed'));
        const answer = post.call(this, text);
        late = sleep(800).then(() => answer);
        return late;
      };
      try {
        await until(() => $('sidebarAiTitle').textContent === 'AI Connection Error');
        await late;
        await idle();
        const last = msgs()[msgs().length - 1];
        const body = last.querySelector('.ai-msg-body');
        return {box: $('sidebarAiBox').className, text: $('sidebarAiBody').textContent, status: pill(),
                message: body ? body.textContent : last.textContent, error: last.classList.contains('error'),
                jobs: Object.keys(st.aiJobsByThread).length, send: shown($('btnSendAiChat')), stop: shown($('btnStopAiChat')),
                entry: $('btnAiSettings').classList.contains('annotating'), input: $('aiChatInput').value};
      } finally {
        proto.postMessage = post;
      }
    )JS");
    // One text, expected in the sidebar box, the status pill and the message list, so it is
    // written once here.
    const std::string unreachable = "Could not reach the local Kestrova service. Close this window and start Kestrova again.";
    EXPECT_EQ(lost["box"], "sb-ai-box error") << lost.dump();
    EXPECT_EQ(lost["text"], unreachable);
    EXPECT_EQ(lost["status"], unreachable);
    EXPECT_EQ(lost["message"], unreachable);
    EXPECT_EQ(lost["error"], true);
    // The job is dropped and not kept as failed. With no job left, Send comes back and Stop goes,
    // and the late answer that still arrives finds nothing to update.
    EXPECT_EQ(lost["jobs"], 0);
    EXPECT_EQ(lost["send"], true);
    EXPECT_EQ(lost["stop"], false);
    EXPECT_EQ(lost["entry"], false);
    EXPECT_EQ(lost["input"], "Also this.");
    pane.shot("connection-error");
    api.release();
    // Compares the whole file, so even one changed character would fail. Neither the stopped job
    // nor those after it may have touched the source.
    EXPECT_EQ(test_support::read_file(pane.proj() / "main.tex"), kMainTex);
}


// Sends `text` from the composer and waits until the reply is in.
constexpr const char* kSendAndWait = R"JS(
  const sendAndWait = async (text) => {
    const before = msgs().length;
    type(text);
    enter();
    await until(() => job().id && job().status !== 'running' && msgs().length >= before + 2 && !msgs().some((m) => m.classList.contains('running')));
    // The poller's last ticks and the history load that follow redraw the list.
    await idle();
    await idle();
  };
  const rows = () => [...$('aiThreadList').querySelectorAll('.ai-thread-row')];
  const titles = () => rows().map((r) => r.querySelector('.ai-thread-title').textContent);
)JS";

// Checks that typed text and quotes belong to a thread and not to the composer. The first thread
// is left with a draft and a quote, a second one is used meanwhile, and the return to the first
// has to bring both back. Renaming and deleting follow on the same threads, so the later counts
// depend on the earlier steps.
TEST(AiPaneThreads, threads_are_created_switched_renamed_and_deleted_with_their_drafts) {
    MockApi api;
    // Not held back, and used for both questions. The formula is there so that the quote taken
    // from the reply can show whether the source or the drawn glyphs are kept.
    api.answer(kChatPath, {200, openai_answer("Plain reply with $a+b$."), "application/json"});
    START(pane, api);
    // Selecting text by script does not raise the mouse event the pane listens for, so a mouseup
    // is sent by hand to bring up the small toolbar. window.prompt and window.confirm are replaced
    // by functions that note the question and answer at once; real dialogs would block the script.
    // Rows are looked up again for each step, since the list is redrawn after a change.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('First question');
      const first = st.activeAiThreadId;
      // A quote of the reply belongs to the draft as much as the typed text.
      const chips = () => [...$('aiQuoteChips').querySelectorAll('.ai-quote-chip-text')].map((c) => c.textContent);
      const range = document.createRange();
      range.selectNodeContents(msgs()[1].querySelector('.ai-msg-body p'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      $('aiChatMessages').dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
      await until(() => shown($('aiSelToolbar')));
      $('btnAiSelQuote').click();
      await until(() => chips().length === 1);
      type('draft of the first');
      $('btnAiHeadNew').click();
      await until(() => st.activeAiThreadId && st.activeAiThreadId !== first);
      const second = st.activeAiThreadId;
      const fresh = {status: pill(), focused: document.activeElement === $('aiChatInput'), input: $('aiChatInput').value, empty: $('aiChatMessages').querySelector('.ai-empty h3').textContent, count: rows().length,
                     chips: chips(), row: shown($('aiQuoteChips'))};
      await sendAndWait('Second question');
      if (!st.aiDrawerOpen) $('btnToggleAiDrawer').click();
      await until(() => rows().length === 2);
      const list = {titles: titles(), active: rows().findIndex((r) => r.classList.contains('active')),
                    meta: rows()[0].querySelector('.ai-thread-meta').textContent};
      // Back to the first thread: its messages and the draft come back.
      rows()[1].click();
      await until(() => st.activeAiThreadId === first && msgs().length === 2 && msgs()[0].textContent.includes('First question'));
      const back = {input: $('aiChatInput').value, user: msgs()[0].querySelector('.ai-msg-body').textContent, chips: chips(), row: shown($('aiQuoteChips'))};
      const asked = [];
      window.prompt = (q, v) => { asked.push([q, v]); return '  Renamed first  '; };
      rows().find((r) => r.dataset.threadId === first).querySelector('[title="Rename conversation"]').click();
      await until(() => titles().includes('Renamed first'));
      const renamed = {asked, titles: titles(), head: $('aiActiveThreadTitle').textContent, stored: JSON.parse(localStorage.getItem('vlx_open_ai_threads_v1'))};
      // An empty thread goes without asking; one with messages asks first.
      const confirms = [];
      window.confirm = (q) => { confirms.push(q); return true; };
      $('btnAiThreadAdd').click();
      await until(() => rows().length === 3);
      const third = st.activeAiThreadId;
      rows().find((r) => r.dataset.threadId === third).querySelector('[title="Delete conversation"]').click();
      await until(() => rows().length === 2);
      const afterEmpty = {confirms: confirms.length, active: st.activeAiThreadId !== third};
      rows().find((r) => r.dataset.threadId === first).querySelector('[title="Delete conversation"]').click();
      await until(() => rows().length === 1);
      return {fresh, list, back, renamed, afterEmpty, confirms, left: titles(), active: st.activeAiThreadId === second,
              shown: msgs().length, toggle: $('btnToggleAiDrawer').title};
    )JS");
    EXPECT_EQ(a["fresh"], (json{{"status", "Started new AI conversation"}, {"focused", true}, {"input", ""}, {"empty", "AI Chat (Multi-turn)"}, {"count", 2},
                                {"chips", json::array()}, {"row", false}})) << a.dump();
    // The thread used last stands first, which is why the script reaches the first thread through
    // rows()[1].
    EXPECT_EQ(a["list"]["titles"], (json{"Second question", "First question"}));
    EXPECT_EQ(a["list"]["active"], 0);
    // rfind(text, 0) == 0 asks whether the string begins with the text, so whatever follows the
    // age is left open. Two messages are the question and its reply.
    EXPECT_EQ(a["list"]["meta"].get<std::string>().rfind("2 msg · just now", 0), 0u) << a["list"]["meta"];
    // The chip shows the formula as its source, $a+b$, although the selection was made over the
    // drawn version.
    EXPECT_EQ(a["back"], (json{{"input", "draft of the first"}, {"user", "First question"}, {"chips", {"💬 Plain reply with $a+b$."}}, {"row", true}}));
    // The prompt is offered the old title to edit, and the answer "  Renamed first  " is trimmed
    // before it is stored. json::array is spelled out because a braced list holding one pair of
    // strings would become an object with one key.
    EXPECT_EQ(a["renamed"]["asked"], json::array({json::array({"Rename AI conversation:", "First question"})}));
    EXPECT_EQ(a["renamed"]["titles"], (json{"Second question", "Renamed first"}));
    EXPECT_EQ(a["renamed"]["head"], "🤖 Renamed first");
    EXPECT_EQ(a["renamed"]["stored"].size(), 1u);
    // The third thread had no messages, so it went without a question. By the time of its deletion
    // another thread has become the active one.
    EXPECT_EQ(a["afterEmpty"], (json{{"confirms", 0}, {"active", true}}));
    // One entry for two deletions: the question came for the thread with messages, and names it by
    // its new title.
    EXPECT_EQ(a["confirms"], (json{"Permanently delete conversation \"Renamed first\"?"}));
    EXPECT_EQ(a["left"], (json{"Second question"}));
    // Deleting a thread in the background leaves the shown one alone: its question and reply are
    // still there.
    EXPECT_EQ(a["shown"], 2);
    EXPECT_EQ(a["toggle"], "Second question — Show/hide AI conversations list");
    pane.shot("threads");
}

// A job belongs to its thread, not to the pane. While it runs, its own thread refuses a second
// request, but another thread can be opened and could send. When the reply comes in, it has to
// land in the first thread and be announced from outside, as the second thread is the one on show.
TEST(AiPaneThreads, a_job_keeps_running_in_its_thread_while_another_is_shown_and_its_reply_is_marked_unread) {
    MockApi api;
    // Held back until both the refusal and the second thread have been checked; a quick reply
    // would end the job before that.
    api.answer(kChatPath, {200, openai_answer("The long answer."), "application/json", true});
    START(pane, api);
    // The second Enter is refused by the page, which knows the job. After the switch the script
    // reads the marks a user would see from the other thread: the pane's label, the drawer
    // button's title and the dot in the list. At the end it tries to delete the running thread and
    // answers the question with no.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      type('Long question');
      enter();
      await until(() => job().status === 'running' && job().id);
      const first = st.activeAiThreadId;
      // The shown thread takes no second request; what was typed stays.
      type('Too soon');
      enter();
      await until(() => pill().startsWith('Current conversation'));
      const refused = {status: pill(), input: $('aiChatInput').value};
      // Another thread may be opened and used meanwhile.
      $('btnAiHeadNew').click();
      await until(() => st.activeAiThreadId && st.activeAiThreadId !== first);
      if (!st.aiDrawerOpen) $('btnToggleAiDrawer').click();
      await until(() => rows().length === 2);
      const rowOf = (id) => rows().find((r) => r.dataset.threadId === id);
      const dot = (id) => rowOf(id).querySelector('.ai-thread-dot');
      const meanwhile = {label: $('aiPaneStatusLabel').textContent, toggle: $('btnToggleAiDrawer').title, dot: [dot(first).className, dot(first).title],
                         send: shown($('btnSendAiChat'))};
      // Deleting the running thread asks first; refused, it stays.
      const asked = [];
      window.confirm = (q) => { asked.push(q); return false; };
      rowOf(first).querySelector('[title="Delete conversation"]').click();
      await until(() => asked.length > 0);
      await idle();
      return {first, refused, meanwhile, asked, kept: rows().length};
    )JS");
    EXPECT_EQ(a["refused"], (json{{"status", "Current conversation is already working — open \"+\" for a new chat."}, {"input", "Too soon"}})) << a.dump();
    // Counts running jobs of threads that are not shown; the shown thread has none of its own, so
    // its Send button is available.
    EXPECT_EQ(a["meanwhile"]["label"], "1 bg running");
    EXPECT_EQ(a["meanwhile"]["toggle"], "New Chat — Conversations list (AI running in another thread)");
    EXPECT_EQ(a["meanwhile"]["dot"], (json{"ai-thread-dot running", "AI running..."}));
    EXPECT_EQ(a["meanwhile"]["send"], true);
    // The question differs from the one for an idle thread, because agreeing would also stop the
    // job. The stub refuses, and so both rows are still there.
    EXPECT_EQ(a["asked"], (json{"Stop & permanently delete running conversation \"Long question\"?"}));
    EXPECT_EQ(a["kept"], 2);
    ASSERT_TRUE(pane.seen_request());
    pane.shot("thread-running-elsewhere");
    api.release();
    // The id is carried from one script to the next through C++, as the names of the first script
    // are gone by then. dump() turns it into a quoted JavaScript string.
    const std::string first = a["first"].get<std::string>();
    // Waits for the pill first and for the dot after it, then opens the thread by its row. The
    // unread values are gathered before that click, since opening the thread is what clears them.
    const auto b = pane.run(std::string(kSendAndWait) + "const first = " + json(first).dump() + ";\n" + R"JS(
      const rowOf = (id) => rows().find((r) => r.dataset.threadId === id);
      const dot = (id) => rowOf(id).querySelector('.ai-thread-dot');
      await until(() => pill().startsWith('AI replied in'));
      const status = pill();
      await until(() => rowOf(first) && dot(first).classList.contains('unread'));
      const unread = {dot: [dot(first).className, dot(first).title], toggle: $('btnToggleAiDrawer').title, shown: msgs().length, label: $('aiPaneStatusLabel').textContent};
      rowOf(first).click();
      await until(() => st.activeAiThreadId === first && msgs().length === 2);
      return {status, unread, overlay: $('aiThreadDrawer').classList.contains('overlay'),
              opened: {dot: dot(first).className, marked: st.aiUnreadThreadIds.has(first), reply: msgs()[1].querySelector('.ai-msg-body').textContent,
                       toggle: $('btnToggleAiDrawer').title, drawer: st.aiDrawerOpen}};
    )JS");
    EXPECT_EQ(b["status"], "AI replied in \"Long question\" ✓") << b.dump();
    EXPECT_EQ(b["unread"]["dot"], (json{"ai-thread-dot unread", "New AI reply"}));
    EXPECT_EQ(b["unread"]["toggle"], "New Chat — Conversations list (new unread reply)");
    // The shown thread stays empty: the reply went to the thread that asked for it. The label has
    // lost its background count as well.
    EXPECT_EQ(b["unread"]["shown"], 0);
    EXPECT_EQ(b["unread"]["label"], "");
    EXPECT_EQ(b["opened"]["dot"], "ai-thread-dot");
    // The mark is removed from the page's state and not just from the row, so a redraw of the list
    // does not bring it back.
    EXPECT_EQ(b["opened"]["marked"], false);
    EXPECT_EQ(b["opened"]["reply"], "The long answer.");
    EXPECT_EQ(b["opened"]["toggle"], "Long question — Show/hide AI conversations list");
    // A row picked in the floating drawer closes it.
    EXPECT_EQ(b["overlay"], true);
    // Picking a thread in the floating form means the user wants to see its messages, which the
    // drawer was covering.
    EXPECT_EQ(b["opened"]["drawer"], false);
}

// Three starts of the same window: a narrow pane, a wide one without a stored choice, and a wide
// one after the user has closed the drawer. Layout and choice live in the page's local storage, so
// they are written there first and take effect with the reload.
TEST(AiPaneThreads, the_drawer_floats_over_a_narrow_pane_opens_by_itself_in_a_wide_one_and_keeps_the_users_choice) {
    MockApi api;
    START(pane, api);
    // Builds the text that the page keeps for its layout. The callers pass it through
    // json(...).dump() once more, because local storage holds strings: the first dump makes the
    // JSON, the second quotes it as a JavaScript literal.
    const auto layout = [](const json& visible, double ai) {
        return json{{"order", {"ai", "code", "pdf"}}, {"visible", visible}, {"weights", {{"ai", ai}, {"code", 0.4}, {"pdf", 0.4}}}}.dump();
    };
    (void)pane.run("localStorage.setItem('vlx_workspace_layout_v1_desktop', " +
                   json(layout({{"ai", true}, {"code", true}, {"pdf", true}}, 0.2)).dump() + "); localStorage.removeItem('vlx_ai_drawer_open_v1');");
    // The layout just stored is read at start, hence the reload. Weights of 0.2, 0.4 and 0.4 give
    // the AI pane about a fifth of the width, which makes it narrow; the drawer's key was removed
    // so that no earlier choice counts.
    pane.reload();
    // look() reads the open and floating state from the classes, the width as drawn, and the
    // stored choice, so that the checks can tell a drawer that opened by itself from one the user
    // opened.
    constexpr const char* kDrawer = R"JS(
      const drawer = $('aiThreadDrawer');
      const look = () => ({open: drawer.classList.contains('open'), overlay: drawer.classList.contains('overlay'),
                           width: Math.round(drawer.getBoundingClientRect().width), stored: localStorage.getItem('vlx_ai_drawer_open_v1')});
      const paneWidth = () => Math.round($('aiChatPane').getBoundingClientRect().width);
    )JS";
    const auto narrow = pane.run(std::string(kDrawer) + R"JS(
      await until(() => st.activeAiThreadId);
      await frame();
      const start = {...look(), pane: paneWidth()};
      $('btnToggleAiDrawer').click();
      await frame();
      return {start, opened: look()};
    )JS");
    pane.shot("drawer-overlay");
    // Kept apart from the script before it, because the picture between them needs the drawer
    // still open.
    const auto pressed = pane.run(std::string(kDrawer) + R"JS(
      // A press in the message list closes the floating drawer.
      $('aiChatMessages').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
      await frame();
      return look();
    )JS");
    // Confirms the set-up before the result is judged: without a pane under 450 pixels the closed
    // drawer would prove nothing about narrow panes.
    EXPECT_LT(narrow["start"]["pane"].get<int>(), 450) << narrow.dump();
    EXPECT_EQ(narrow["start"]["open"], false);
    // getItem() gives null for a missing key, which arrives here as JSON null. Starting closed is
    // the page's own decision, so nothing may be stored yet; the button press afterwards stores
    // "1".
    EXPECT_EQ(narrow["start"]["stored"], nullptr);
    EXPECT_EQ(narrow["opened"]["open"], true);
    EXPECT_EQ(narrow["opened"]["overlay"], true);
    EXPECT_LE(narrow["opened"]["width"].get<int>(), 230);
    EXPECT_EQ(narrow["opened"]["stored"], "1");
    EXPECT_EQ(pressed["open"], false);
    // Closing by a press beside the drawer counts as the user's choice, just like the button.
    EXPECT_EQ(pressed["stored"], "0");

    // The AI pane alone and wide, with no choice stored: the drawer opens beside the messages.
    (void)pane.run("localStorage.setItem('vlx_workspace_layout_v1_desktop', " +
                   json(layout({{"ai", true}, {"code", false}, {"pdf", false}}, 0.2)).dump() + "); localStorage.removeItem('vlx_ai_drawer_open_v1');");
    // The new layout shows the AI pane alone, and the key is removed again, since the press before
    // had stored "0" and would keep the drawer shut.
    pane.reload();
    const auto wide = pane.run(std::string(kDrawer) + R"JS(
      await until(() => st.activeAiThreadId);
      await until(() => drawer.classList.contains('open'), 5000);
      await frame();
      return {...look(), pane: paneWidth()};
    )JS");
    pane.shot("drawer-column");
    const auto closed = pane.run(std::string(kDrawer) + R"JS(
      $('btnCloseAiDrawer').click();
      await frame();
      return look();
    )JS");
    // The counterpart to the narrow check: the pane has to be wide for the drawer to open beside
    // the messages, and this tells a wrong layout from a wrong drawer.
    EXPECT_GE(wide["pane"].get<int>(), 1060) << wide.dump();
    EXPECT_EQ(wide["open"], true);
    EXPECT_EQ(wide["overlay"], false);
    EXPECT_EQ(wide["width"], 204);
    // Opening by itself leaves no stored choice, so the drawer can still follow the pane's width
    // at the next start. The close button further down is what stores one.
    EXPECT_EQ(wide["stored"], nullptr);
    EXPECT_EQ(closed["open"], false);
    EXPECT_EQ(closed["stored"], "0");
    pane.reload();
    // A drawer that stays shut gives no event to wait for. The script therefore lets start-up come
    // to rest before it looks, so that a late opening would still be caught.
    const auto again = pane.run(std::string(kDrawer) + R"JS(
      await until(() => st.activeAiThreadId);
      await idle();
      await settled();
      return {...look(), pane: paneWidth()};
    )JS");
    EXPECT_GE(again["pane"].get<int>(), 1060);
    // The pane is as wide as when the drawer opened by itself, so the stored "0" is what keeps it
    // shut now.
    EXPECT_EQ(again["open"], false) << again.dump();
    EXPECT_EQ(again["stored"], "0");
}

// Sends markup through both ways in, the engine's reply and the user's own message, which also
// becomes the thread's title. The text has to show up as text: no element may be made from it, no
// script run and no style apply.
TEST(AiPaneRender, hostile_reply_and_title_reach_the_page_as_text) {
    MockApi api;
    // The pieces that would run code put different numbers into window.__pwned, so a failure tells
    // which one ran: 1 for the image, 2 for the script tag, 3 for the link, 4 for the formula's
    // link. The user's message uses 5. The style rule would hide the page, and the formula class
    // "evil" would show up among the drawn formulas.
    const std::string hostile = R"(<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>
<style>body{display:none}</style>
[click](javascript:window.__pwned=3) [data](data:text/html,<b>x</b>) [web](https://example.org/a?b=1&c=2)
$\href{javascript:window.__pwned=4}{x}$ and $\htmlClass{evil}{y}$
[mail](mailto:someone@example.org) <a href="javascript:1">raw</a>)";
    api.answer(kChatPath, {200, openai_answer(hostile), "application/json"});
    START(pane, api);
    // Reads the results from the finished page: elements that should not exist are counted in the
    // message list and in the drawer, links are listed with class, address and text, and the
    // body's display value shows whether the style rule took hold.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('<b>bold</b> <img src=y onerror="window.__pwned=5">');
      if (!st.aiDrawerOpen) $('btnToggleAiDrawer').click();
      await frame();
      const list = $('aiChatMessages');
      const reply = msgs()[1].querySelector('.ai-msg-body');
      const links = [...reply.querySelectorAll('a')].map((x) => [x.className, x.getAttribute('href'), x.textContent]);
      return {pwned: window.__pwned === undefined ? 0 : window.__pwned, injected: list.querySelectorAll('img, script, style, iframe, object').length,
              drawerInjected: $('aiThreadList').querySelectorAll('b, img').length, links,
              katexLinks: reply.querySelectorAll('.katex a, .katex .evil').length,
              user: msgs()[0].querySelector('.ai-msg-body').textContent, title: rows()[0].querySelector('.ai-thread-title').textContent,
              hidden: getComputedStyle(document.body).display === 'none', text: reply.textContent.includes('<script>')};
    )JS");
    // The script reports 0 when the variable was not set at all; another value names the piece
    // that ran.
    EXPECT_EQ(a["pwned"], 0);
    EXPECT_EQ(a["injected"], 0);
    EXPECT_EQ(a["drawerInjected"], 0);
    // Covers links and classes made by the formula renderer, which builds its own elements apart
    // from those of the text around it.
    EXPECT_EQ(a["katexLinks"], 0);
    EXPECT_EQ(a["hidden"], false);
    // Shows that the markup was kept and made visible, not silently cut out of the reply.
    EXPECT_EQ(a["text"], true);
    EXPECT_EQ(a["user"], "<b>bold</b> <img src=y onerror=\"window.__pwned=5\">");
    // Just the beginning is compared, which leaves open how much of a long message the title
    // keeps.
    EXPECT_EQ(a["title"].get<std::string>().rfind("<b>bold</b>", 0), 0u) << a["title"];
    // Only the web and mail addresses became anchors; other schemes show their text.
    EXPECT_EQ(a["links"], (json{{"ai-ext-link", "https://example.org/a?b=1&c=2", "web"}, {"ai-ext-link", "mailto:someone@example.org", "mail"}}));
    pane.shot("hostile");
}

/// A folder with an "xdg-open" that notes each address it is given, for
/// the front of the program's PATH.
class FakeUrlOpener {
public:
    // The script writes beside itself by way of $0, so no path has to be built into it. It appends
    // one line per call, which keeps the addresses of several calls, and printf with %s writes the
    // address as it came.
    FakeUrlOpener() {
        test_support::write_file(m_bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        // write_file() makes an ordinary file; without the execute permission the program could
        // not start it.
        fs::permissions(m_bin / "xdg-open", fs::perms::owner_all);
    }
    // Puts the folder in front of the existing PATH, so this xdg-open is found before a real one
    // while pdflatex and the rest stay reachable. The fallback serves a test run without PATH. The
    // result goes into AiPane's extra environment.
    std::map<std::string, std::string> env() const {
        const char* path = std::getenv("PATH");
        return {{"PATH", m_bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }
    /// The addresses opened so far, sorted (the openers run side by side).
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        std::error_code ec;
        // The file appears with the first opened address, so a missing one means that nothing has
        // been opened yet and gives an empty list.
        if (!fs::exists(m_bin / "opened.txt", ec)) return out;
        const auto text = test_support::read_file(m_bin / "opened.txt");
        // Cuts the text at its line ends. For "a\nb\n" the first end is 1 and the next start 2,
        // the second end is 3 and the next start 4, the size, so no empty entry follows. A last
        // line without its line end is taken to the end of the text, and the loop stops there.
        for (size_t at = 0; at < text.size();) {
            const auto end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    TempDir m_bin;
};

// Clicks every kind of link a reply can hold. File links have to open the editor at the given
// line, web and mail addresses have to leave the window through the system's opener, and the page
// itself must not navigate. The second script goes on to a missing file and to a file of another
// project.
TEST(AiPaneRender, reply_links_open_the_project_file_at_its_line_and_hand_web_and_mail_addresses_to_the_system) {
    MockApi api;
    // A second project, whose chapter the editor's file list does not hold.
    TempDir other;
    // The main file takes in the chapter, so the chapter belongs to this project's PDF. That is
    // the tie the second script relies on when it follows a link to the chapter and expects
    // main.pdf to open.
    test_support::write_file(other / "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{chapter}\n\\end{document}\n");
    test_support::write_file(other / "chapter.tex", "Elsewhere.\nThe second line.\n");
    compile(other.path());
    const std::string chapter = state::path_to_string(other / "chapter.tex");
    // Holds six links in all: three to files, one web, one mail and one with a script address. The
    // mail scheme is in capitals to see it accepted and lowered, and the chapter is named by its
    // full path because it lies outside the open project.
    api.answer(kChatPath, {200, openai_answer("See [the source](main.tex#L3), [the site](https://example.org/a?b=1&c=2), "
                                              "[write to us](MAILTO:team@example.org?subject=Paper) and [run](javascript:window.__pwned=1). "
                                              "Also [elsewhere](" + chapter + "#L2) and [gone](/nowhere/gone.tex)."),
                           "application/json"});
    // Declared before START, because the pane takes the environment in its constructor, and
    // destroyed after it, so the folder on the PATH lasts as long as the program.
    FakeUrlOpener opener;
    START(pane, api, json::object(), true, opener.env());
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('Where is it?');
      if (shown($('editorPane'))) $('btnHidePaneCode').click();
      await until(() => !shown($('editorPane')));
      const body = () => msgs()[1].querySelector('.ai-msg-body');
      const anchors = [...body().querySelectorAll('a')].map((x) => [x.className, x.getAttribute('href'), x.textContent]);
      const page = location.href;
      for (const link of body().querySelectorAll('a.ai-ext-link')) link.click();
      body().querySelector('a.ai-file-link').click();
      const ed = () => window.__VLX_LATEX__ && window.__VLX_LATEX__.editor();
      await until(() => shown($('editorPane')) && st.editor.relPath === 'main.tex' && ed() && ed().cursor().line === 3, 10000);
      return {anchors, stayed: location.href === page, pane: shown($('editorPane')), rel: st.editor.relPath,
              line: ed() ? ed().cursor().line : 0, status: pill(), pwned: window.__pwned === undefined ? 0 : window.__pwned};
    )JS");
    // Rows of three strings become arrays, so they need no json::array. File links carry "#" as
    // address and are handled by the page; the missing file is listed too, as its absence is found
    // on the click. The script address has no row.
    EXPECT_EQ(a["anchors"], (json{{"ai-file-link", "#", "📄 the source:3"},
                                  {"ai-ext-link", "https://example.org/a?b=1&c=2", "the site"},
                                  {"ai-ext-link", "mailto:team@example.org?subject=Paper", "write to us"},
                                  {"ai-file-link", "#", "📄 elsewhere:2"},
                                  {"ai-file-link", "#", "📄 gone"}}))
        << a.dump();
    EXPECT_EQ(a["stayed"], true);
    EXPECT_EQ(a["pane"], true);
    EXPECT_EQ(a["rel"], "main.tex");
    EXPECT_EQ(a["line"], 3);
    EXPECT_EQ(a["pwned"], 0);
    // Both addresses reached the system's opener as written, the mail scheme in lower case.
    EXPECT_TRUE(window_test::eventually([&] { return opener.opened().size() >= 2; }, 10));
    // The wait before ends at two or more addresses; this comparison then rules out a third. The
    // list is sorted, so the order in which the two openers ran does not matter.
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://example.org/a?b=1&c=2", "mailto:team@example.org?subject=Paper"}));
    pane.shot("links");

    // A file outside the editor's list opens with its own project's PDF; a missing one says so.
    const auto b = pane.run(R"JS(
      const links = () => [...msgs()[1].querySelectorAll('.ai-msg-body a.ai-file-link')];
      const ed = () => window.__VLX_LATEX__ && window.__VLX_LATEX__.editor();
      links()[2].click();
      await until(() => pill() === 'Source file not found.', 5000);
      const missing = pill();
      // The other project's PDF becomes the document (and its chats the pane's).
      links()[1].click();
      await until(() => st.path === )JS" + json(state::path_to_string(other / "main.pdf")).dump() + R"JS( && st.editor.relPath === 'chapter.tex'
                        && ed() && ed().getText().startsWith('Elsewhere.') && ed().cursor().line === 2, 20000);
      return {opened: {rel: st.editor.relPath, line: ed() ? ed().cursor().line : 0}, missing, pdf: st.path};
    )JS");
    // The line comes from "#L2" in the link. The chapter is shown under its path relative to its
    // own project, which shows that the editor changed projects and did not just load a foreign
    // file.
    EXPECT_EQ(b["opened"], (json{{"rel", "chapter.tex"}, {"line", 2}})) << b.dump();
    EXPECT_EQ(b["missing"], "Source file not found.");
    EXPECT_EQ(b["pdf"], state::path_to_string(other / "main.pdf"));
}


// Uses one reply for three selections, a copy, a quote and a note, and then sends the last two
// along with a typed message. The point throughout is that formulas come back as their source,
// though the selection runs over drawn glyphs, and that the stored message, the bubble and the
// request hold the same text.
TEST(AiPaneNotes, selections_become_quotes_notes_and_clean_latex_and_go_out_with_the_next_message) {
    MockApi api;
    // Three blocks, matched to the script: a paragraph with a formula inside, a formula on display
    // and a closing paragraph. Removing or reordering them would break the way the script finds
    // its text nodes.
    api.answer(kChatPath, {200, openai_answer("Take $x^2$ into account.\n\n$$\\int_0^1 f$$\n\nThe end."), "application/json"});
    START(pane, api);
    // select() sets a range by text nodes and sends the mouseup that makes the toolbar appear. The
    // nodes are searched again before each use, because a redraw replaces them and a kept node
    // would no longer be in the page. After the last message the script also measures whether the
    // list has scrolled to its end.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('First question');
      const reply = () => msgs()[1].querySelector('.ai-msg-body');
      const textNodes = (el) => { const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT); const out = []; while (w.nextNode()) out.push(w.currentNode); return out; };
      const select = async (startNode, startOffset, endNode, endOffset) => {
        const r = document.createRange();
        r.setStart(startNode, startOffset);
        r.setEnd(endNode, endOffset);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
        $('aiChatMessages').dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
        await until(() => shown($('aiSelToolbar')));
      };
      // The list may be drawn anew between steps: nodes are looked up each time.
      const para = () => reply().querySelector('p');
      const afterFormula = () => textNodes(para()).find((n) => n.textContent.includes('into'));
      const at = (n) => n.textContent.indexOf('account');
      // From inside the formula's drawn glyphs to the middle of the next words.
      await select(textNodes(para().querySelector('.katex-html'))[0], 0, afterFormula(), at(afterFormula()));
      const bar = $('aiSelToolbar').getBoundingClientRect();
      const copied = [];
      navigator.clipboard.writeText = async (t) => { copied.push(t); };
      $('btnAiSelCopy').click();
      await until(() => copied.length && pill() === 'Copied clean LaTeX ✓');
      const copy = {copied, status: pill(), hidden: !shown($('aiSelToolbar')), inView: bar.top >= 8 && bar.left >= 8};
      // Into the display formula: the text, then the formula between $$ lines.
      await select(afterFormula(), at(afterFormula()), textNodes(reply().querySelector('.katex-display .katex-html'))[0], 0);
      $('btnAiSelQuote').click();
      await until(() => shown($('aiQuoteChips')));
      const quote = {chip: $('aiQuoteChips').querySelector('.ai-quote-chip-text').textContent, quotes: st.aiChatQuotes.map((q) => q.quote),
                     focused: document.activeElement === $('aiChatInput')};
      // A note on the last paragraph.
      const last = () => textNodes([...reply().children].at(-1))[0];
      await select(last(), 0, last(), 'The end'.length);
      $('btnAiSelNote').click();
      await until(() => shown($('aiNotePopover')));
      const popover = {preview: $('aiNotePopoverPreview').textContent, focused: document.activeElement === $('aiNotePopoverInput')};
      $('aiNotePopoverInput').value = 'Is this the end?';
      $('aiNotePopoverInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true}));
      await until(() => msgs()[1].parentElement.querySelector('.ai-reply-note-card'));
      const card = () => $('aiChatMessages').querySelector('.ai-reply-note-card');
      const note = {badge: card().querySelector('.ai-note-badge').textContent, comment: card().querySelector('.ai-note-comment').textContent,
                    quote: card().querySelector('.ai-note-quote').textContent, popover: shown($('aiNotePopover')), status: pill(),
                    attach: shown($('aiChatAttachBar')), notesLabel: $('aiAttachNotesLabel').textContent,
                    comments: shown($('aiAttachPendingLabel').closest('label'))};
      await sendAndWait('And now?');
      await until(() => card() && card().classList.contains('sent'));
      await frame();
      const list = $('aiChatMessages');
      const after = {atEnd: list.scrollHeight - list.scrollTop - list.clientHeight <= 2, scrolls: list.scrollHeight > list.clientHeight,
                     badge: card().querySelector('.ai-note-badge').textContent, chips: shown($('aiQuoteChips')), attach: shown($('aiChatAttachBar')),
                     sentText: msgs()[2].querySelector('.ai-msg-body').textContent};
      return {copy, quote, popover, note, after};
    )JS");
    // The range began inside the glyphs of the formula and ended just before "account". The start
    // was widened to the whole formula, written as $x^2$, and the space at the end was dropped.
    EXPECT_EQ(a["copy"]["copied"], (json{"$x^2$ into"})) << a.dump();
    EXPECT_EQ(a["copy"]["status"], "Copied clean LaTeX ✓");
    EXPECT_EQ(a["copy"]["hidden"], true);
    // The toolbar keeps at least 8 pixels from the window's top and left edge, measured while it
    // was open.
    EXPECT_EQ(a["copy"]["inView"], true);
    // The end of this range lay in the display formula, so the whole formula was taken, with the
    // $$ signs on lines of their own. The chip below shows the same quote with its line breaks
    // turned into spaces.
    EXPECT_EQ(a["quote"]["quotes"], (json{"account.\n\n$$\n\\int_0^1 f\n$$"}));
    EXPECT_EQ(a["quote"]["chip"], "💬 account. $$ \\int_0^1 f $$");
    EXPECT_EQ(a["quote"]["focused"], true);
    EXPECT_EQ(a["popover"], (json{{"preview", "The end"}, {"focused", true}}));
    EXPECT_EQ(a["note"]["badge"], "Note • pending");
    EXPECT_EQ(a["note"]["comment"], "Is this the end?");
    EXPECT_EQ(a["note"]["quote"], "The end");
    EXPECT_EQ(a["note"]["popover"], false);
    EXPECT_EQ(a["note"]["status"], "AI reply note saved ✓");
    EXPECT_EQ(a["note"]["attach"], true);
    // The count covers notes waiting to be sent. The box for comments on the PDF is hidden, as
    // this test made no annotation.
    EXPECT_EQ(a["note"]["notesLabel"], "AI notes (1)");
    EXPECT_EQ(a["note"]["comments"], false);
    // The list follows the newest reply to its end.
    EXPECT_EQ(a["after"]["scrolls"], true);
    // Within two pixels of the bottom, to allow for rounding. The check before it makes sure the
    // list is long enough to scroll, without which this would hold trivially.
    EXPECT_EQ(a["after"]["atEnd"], true);
    EXPECT_EQ(a["after"]["badge"], "Note ✓ sent");
    EXPECT_EQ(a["after"]["chips"], false);
    // Quote and note went out with the message, so there is nothing left to attach.
    EXPECT_EQ(a["after"]["attach"], false);
    // The parts stand in a fixed order with blank lines between: quotes, then notes, then the
    // typed text. Lines of an excerpt get "> " in front, the empty line in the middle of the quote
    // too, so the excerpt stays one block.
    const std::string sent =
        "> [Quoted from previous AI reply]:\n> account.\n> \n> $$\n> \\int_0^1 f\n> $$\n\n"
        "[Note on AI reply]\nExcerpt:\n> The end\nUser note: Is this the end?\n\nAnd now?";
    EXPECT_EQ(a["after"]["sentText"], sent);
    const auto seen = api.seen();
    // One request for the opening question and one for the combined message. The second is indexed
    // below, so the test must stop if it is missing.
    ASSERT_EQ(seen.size(), 2u);
    // The request body is JSON, so the text stands in it with its line breaks and backslashes
    // escaped. dump() escapes it the same way, and substr() takes off the quotes it adds at both
    // ends: from "a" in quotes, size 3, one character is kept.
    const auto escaped = json(sent).dump();
    EXPECT_NE(seen[1].body.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << seen[1].body;
    pane.shot("notes");
}

// Works on the notes themselves, where the test before sent them along with a message. An excerpt
// without comment is saved, quoted, sent on its own and deleted; a second one goes through Save &
// Send. The counts of 4 and 6 messages in the script come from a question and a reply for each
// request.
TEST(AiPaneNotes, note_cards_quote_send_and_delete_and_save_and_send_sends_the_note_alone) {
    MockApi api;
    // Plain text, so the reply's paragraph is one text node and the script can select by
    // character: 0 to 5 is "Alpha", 11 to 16 is "gamma".
    api.answer(kChatPath, {200, openai_answer("Alpha beta gamma."), "application/json"});
    START(pane, api);
    // The confirm stub says no to its first question and yes to later ones, so the same Save
    // button shows both outcomes in a row. Before each reading of the cards the script waits for
    // the job to end and for the sent class, as the cards are updated after the reply. The number
    // of questions is noted before the deletion to show that it adds none.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('First question');
      const reply = () => msgs()[1].querySelector('.ai-msg-body p').firstChild;
      const select = async (from, to) => {
        const r = document.createRange();
        r.setStart(reply(), from);
        r.setEnd(reply(), to);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
        $('aiChatMessages').dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
        await until(() => shown($('aiSelToolbar')));
        $('btnAiSelNote').click();
        await until(() => shown($('aiNotePopover')));
      };
      const cards = () => [...$('aiChatMessages').querySelectorAll('.ai-reply-note-card')];
      const cardButton = (card, title) => card.querySelector(`button[title="${title}"]`);
      // Escape closes the popover; an empty note is saved only when confirmed.
      await select(0, 5);
      $('aiNotePopoverInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));
      const escaped = shown($('aiNotePopover'));
      await select(0, 5);
      const asked = [];
      window.confirm = (q) => { asked.push(q); return asked.length > 1; };
      $('btnAiNoteSave').click();
      await until(() => asked.length > 0);
      await idle();
      const refused = {cards: cards().length, open: shown($('aiNotePopover'))};
      $('btnAiNoteSave').click();
      await until(() => cards().length === 1);
      const card = {badge: cards()[0].querySelector('.ai-note-badge').textContent, quote: cards()[0].querySelector('.ai-note-quote').textContent,
                    comment: !!cards()[0].querySelector('.ai-note-comment'), buttons: [...cards()[0].querySelectorAll('button')].map((b) => [b.textContent, b.title])};
      // Quote puts the excerpt into the composer as a chip, which can go again.
      cardButton(cards()[0], 'Add quote & note to chat input').click();
      await until(() => shown($('aiQuoteChips')));
      const chip = {text: $('aiQuoteChips').querySelector('.ai-quote-chip-text').textContent, focused: document.activeElement === $('aiChatInput')};
      $('aiQuoteChips').querySelector('[title="Remove quote"]').click();
      const chipGone = !shown($('aiQuoteChips')) && st.aiChatQuotes.length === 0;
      // Send sends the note alone.
      cardButton(cards()[0], 'Send this note to AI now').click();
      await until(() => msgs().length === 4 && !msgs().some((m) => m.classList.contains('running')) && job().status === 'done');
      await until(() => cards()[0] && cards()[0].classList.contains('sent'));
      const firstSent = {text: msgs()[2].querySelector('.ai-msg-body').textContent, badge: cards()[0].querySelector('.ai-note-badge').textContent};
      // Save & Send stores the note and sends it at once.
      await select(11, 16);
      $('aiNotePopoverInput').value = 'Why gamma?';
      $('btnAiNoteSaveSend').click();
      await until(() => msgs().length === 6 && !msgs().some((m) => m.classList.contains('running')) && job().status === 'done');
      await until(() => cards().length === 2 && cards().every((c) => c.classList.contains('sent')));
      const second = {text: msgs()[4].querySelector('.ai-msg-body').textContent, popover: shown($('aiNotePopover'))};
      // The bin removes a note without asking.
      const confirms = asked.length;
      cardButton(cards()[0], 'Delete note').click();
      await until(() => cards().length === 1);
      return {escaped, asked, refused, card, chip, chipGone, firstSent, second, confirmsAfterDelete: asked.length - confirms,
              left: cards()[0].querySelector('.ai-note-comment').textContent, notes: st.aiReplyNotes.length};
    )JS");
    EXPECT_EQ(a["escaped"], false) << a.dump();
    EXPECT_EQ(a["asked"], (json{"Save empty note?", "Save empty note?"}));
    // After the refusal the popover is still open, so the user can add a comment instead of
    // selecting the words again.
    EXPECT_EQ(a["refused"], (json{{"cards", 0}, {"open", true}}));
    EXPECT_EQ(a["card"]["badge"], "Note • pending");
    EXPECT_EQ(a["card"]["quote"], "Alpha");
    // A note without comment has no comment element at all, rather than an empty one.
    EXPECT_EQ(a["card"]["comment"], false);
    // Pairs of strings, so json::array is needed: in plain braces the list would turn into an
    // object keyed by the button texts. The titles matter beyond this check, as the script finds
    // the buttons by them.
    EXPECT_EQ(a["card"]["buttons"], json::array({json::array({"Quote", "Add quote & note to chat input"}),
                                                 json::array({"Send", "Send this note to AI now"}), json::array({"×", "Delete note"})}));
    EXPECT_EQ(a["chip"], (json{{"text", "💬 Alpha"}, {"focused", true}}));
    EXPECT_EQ(a["chipGone"], true);
    // The sentence at the end takes the place of the user's comment, so the engine still learns
    // what the excerpt is for.
    EXPECT_EQ(a["firstSent"]["text"], "[Note on AI reply]\nExcerpt:\n> Alpha\nUser marked this excerpt for follow-up.");
    EXPECT_EQ(a["firstSent"]["badge"], "Note ✓ sent");
    EXPECT_EQ(a["second"]["text"], "[Note on AI reply]\nExcerpt:\n> gamma\nUser note: Why gamma?");
    EXPECT_EQ(a["second"]["popover"], false);
    EXPECT_EQ(a["confirmsAfterDelete"], 0);
    // The first card was deleted, the one on "gamma" remains, and the page's own list of notes
    // agrees with the one card shown.
    EXPECT_EQ(a["left"], "Why gamma?");
    EXPECT_EQ(a["notes"], 1);
    // The opening question, the note sent from its card and the one from Save & Send. Quoting and
    // deleting made no request.
    EXPECT_EQ(api.seen().size(), 3u);
    pane.shot("note-cards");
}

// An edited message replaces the rest of the conversation from its place on. Two exchanges make
// four messages, the second question being number 2 counted from 0; after the resend there are
// again four, not six.
TEST(AiPaneNotes, an_edited_message_is_sent_again_from_where_it_stood) {
    MockApi api;
    api.answer(kChatPath, {200, openai_answer("A reply."), "application/json"});
    START(pane, api);
    // The wait after the key press has to ask for more than the number of messages, since that is
    // 4 before and after. It also looks for the new text, for a finished job and for no running
    // bubble.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId);
      await sendAndWait('One');
      await sendAndWait('Two');
      msgs()[2].querySelector('.ai-msg-edit').click();
      await until(() => msgs()[2].querySelector('.ai-msg-editor textarea'));
      const box = msgs()[2].querySelector('.ai-msg-editor textarea');
      const editor = {text: box.value, caret: box.selectionStart === box.value.length, buttons: [...msgs()[2].querySelectorAll('.ai-msg-editor button')].map((b) => b.textContent)};
      box.value = 'Two, edited';
      box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true}));
      await until(() => msgs().length === 4 && msgs()[2].textContent.includes('Two, edited') && job().status === 'done' && !msgs().some((m) => m.classList.contains('running')));
      return {editor, users: msgs().filter((m) => m.classList.contains('user')).map((m) => m.querySelector('.ai-msg-body').textContent)};
    )JS");
    // The editor opens with the old text and the cursor behind it, ready to continue writing.
    EXPECT_EQ(a["editor"], (json{{"text", "Two"}, {"caret", true}, {"buttons", {"Cancel", "Resend"}}}));
    // The old wording "Two" is gone, and the question before it is untouched.
    EXPECT_EQ(a["users"], (json{"One", "Two, edited"}));
    const auto seen = api.seen();
    // Two questions and the resent one make three requests; the last one carries the new wording.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].body.find("Two, edited"), std::string::npos);
}


// Answers an in-page prompt dialog with `text` (null cancels it).
constexpr const char* kAnswerPrompt = R"JS(
  const answerPrompt = async (text) => {
    await until(() => $('ksDialogModal').classList.contains('visible'));
    const asked = {title: $('ksDialogTitle') ? $('ksDialogTitle').textContent : '', message: $('ksDialogMsg').textContent};
    if (text === null) $('ksDialogCancel').click();
    else { $('ksDialogInput').value = text; $('ksDialogOk').click(); }
    await frame();
    return asked;
  };
  const homeRows = () => [...$('recentProjectsList').querySelectorAll('tr.proj-row')];
  const homeNames = () => homeRows().map((r) => r.querySelector('.proj-name').textContent);
)JS";

// Starts the program without a last folder, and so without a document. The pane then has to
// explain itself: where chats are kept, why its buttons are off and how to open something.
TEST(AiPaneThreads, without_a_project_the_pane_says_so_and_offers_to_open_one) {
    MockApi api;
    // The empty object keeps the usual engine settings, so what is missing here is the project
    // alone and not the set-up of the engine. False leaves out the record of the last folder.
    START(pane, api, json::object(), false);
    // Nothing is open at start: no history is asked for, and the pane still says there is no project.
    const auto a = pane.run_bare(R"JS(
      await until(() => $('aiChatMessages').querySelector('.ai-empty h3'), 5000);
      const empty = $('aiChatMessages').querySelector('.ai-empty');
      return {list: $('aiThreadList').textContent, badge: [$('aiProjectScopeBadge').textContent, $('aiProjectScopeBadge').title],
              newChat: [$('btnAiThreadAdd').disabled, $('btnAiHeadNew').disabled], send: $('btnSendAiChat').disabled,
              heading: empty && empty.querySelector('h3').textContent, text: empty && empty.querySelector('p').textContent,
              buttons: empty ? [...empty.querySelectorAll('button')].map((b) => b.textContent) : [], head: $('aiActiveThreadTitle').title};
    )JS");
    EXPECT_EQ(a["list"], "Open a PDF or LaTeX folder to view its saved AI conversations.") << a.dump();
    EXPECT_EQ(a["badge"], (json{"No project folder opened", "Open a PDF or LaTeX folder to save conversations inside that project"}));
    // Both buttons for a new chat are off, as a chat is stored inside a project and there is none.
    // Send is off for the same reason.
    EXPECT_EQ(a["newChat"], (json{true, true}));
    EXPECT_EQ(a["send"], true);
    EXPECT_EQ(a["heading"], "AI Chat (Per-Project History)");
    // Names the folder inside the project where the chats are kept; the text around it is left
    // open.
    EXPECT_NE(a["text"].get<std::string>().find(".vorlith/chats/"), std::string::npos);
    EXPECT_EQ(a["buttons"], (json{"📄 Open File...", "📁 Open Folder..."}));
    EXPECT_EQ(a["head"], "Open a PDF or project folder first");
    pane.shot("no-project");
    // Asking the AI then says what is missing.
    const auto asked = pane.run_bare("f.call('sendAiRequest', [], 'Hello?'); return pill();");
    // Called through the page's function, because the button is disabled. The refusal has to come
    // from the function itself, which other parts of the page can reach too.
    EXPECT_EQ(asked, "Open a PDF or folder first to ask AI");
}

// Works on a list of five prepared projects, and each step changes what the next one counts:
// search, tag, archive, restore, filter. The second script then opens an archived folder to show
// that archiving hides an entry and does not lock it.
TEST(AiPaneHome, the_projects_home_filters_searches_tags_archives_and_opens_a_folder) {
    MockApi api;
    START(pane, api);
    TempDir other;
    test_support::write_file(other / "main.tex", kMainTex);
    // A ready-made PDF will do here, as the home and the opening of a folder need a document but
    // no source positions.
    test_support::write_file(other / "main.pdf", test_support::minimal_pdf(2));
    // The entries are chosen to differ in what the filters look at: four folders and one file, one
    // of them archived. Two lie at paths that do not exist, which must not matter for listing
    // them. The last one carries markup in its name and path to see it shown as text.
    const json recents = json::array({
        {{"path", state::path_to_string(other.path())}, {"name", "Other paper"}, {"kind", "folder"}, {"tags", json::array()}, {"archived", false}, {"ts", 1700000300}},
        {{"path", pane.project()}, {"name", "Main paper"}, {"kind", "folder"}, {"tags", json::array()}, {"archived", false}, {"ts", 1700000200}},
        {{"path", pane.pdf()}, {"name", "main.pdf"}, {"kind", "file"}, {"tags", json::array()}, {"archived", false}, {"ts", 1700000100}},
        {{"path", "/nowhere/old-notes"}, {"name", "Old notes"}, {"kind", "folder"}, {"tags", json::array()}, {"archived", true}, {"ts", 1700000000}},
        {{"path", "/nowhere/<b>x</b>"}, {"name", "<img src=x onerror=\"window.__pwned=1\">"}, {"kind", "folder"}, {"tags", json::array()}, {"archived", false}, {"ts", 1700000000}}});
    // Dumped twice: once into the JSON text the page stores, once into a JavaScript string holding
    // that text. The list is written before the home opens, which is when the script expects it to
    // be read.
    const auto a = pane.run(std::string(kAnswerPrompt) + "localStorage.setItem('vlx_recent_projects_v1', " + json(recents.dump()).dump() + ");\n" + R"JS(
      $('btnBrandHome').click();
      await until(() => $('projectsHomeView').classList.contains('visible'));
      const counts = () => ['cntProjAll', 'cntProjFolders', 'cntProjFiles', 'cntProjArch'].map((id) => $(id).textContent);
      const start = {counts: counts(), names: homeNames(), lastView: localStorage.getItem('vlx_last_view_v1'),
                     bodyClass: document.body.classList.contains('projects-home-open'), injected: $('recentProjectsList').querySelectorAll('img, b').length};
      $('projSearchInput').value = ' PAPER ';
      $('projSearchInput').dispatchEvent(new Event('input', {bubbles: true}));
      const searched = homeNames();
      // Manage mode: select all selects only the rows shown, then tag them.
      $('btnProjManageMode').click();
      const manage = {button: $('btnProjManageMode').textContent, bar: shown($('projManageBar'))};
      $('btnProjBatchTag').click();
      const nothing = $('projSelectedCount').textContent;
      $('chkProjSelectAll').checked = true;
      $('chkProjSelectAll').dispatchEvent(new Event('change', {bubbles: true}));
      const selected = $('projSelectedCount').textContent;
      $('btnProjBatchTag').click();
      const tagAsk = await answerPrompt(' thesis ');
      await until(() => $('projTagsNav').querySelectorAll('.proj-tag').length === 1);
      const chips = homeRows().map((r) => [...r.querySelectorAll('.proj-tag-chip')].map((c) => c.textContent));
      // Tagging again with the same name adds nothing twice.
      $('btnProjBatchTag').click();
      await answerPrompt('thesis');
      const tagsStored = JSON.parse(localStorage.getItem('vlx_project_tags_v1'));
      const entryTags = JSON.parse(localStorage.getItem('vlx_recent_projects_v1')).map((e) => e.tags);
      // Archive the two, then restore one under the archive filter.
      $('btnProjBatchArchive').click();
      $('projSearchInput').value = '';
      $('projSearchInput').dispatchEvent(new Event('input', {bubbles: true}));
      const archived = {counts: counts(), names: homeNames()};
      document.querySelector('[data-proj-filter="archived"]').click();
      const underArchive = {names: homeNames(), button: $('btnProjBatchArchive').textContent};
      homeRows().find((r) => r.querySelector('.proj-name').textContent === 'Main paper').click();
      $('btnProjBatchArchive').click();
      const restored = counts();
      // The tag filter shows only entries not archived.
      $('projTagsNav').querySelector('.proj-tag').click();
      const tagged = homeNames();
      document.querySelector('[data-proj-filter="all"]').click();
      $('btnProjManageMode').click();
      return {start, searched, manage, nothing, selected, tagAsk, chips, tagsStored, entryTags, archived, underArchive, restored, tagged,
              pwned: window.__pwned === undefined ? 0 : window.__pwned};
    )JS");
    // In the order of the ids: all, folders, files, archived. Archived entries are left out of the
    // first three, so five entries show as 4, 3, 1 and 1.
    EXPECT_EQ(a["start"]["counts"], (json{"4", "3", "1", "1"})) << a.dump();
    EXPECT_EQ(a["start"]["names"], (json{"Other paper", "Main paper", "main.pdf", "<img src=x onerror=\"window.__pwned=1\">"}));
    EXPECT_EQ(a["start"]["lastView"], "home");
    EXPECT_EQ(a["start"]["bodyClass"], true);
    // No image or bold element was made from the last entry's name or path.
    EXPECT_EQ(a["start"]["injected"], 0);
    // The search ignores case and the spaces around the word. "main.pdf" does not contain it and
    // drops out.
    EXPECT_EQ(a["searched"], (json{"Other paper", "Main paper"}));
    EXPECT_EQ(a["manage"], (json{{"button", "Done"}, {"bar", true}}));
    EXPECT_EQ(a["nothing"], "Select at least 1 project first");
    // Select all was pressed while the search was on, so it took the two rows shown and not the
    // whole list. The steps that follow depend on this.
    EXPECT_EQ(a["selected"], "2 selected");
    EXPECT_EQ(a["tagAsk"]["message"], "Enter tag name (leave blank to clear tags on selected projects):");
    EXPECT_EQ(a["chips"], (json{{"thesis"}, {"thesis"}}));
    // The tag was given twice, once as " thesis " and once as "thesis". After trimming these are
    // the same, so one tag is stored.
    EXPECT_EQ(a["tagsStored"], (json{{{"name", "thesis"}, {"color", "#3b82f6"}}}));
    // In stored order, the two found by the search come first; the other three stay without tags,
    // and neither of the two carries the tag twice.
    EXPECT_EQ(a["entryTags"], (json{{"thesis"}, {"thesis"}, json::array(), json::array(), json::array()}));
    // Two folders moved to the archive: 4 - 2 = 2 in all, 3 - 2 = 1 folder, the file unchanged,
    // and 1 + 2 = 3 archived.
    EXPECT_EQ(a["archived"]["counts"], (json{"2", "1", "1", "3"}));
    EXPECT_EQ(a["archived"]["names"], (json{"main.pdf", "<img src=x onerror=\"window.__pwned=1\">"}));
    // The same button serves both directions: under the archive filter it takes entries out again.
    EXPECT_EQ(a["underArchive"]["button"], "Restore");
    EXPECT_EQ(a["underArchive"]["names"], (json{"Other paper", "Main paper", "Old notes"}));
    // One folder came back, so each of the three affected counts moves by one: 3 in all, 2 folders
    // and 2 archived.
    EXPECT_EQ(a["restored"], (json{"3", "2", "1", "2"}));
    // Both papers carry the tag, but "Other paper" is still archived and is left out.
    EXPECT_EQ(a["tagged"], (json{"Main paper"}));
    EXPECT_EQ(a["pwned"], 0);
    pane.shot("home");

    // A click on a folder row (here under the archive) opens it; the list keeps its order.
    const auto opened = pane.run(R"JS(
      document.querySelector('[data-proj-filter="archived"]').click();
      const row = [...$('recentProjectsList').querySelectorAll('tr.proj-row')].find((r) => r.querySelector('.proj-name').textContent === 'Other paper');
      row.click();
      await until(() => !$('projectsHomeView').classList.contains('visible') && st.path && st.path.endsWith('/main.pdf') && st.workspaceFolder && st.workspaceFolder.path === )JS" +
                              json(state::path_to_string(other.path())).dump() + R"JS(, 5000);
      await until(() => st.aiProjectFolder === st.workspaceFolder.path, 5000);
      return {dbg: JSON.stringify({p: st.path, w: st.workspaceFolder, a: st.aiProjectFolder, v: $('projectsHomeView').className}), folder: st.workspaceFolder.path, lastView: localStorage.getItem('vlx_last_view_v1'),
              first: JSON.parse(localStorage.getItem('vlx_recent_projects_v1'))[0].name, badge: $('aiProjectScopeBadge').textContent};
    )JS");
    EXPECT_EQ(opened["folder"], state::path_to_string(other.path())) << opened.dump();
    // The page notes which view was last open. It was "home" before the click, and the next start
    // goes by this value.
    EXPECT_EQ(opened["lastView"], "editor");
    // The opened entry stays first and under the name given in the list, although its folder is
    // called something else.
    EXPECT_EQ(opened["first"], "Other paper");
    // The pane's badge goes by the folder's name on disk, not by the name in the list of projects.
    EXPECT_EQ(opened["badge"], "📁 " + other.path().filename().string());
}

/// A loopback feedback service that answers from a queue and keeps the bodies.
class FeedbackService {
public:
    // The page posts from another origin, so the browser engine asks first with an OPTIONS request
    // and wants the Access-Control headers in the answers. Setting them as defaults covers the
    // replies to POST as well, failures included; without them the page could not read why a
    // report was refused.
    FeedbackService() {
        m_http.routes().set_default_headers({{"Access-Control-Allow-Origin", "*"},
                                      {"Access-Control-Allow-Headers", "Content-Type"},
                                      {"Access-Control-Allow-Methods", "POST, OPTIONS"}});
        m_http.routes().Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        m_http.routes().Post("/api/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            // With exceptions turned off, a body that is not JSON gives a discarded value instead
            // of throwing inside the handler. The test would then see it fail in the comparison of
            // bodies.
            m_bodies.push_back(json::parse(req.body, nullptr, false));
            // The pair is a copy, so status and body stay good after the queue's first entry is
            // erased. An empty queue answers with success, which is what the third report of the
            // test gets.
            const auto [status, body] = m_answers.empty() ? std::pair{200, std::string("{\"ok\":true}")} : m_answers.front();
            if (!m_answers.empty()) m_answers.erase(m_answers.begin());
            res.status = status;
            res.set_content(body, "application/json");
        });
        m_http.start();
    }
    // Answers are used up in the order they were added, one for each report.
    void answer(int status, const std::string& body) {
        std::lock_guard lock(m_mutex);
        m_answers.emplace_back(status, body);
    }
    std::vector<json> bodies() {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }
    std::string base() const { return m_http.url(); }

private:
    // Guards the queue and the bodies, which the test and the handlers use from different threads.
    // The server is the last member and so is destroyed before them.
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_answers;
    std::vector<json> m_bodies;
    test_support::LoopbackServer m_http;
};

// Sends the same report three times: it is refused with a reason, fails with a plain error, and
// goes through. The text has to survive the two failures so that the user does not write it again,
// and be cleared after the success.
TEST(AiPaneFeedback, the_feedback_form_sends_to_the_service_and_keeps_the_text_on_failure) {
    MockApi api;
    FeedbackService service;
    // The first answer has status 200 and still is a refusal, because ok is false; its message is
    // what the user gets to read. The second is not JSON, so the status has to serve as the
    // reason. The third report finds the queue empty and succeeds.
    service.answer(200, R"({"ok":false,"message":"Too many reports today"})");
    service.answer(500, "not json");
    START(pane, api);
    // The service's address is put into local storage before the form is used, so the reports go
    // to the loopback service. The form's fields are filled with spaces around the text to tell
    // what is kept in the form from what is sent. Between the tries the script waits until the
    // button can be pressed again.
    const auto a = pane.run("localStorage.setItem('vlx_feedback_service_v1', " + json(service.base()).dump() + ");\n" + R"JS(
      const modal = $('feedbackModal');
      $('btnOpenFeedback').click();
      await until(() => modal.classList.contains('visible'));
      await until(() => document.activeElement === $('feedbackMessage'));
      const form = {head: $('feedbackTitle').textContent, intro: $('feedbackIntro').textContent, category: $('feedbackCategory').value, env: $('feedbackIncludeEnv').checked};
      $('btnSubmitFeedback').click();
      const empty = pill();
      $('feedbackMessage').value = '  The pane froze.  ';
      $('feedbackEmail').value = ' me@example.org ';
      $('btnSubmitFeedback').click();
      const sending = {text: $('btnSubmitFeedback').textContent, disabled: $('btnSubmitFeedback').disabled};
      await until(() => pill().startsWith('Could not send feedback'));
      const refused = {status: pill(), open: modal.classList.contains('visible'), text: $('feedbackMessage').value,
                       button: $('btnSubmitFeedback').textContent, disabled: $('btnSubmitFeedback').disabled};
      await until(() => !$('btnSubmitFeedback').disabled);
      $('btnSubmitFeedback').click();
      await until(() => pill() === 'Could not send feedback: HTTP 500');
      // Without the environment box: version and system go out empty.
      $('feedbackIncludeEnv').checked = false;
      change($('feedbackCategory'), 'Feature Request');
      $('btnSubmitFeedback').click();
      await until(() => pill() === 'Feedback sent ✓ — thank you!');
      const sent = {open: modal.classList.contains('visible'), text: $('feedbackMessage').value};
      // The status pill's report button prefills the details, each time anew.
      f.call('openFeedbackForm', '[Auto Error Report]\nfirst\n\nWhat I was doing:\n');
      f.call('openFeedbackForm', '[Auto Error Report]\nsecond\n\nWhat I was doing:\n');
      const prefilled = $('feedbackMessage').value;
      $('btnCancelFeedback').click();
      const closed = !modal.classList.contains('visible');
      return {form, empty, sending, refused, sent, prefilled, closed, platform: navigator.platform};
    )JS");
    // Compares the beginning up to the bracket and leaves open what stands inside it.
    EXPECT_EQ(a["form"]["intro"].get<std::string>().rfind("Found a bug or have a suggestion? Send it directly to the Kestrova team (", 0), 0u);
    EXPECT_EQ(a["form"]["head"], "Send Feedback");
    EXPECT_EQ(a["form"]["category"], "Bug / Issue");
    EXPECT_EQ(a["form"]["env"], true);
    // Pressing Send with an empty form is stopped in the page. The count of three bodies further
    // down confirms that nothing went out for it.
    EXPECT_EQ(a["empty"], "Please enter your feedback first");
    EXPECT_EQ(a["sending"], (json{{"text", "Sending..."}, {"disabled", true}}));
    EXPECT_EQ(a["refused"]["status"], "Could not send feedback: Too many reports today");
    EXPECT_EQ(a["refused"]["open"], true);
    // The form keeps the text exactly as typed, spaces included; the trimming shows in the body
    // that was sent.
    EXPECT_EQ(a["refused"]["text"], "  The pane froze.  ");
    EXPECT_EQ(a["refused"]["button"], "Send Feedback");
    EXPECT_EQ(a["refused"]["disabled"], false);
    EXPECT_EQ(a["sent"], (json{{"open", false}, {"text", ""}}));
    // The second call replaces the first report. Were the text added on, both would stand in the
    // form.
    EXPECT_EQ(a["prefilled"], "[Auto Error Report]\nsecond\n\nWhat I was doing:\n");
    EXPECT_EQ(a["closed"], true);
    const auto bodies = service.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    // The version is this build's (the fixed "v2.0.1" would be wrong).
    EXPECT_EQ(bodies[0], (json{{"category", "Bug / Issue"}, {"message", "The pane froze."}, {"contactEmail", "me@example.org"},
                               {"appVersion", "v2.0.5"}, {"os", a["platform"]}}));
    // Without the environment box the two fields are sent empty and not left out, so the shape of
    // a report stays the same.
    EXPECT_EQ(bodies[2], (json{{"category", "Feature Request"}, {"message", "The pane froze."}, {"contactEmail", "me@example.org"},
                               {"appVersion", ""}, {"os", ""}}));
    (void)pane.run("f.call('openFeedbackForm', 'The pane froze when I sent a long reply.'); await until(() => $('feedbackModal').classList.contains('visible'));");
    pane.shot("feedback");
}


TEST(AiPaneSend, a_refused_send_keeps_what_was_typed) {
    MockApi api;
    // An engine without its key: the back end answers that set-up is needed.
    START(pane, api, json{{"provider", "openai"}, {"openaiApiKey", ""}, {"openaiBaseUrl", api.base() + "/v1"}});
    // The wait for the sidebar box and the one for the settings dialog are separate, as the dialog
    // opens after the answer has been dealt with. The composer is read last, to catch a text that
    // was cleared late.
    const auto a = pane.run(R"JS(
      await until(() => st.activeAiThreadId);
      type('Keep this text.');
      enter();
      await until(() => $('sidebarAiBox') && $('sidebarAiBox').style.display !== 'none');
      await idle();
      // The AI settings open with the back end's reason above them.
      await until(() => $('aiSettingsModal') && $('aiSettingsModal').classList.contains('visible') && shown($('aiSetupBanner')), 5000);
      return {input: $('aiChatInput').value, box: $('sidebarAiBox').className, title: $('sidebarAiTitle').textContent,
              running: job().status === 'running', send: shown($('btnSendAiChat')), readOnly: $('aiChatInput').readOnly,
              settings: $('aiSettingsModal').classList.contains('visible'), banner: $('aiSetupBanner').textContent,
              boxText: $('sidebarAiBody').textContent};
    )JS");
    EXPECT_EQ(a["input"], "Keep this text.") << a.dump();
    // A missing key is something the user can put right, so the box warns instead of reporting an
    // error.
    EXPECT_EQ(a["box"], "sb-ai-box warn");
    EXPECT_EQ(a["title"], "AI Setup Required");
    EXPECT_EQ(a["running"], false);
    EXPECT_EQ(a["send"], true);
    // The composer is not left locked after the refusal; the user can go on editing the text.
    EXPECT_EQ(a["readOnly"], false);
    EXPECT_EQ(a["settings"], true);
    EXPECT_FALSE(a["banner"].get<std::string>().empty());
    // Both places show the back end's reason, and it must be the same in each.
    EXPECT_EQ(a["banner"], a["boxText"]);
    // The refusal comes before the engine is asked, so the mock has seen nothing.
    EXPECT_TRUE(api.seen().empty());
}

// Two controls beside the composer. Review appears in the suggest mode and sends a fixed request
// about the open file. The effort select changes a setting that, for this family of models, is
// part of the model's name, so choosing an effort also has to pick the sibling model that carries
// it.
TEST(AiPaneSend, the_suggest_mode_offers_the_quick_review_and_the_effort_select_saves_the_effort_with_a_sibling_model) {
    MockApi api;
    api.answer(kChatPath, {200, openai_answer("1. Define $x$ before its first use."), "application/json"});
    // An agy model of a family with several efforts; agy itself is missing, so the built-in list is used.
    // The key comes from the environment: without a keyring a save could not move a stored one.
    START(pane, api, json{{"provider", "openai"}, {"openaiBaseUrl", api.base() + "/v1"}, {"agyModel", "gemini-4-carbon-medium"}, {"agyEffort", "medium"}},
          true, {{"OPENAI_API_KEY", "sk-window"}});
    // The script waits for the model from the settings to arrive before it touches the select;
    // otherwise the change would be made on the page's defaults. The pill's text tells when a
    // choice has been saved, and the second wait names "Fast" so that the first message does not
    // satisfy it.
    const auto a = pane.run(std::string(kSendAndWait) + R"JS(
      await until(() => st.activeAiThreadId && st.agyModel === 'gemini-4-carbon-medium');
      const review = $('btnAiQuickReview');
      change($('workspaceModeSelect'), 'ai_auto');
      await frame();
      const auto = {review: shown(review), mode: $('aiChatModeText').textContent};
      change($('workspaceModeSelect'), 'ai_suggest');
      await frame();
      const suggest = {review: shown(review), label: review.textContent.trim(), mode: $('aiChatModeText').textContent};
      const effort = $('aiEffortSelect');
      const choices = [...effort.options].map((o) => [o.value, o.textContent]);
      const start = effort.value;
      // No "-xhigh" of this family: the "-high" one is taken.
      change(effort, 'xhigh');
      await until(() => pill().startsWith('AI Speed'));
      const xhigh = {status: pill(), dialog: $('aiAgyEffortSelect').value, model: st.agyModel, select: $('aiAgyModelSelect').value};
      change(effort, 'low');
      await until(() => pill().startsWith('AI Speed: Fast'));
      const low = {status: pill(), dialog: $('aiAgyEffortSelect').value, model: st.agyModel};
      // The review asks about the source open in the editor.
      await until(() => st.editor.relPath);
      const rel = st.editor.relPath;
      const before = msgs().length;
      review.click();
      await until(() => job().id && job().status !== 'running' && msgs().length >= before + 2 && !msgs().some((m) => m.classList.contains('running')));
      return {auto, suggest, choices, start, xhigh, low, rel, sent: msgs()[before].querySelector('.ai-msg-body').textContent};
    )JS");
    // In the auto mode the engine edits by itself, so a button that asks for advice is not
    // offered.
    EXPECT_EQ(a["auto"], (json{{"review", false}, {"mode", "Auto"}})) << a.dump();
    EXPECT_EQ(a["suggest"], (json{{"review", true}, {"label", "💡 Review"}, {"mode", "Suggest"}}));
    // Value and label of the four choices. They are pairs of strings, which is why json::array is
    // written out.
    EXPECT_EQ(a["choices"], json::array({json::array({"low", "Fast"}), json::array({"medium", "Balanced"}), json::array({"high", "Deep"}),
                                         json::array({"xhigh", "XHigh"})}));
    EXPECT_EQ(a["start"], "medium");
    // The effort stays "xhigh" while the model becomes the "-high" one, the nearest the family
    // has. The two are stored apart, so the select does not jump back to high.
    EXPECT_EQ(a["xhigh"], (json{{"status", "AI Speed: XHigh (max math depth) (gemini-4-carbon-high)"}, {"dialog", "xhigh"},
                                {"model", "gemini-4-carbon-high"}, {"select", "gemini-4-carbon-high"}}));
    EXPECT_EQ(a["low"], (json{{"status", "AI Speed: Fast (low effort) (gemini-4-carbon-low)"}, {"dialog", "low"}, {"model", "gemini-4-carbon-low"}}));
    const std::string rel = a["rel"].get<std::string>();
    // The request names the file by the path the editor shows, which the script read before
    // pressing the button.
    const std::string review = "Please review the current paper (currently viewing " + rel +
                               ") and give numbered, concrete suggestions (clarity, mathematical rigor, typos, or LaTeX improvements) for me to apply manually.";
    EXPECT_EQ(a["sent"], review);
    const auto seen = api.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Escaped and stripped of its outer quotes, to be found inside the JSON of the request body.
    const auto escaped = json(review).dump();
    EXPECT_NE(seen[0].body.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << seen[0].body;
    // The choice is the back end's setting and comes back with the next start.
    const auto stored = state::read_json_file(pane.data() / "ai_config.json");
    // Stops here if the file is missing or unreadable, since the next lines look into it. The file
    // is the one AiPane wrote before the start, changed by the program since.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("agyEffort", ""), "low");
    EXPECT_EQ(stored->value("agyModel", ""), "gemini-4-carbon-low");
    pane.shot("suggest-review");
    // Starts the page again to show that effort and mode come from what was saved and not from
    // what the page still remembers.
    pane.reload();
    const auto again = pane.run(R"JS(
      await until(() => st.agyModel === 'gemini-4-carbon-low');
      await frame();
      return {effort: $('aiEffortSelect').value, review: shown($('btnAiQuickReview'))};
    )JS");
    // Review being visible means that the suggest mode was kept as well.
    EXPECT_EQ(again, (json{{"effort", "low"}, {"review", true}}));
}

// With the pane hidden, a small notice takes over its part: it shows the job while it runs and its
// result, and leads to the pane on a click. The test goes through sending, running, done, closing,
// opening, the option that shows the pane instead, and at last the notice going away by itself.
TEST(AiPaneSend, with_the_pane_hidden_a_floating_notice_follows_the_job_and_opens_the_pane) {
    MockApi api;
    api.answer(kChatPath, {200, openai_answer(kEditReply), "application/json", true});
    START(pane, api);
    // kind is the class with "show" taken out, since that class comes and goes with the fading.
    // body is null when its element is hidden, which is different from an empty text.
    constexpr const char* kToast = R"JS(
      const toast = () => $('aiFloatToast');
      const toastText = (cls) => toast().querySelector('.ai-toast-' + cls).textContent;
      const toastState = () => ({shown: shown(toast()), kind: toast().className.replace(/\s*show\s*/, ''), title: toastText('title'),
                                 body: shown(toast().querySelector('.ai-toast-body')) ? toastText('body') : null, hint: toastText('hint')});
    )JS";
    // The request is started without waiting for it, so the first reading shows the notice before
    // the back end has answered. Then an observer counts how often the "show" class goes missing
    // during at least two more calls of the poller; each loss would be a visible flicker.
    const auto a = pane.run(std::string(kToast) + R"JS(
      await until(() => st.activeAiThreadId);
      $('btnHidePaneAi').click();
      await until(() => !shown($('aiChatPane')));
      const sending = f.call('sendAiRequest', [], 'Please use y instead of x.');
      const first = toastState();
      await sending;
      await until(() => job().id && /^AI working \(\d+s\)$/.test(toastText('title')));
      // The poller's updates keep the shown notice as it is instead of fading it in again.
      let fades = 0;
      await until(() => toast().classList.contains('show'));
      const watch = new MutationObserver(() => { if (!toast().classList.contains('show')) fades += 1; });
      watch.observe(toast(), {attributes: true, attributeFilter: ['class']});
      const polls = calls('get_standalone_ai_job');
      await until(() => calls('get_standalone_ai_job') >= polls + 2, 10000);
      await idle();
      watch.disconnect();
      const box = getComputedStyle(toast());
      return {first, running: toastState(), fades, role: toast().getAttribute('role'),
              place: [box.position, box.right, box.bottom, box.zIndex], pane: shown($('aiChatPane'))};
    )JS");
    // There is no text from the job yet, so the body is hidden, and the title speaks of sending,
    // not of working.
    EXPECT_EQ(a["first"], (json{{"shown", true}, {"kind", "running"}, {"title", "Sending to AI..."}, {"body", nullptr}, {"hint", "Click to open AI pane"}})) << a.dump();
    EXPECT_EQ(a["running"]["kind"], "running");
    EXPECT_EQ(a["running"]["shown"], true);
    EXPECT_FALSE(a["running"]["body"].is_null());
    EXPECT_EQ(a["fades"], 0);
    EXPECT_EQ(a["role"], "status");
    // Fixed to the lower right corner of the window, 16 pixels from both edges, and above the rest
    // of the page by its z-index.
    EXPECT_EQ(a["place"], (json{"fixed", "16px", "16px", "9000"}));
    EXPECT_EQ(a["pane"], false);
    ASSERT_TRUE(pane.seen_request());
    pane.shot("notice-running");
    // Set while the first request is still waiting. That request keeps the answer it was given, as
    // the "## Done" check below shows; the new one, which is not held back, serves the messages
    // sent afterwards.
    api.answer(kChatPath, {200, openai_answer("Noted."), "application/json"});
    api.release();

    // Waits for the job and for the notice, as the notice changes a little after the job does.
    const auto done = pane.run(std::string(kToast) + R"JS(
      await until(() => job().status === 'done' && toast().classList.contains('done'));
      return toastState();
    )JS");
    EXPECT_EQ(done["shown"], true);
    EXPECT_EQ(done["kind"], "done");
    // The title tells what was done, taken from the edit and the recompile, and the body begins
    // with the reply's own text.
    EXPECT_EQ(done["title"], "AI edited main.tex & recompiled");
    EXPECT_EQ(done["body"].get<std::string>().rfind("## Done", 0), 0u) << done.dump();
    pane.shot("notice-done");

    // The last wait counts from before the two messages of this script, two bubbles for each,
    // hence before + 4. The option is switched on by a click on its box and read back from local
    // storage, which shows that it was saved.
    const auto b = pane.run(std::string(kToast) + R"JS(
      // The close button only hides the notice.
      toast().querySelector('.ai-toast-close').click();
      const closed = {toast: shown(toast()), pane: shown($('aiChatPane'))};
      // A click on the notice opens the pane.
      const before = msgs().length;
      await f.call('sendAiRequest', [], 'Thanks.');
      await until(() => job().status === 'done' && toast().classList.contains('done') && shown(toast()));
      toast().click();
      await until(() => shown($('aiChatPane')));
      const opened = {toast: shown(toast()), pane: shown($('aiChatPane'))};
      // With the option on, a request shows the pane itself and no notice.
      $('aiAutoOpenPaneCheck').click();
      const stored = localStorage.getItem('ks_ai_auto_open_pane_v1');
      $('btnHidePaneAi').click();
      await until(() => !shown($('aiChatPane')));
      const sending = f.call('sendAiRequest', [], 'Once more.');
      const auto = {pane: shown($('aiChatPane')), toast: shown(toast())};
      await sending;
      await until(() => job().status === 'done' && msgs().length >= before + 4 && !msgs().some((m) => m.classList.contains('running')));
      return {closed, opened, stored, auto, after: {toast: shown(toast()), pane: shown($('aiChatPane'))}};
    )JS");
    // Closing the notice must not count as the click that opens the pane, though the button lies
    // inside the notice.
    EXPECT_EQ(b["closed"], (json{{"toast", false}, {"pane", false}})) << b.dump();
    EXPECT_EQ(b["opened"], (json{{"toast", false}, {"pane", true}}));
    EXPECT_EQ(b["stored"], "1");
    // Read straight after the request was started: the pane is shown at once and the notice stays
    // away, as the two would tell the same thing.
    EXPECT_EQ(b["auto"], (json{{"pane", true}, {"toast", false}}));
    EXPECT_EQ(b["after"], (json{{"toast", false}, {"pane", true}}));

    // Left alone, the done notice goes by itself after nine seconds.
    const auto c = pane.run(std::string(kToast) + R"JS(
      $('aiAutoOpenPaneCheck').click();
      $('btnHidePaneAi').click();
      await until(() => !shown($('aiChatPane')));
      const times = window.__toastTimes = {doneAt: 0, hiddenAt: 0};
      window.__toastWatch = new MutationObserver(() => {
        if (!times.doneAt && toast().classList.contains('done') && toast().style.display !== 'none') times.doneAt = performance.now();
        if (times.doneAt && !times.hiddenAt && toast().style.display === 'none') times.hiddenAt = performance.now();
      });
      window.__toastWatch.observe(toast(), {attributes: true, attributeFilter: ['class', 'style']});
      await f.call('sendAiRequest', [], 'And the last one.');
      await until(() => times.doneAt > 0);
      return {stored: localStorage.getItem('ks_ai_auto_open_pane_v1')};
    )JS");
    // The option has to be off again, or the request would have opened the pane and no notice
    // would appear to be timed. The times are kept on window for the next script.
    ASSERT_EQ(c["stored"], "0") << c.dump();
    // Kept apart from the request so that neither script runs into the driver's time limit.
    const auto gone = pane.run(std::string(kToast) + R"JS(
      const times = window.__toastTimes;
      // Six seconds into its showing the notice is still there.
      await until(() => times.hiddenAt > 0 || performance.now() - times.doneAt >= 6000, 12000);
      const midway = toastState();
      await until(() => times.hiddenAt > 0, 12000);
      window.__toastWatch.disconnect();
      return {midway, after: toastState().shown, pane: shown($('aiChatPane')), shownMs: times.hiddenAt ? Math.round(times.hiddenAt - times.doneAt) : -1};
    )JS");
    // Read after six seconds, or when the notice went, if that was sooner. A notice that left
    // early fails here already.
    EXPECT_EQ(gone["midway"]["shown"], true) << gone.dump();
    EXPECT_EQ(gone["midway"]["kind"], "done");
    EXPECT_EQ(gone["after"], false);
    // The notice went by itself, which must not open the pane.
    EXPECT_EQ(gone["pane"], false);
    // The notice's class and display may change in separate tasks, so the
    // observer can see it shown a little after its timer started.
    EXPECT_GE(gone["shownMs"].get<int>(), 8500);
    // A generous upper limit for a busy machine. The script reports -1 if the notice did not go,
    // which the lower limit above rejects.
    EXPECT_LE(gone["shownMs"].get<int>(), 15000);
}

// Goes through the three ways into a project that use the system's own file dialogs. Those dialogs
// are outside the page, so a script can press the button but not answer; the test answers from C++
// between two scripts. The list of recent projects grows from step to step, and the counts rely on
// that order.
TEST(AiPaneHome, new_project_open_folder_and_open_pdf_go_through_the_native_dialogs) {
    MockApi api;
    START(pane, api);
    // One folder to create the new project in, one to open as a folder and one holding a single
    // PDF to open as a file.
    TempDir parent, other, loose;
    test_support::write_file(other / "main.tex", kMainTex);
    test_support::write_file(other / "main.pdf", test_support::minimal_pdf(1));
    test_support::write_file(loose / "notes.pdf", test_support::minimal_pdf(1));
    // Reads the page's own dialog before filling it in, since pressing OK closes it. The script
    // has to return right after that press: the native dialog that follows is answered by the next
    // C++ line, and waiting here for the result would keep that line from running.
    const auto asked = pane.run(std::string(kAnswerPrompt) + R"JS(
      $('btnBrandHome').click();
      await until(() => $('projectsHomeView').classList.contains('visible'));
      $('btnProjNewProject').click();
      await until(() => $('ksDialogModal').classList.contains('visible'));
      const tpl = $('ksDialogTpl');
      const dialog = {title: $('ksDialogTitle').textContent, message: $('ksDialogMsg').textContent, name: $('ksDialogInput').value,
                      placeholder: $('ksDialogInput').placeholder, templates: [...tpl.options].map((o) => [o.value, o.textContent]),
                      template: tpl.value, row: shown($('ksDialogTplRow'))};
      $('ksDialogInput').value = ' quantum-notes ';
      tpl.value = 'notes';
      $('ksDialogOk').click();
      return dialog;
    )JS");
    EXPECT_EQ(asked["title"], "New LaTeX Project") << asked.dump();
    EXPECT_EQ(asked["message"], "Choose a template and enter a folder name, then select where to save it.");
    EXPECT_EQ(asked["name"], "my-paper");
    EXPECT_EQ(asked["placeholder"], "e.g. my-quantum-paper");
    EXPECT_EQ(asked["templates"], json::array({json::array({"article", "Article (Standard Paper)"}),
                                               json::array({"notes", "Math Notes (Theorem / Lemma / Proof)"}),
                                               json::array({"beamer", "Beamer Slides (Presentation)"})}));
    EXPECT_EQ(asked["template"], "article");
    EXPECT_EQ(asked["row"], true);
    // The back end asks for the parent folder itself.
    ASSERT_TRUE(window_test::answer_file_dialog(pane.display(), "Choose Parent Folder", parent.path()));
    // The name was typed as " quantum-notes ", so the folder shows that the spaces were taken off.
    const std::string created = state::path_to_string(parent / "quantum-notes");
    // Creating and compiling take time, so the waits have long limits. The editor is looked at for
    // a line that just the chosen template would bring, and the AI pane is waited for separately,
    // as it follows the project a little later.
    const auto made = pane.run(R"JS(
      await until(() => pill().startsWith('Created '), 20000);
      const status = pill();
      // The new main file is in the editor, with the PDF it compiles to; the AI pane follows the new project.
      const ed = () => window.__VLX_LATEX__ && window.__VLX_LATEX__.editor();
      await until(() => st.editor.relPath === 'main.tex' && ed() && ed().getText().includes('\\newtheorem{lemma}') && st.path, 25000);
      await until(() => st.aiProjectFolder === st.workspaceFolder.path, 5000);
      const recent = JSON.parse(localStorage.getItem('vlx_recent_projects_v1'))[0];
      return {status, folder: st.workspaceFolder && st.workspaceFolder.path, home: $('projectsHomeView').classList.contains('visible'),
              code: shown($('editorPane')), rel: st.editor.relPath, pdf: st.path, ai: st.aiProjectFolder, messages: msgs().length,
              recent: [recent.path, recent.name, recent.kind]};
    )JS");
    // The message names the project and its main file, relative to the chosen parent folder.
    EXPECT_EQ(made["status"], "Created quantum-notes/main.tex") << made.dump();
    EXPECT_EQ(made["folder"], created);
    EXPECT_EQ(made["home"], false);
    EXPECT_EQ(made["code"], true);
    EXPECT_EQ(made["rel"], "main.tex");
    EXPECT_EQ(made["pdf"], created + "/main.pdf");
    EXPECT_EQ(made["ai"], created);
    // The new project starts with a chat of its own; messages of the project open before must not
    // be carried over.
    EXPECT_EQ(made["messages"], 0);
    EXPECT_EQ(made["recent"], (json{created, "quantum-notes", "folder"}));
    // The same line on disk as in the editor: the Math Notes template was written, not the article
    // that the dialog had preselected.
    EXPECT_NE(test_support::read_file(parent / "quantum-notes" / "main.tex").find("\\newtheorem{lemma}"), std::string::npos);
    pane.shot("home-new-project");

    // Open Folder: a dismissed dialog changes nothing; a chosen folder is named, recorded and opened.
    (void)pane.run("$('btnBrandHome').click(); await until(() => $('projectsHomeView').classList.contains('visible')); $('btnProjOpenFolder').click();");
    // No path means that the dialog is dismissed.
    ASSERT_TRUE(window_test::answer_file_dialog(pane.display(), "Open Workspace Folder", std::nullopt));
    // A dismissed dialog gives no message to wait for. The button being enabled again shows that
    // the call has returned, and the pause after it lets a wrong change come to light.
    const auto dismissed = pane.run(R"JS(
      await until(() => !$('btnProjOpenFolder').disabled);
      await idle();
      return {home: $('projectsHomeView').classList.contains('visible'), folder: st.workspaceFolder && st.workspaceFolder.path,
              count: JSON.parse(localStorage.getItem('vlx_recent_projects_v1')).length};
    )JS");
    EXPECT_EQ(dismissed, (json{{"home", true}, {"folder", created}, {"count", 1}}));
    (void)pane.run("$('btnProjOpenFolder').click();");
    // The same button and dialog as before, this time answered with the folder.
    ASSERT_TRUE(window_test::answer_file_dialog(pane.display(), "Open Workspace Folder", other.path()));
    const std::string other_path = state::path_to_string(other.path());
    // Choosing the folder is followed by the page's own question for a name. The project is opened
    // after that answer, so the script gives it first and then waits for the folder, its PDF and
    // the home to close.
    const auto folder = pane.run(std::string(kAnswerPrompt) + R"JS(
      const asked = await answerPrompt('  Other project ');
      await until(() => st.workspaceFolder && st.workspaceFolder.path === )JS" + json(other_path).dump() + R"JS( && st.path && !$('projectsHomeView').classList.contains('visible'), 20000);
      const recent = JSON.parse(localStorage.getItem('vlx_recent_projects_v1'))[0];
      return {asked, pdf: st.path, recent: [recent.path, recent.name, recent.kind]};
    )JS");
    EXPECT_EQ(folder["asked"]["title"], "Name Project") << folder.dump();
    EXPECT_EQ(folder["asked"]["message"], "Name this project (defaults to original name):");
    EXPECT_EQ(folder["pdf"], state::path_to_string(other / "main.pdf"));
    // The name is trimmed before it is stored, and the entry goes to the front of the list.
    EXPECT_EQ(folder["recent"], (json{other_path, "Other project", "folder"}));

    // Open PDF: cancelling the naming keeps the file's own name.
    (void)pane.run("$('btnBrandHome').click(); await until(() => $('projectsHomeView').classList.contains('visible')); $('btnProjOpenFile').click();");
    ASSERT_TRUE(window_test::answer_file_dialog(pane.display(), "Open PDF or LaTeX File", loose / "notes.pdf"));
    const std::string notes = state::path_to_string(loose / "notes.pdf");
    // Answers the question for a name with Cancel. That turns down the naming and not the opening:
    // the file still has to open and be listed.
    const auto file = pane.run(std::string(kAnswerPrompt) + R"JS(
      const prefilled = await until(() => $('ksDialogModal').classList.contains('visible')) && $('ksDialogInput').value;
      await answerPrompt(null);
      await until(() => st.path === )JS" + json(notes).dump() + R"JS( && !$('projectsHomeView').classList.contains('visible'), 20000);
      const list = JSON.parse(localStorage.getItem('vlx_recent_projects_v1'));
      return {prefilled, folder: st.workspaceFolder ? st.workspaceFolder.path : null, mode: st.workspaceMode,
              recent: [list[0].path, list[0].name, list[0].kind], count: list.length};
    )JS");
    EXPECT_EQ(file["prefilled"], "notes.pdf") << file.dump();
    // A PDF opened alone has no project folder, so the workspace of the step before must be let
    // go; the mode becomes "read" with it.
    EXPECT_EQ(file["folder"], nullptr);
    EXPECT_EQ(file["mode"], "read");
    EXPECT_EQ(file["recent"], (json{notes, "notes.pdf", "file"}));
    // The created project, the opened folder and this file. The dismissed dialog has left no
    // entry.
    EXPECT_EQ(file["count"], 3);
    (void)pane.run("$('btnBrandHome').click(); await until(() => $('projectsHomeView').classList.contains('visible'));");
    pane.shot("home-recents");
    // The side's other two buttons: the feedback form and the settings dialog.
    const auto side = pane.run(R"JS(
      $('btnHomeSideFeedback').click();
      await until(() => $('feedbackModal').classList.contains('visible'));
      const feedback = $('feedbackModal').classList.contains('visible');
      $('btnCloseFeedbackModal').click();
      $('btnHomeSettings').click();
      await until(() => $('appSettingsModal').classList.contains('visible'));
      return {feedback, settings: $('appSettingsModal').classList.contains('visible')};
    )JS");
    EXPECT_EQ(side, (json{{"feedback", true}, {"settings", true}}));
    // The home was the last view, so the next start shows it again.
    pane.reload();
    // Waits for the home alone, as this start is expected to show it without a press of the
    // button.
    const auto restarted = pane.run(std::string(kAnswerPrompt) + R"JS(
      await until(() => $('projectsHomeView').classList.contains('visible'), 5000);
      return {home: $('projectsHomeView').classList.contains('visible'), rows: homeRows().length};
    )JS");
    // The three entries came back from local storage, so the list outlives the page.
    EXPECT_EQ(restarted, (json{{"home", true}, {"rows", 3}}));
}

}  // namespace
