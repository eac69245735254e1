/*
 * Scripts run in the program's page and real input is sent to it through a Session, with each
 * failure reported to the running gtest case. Window owns the display and the sessions, and
 * start() must succeed before scripts, clicks, keys or shots are used, since these go through the
 * current session pointer unchecked. A script is put together as prelude, then helpers, then body,
 * and its answer is unwrapped to the value under "ok". Clicking by selector combines both paths: a
 * script finds the point, then input events are performed there.
 */
#include "window/page.h"

#include <gtest/gtest.h>

#include <iostream>

namespace window_test {

using json = nlohmann::json;

// until sleeps 50 ms between tries and takes a throw as "not yet", so 3000 ms gives 60 tries; one
// last call follows outside the try, and a throw there reaches the script. The handler is wrapped
// once per loaded page, since every script repeats this text and a second wrap would reset the
// counts. A dispatch_tool message is counted under its inner tool name, and finally lowers n for
// failed calls too, so idle does not hang on them.
const char* const kPagePrelude = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const until = async (fn, ms = 20000) => {
    for (let t = 0; t < ms; t += 50) { try { if (fn()) return true; } catch (_) {} await sleep(50); }
    return !!fn();
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // A spinner turns for ever; only what ends is waited for.
  const settled = async (ms = 3000) => {
    const moving = () => !!document.getAnimations && document.getAnimations().some((a) => a.playState === 'running' &&
      !(a.effect && a.effect.getComputedTiming().iterations === Infinity));
    await until(() => !moving(), ms);
    await frame();
  };
  // The page's calls to the back end still unanswered, counted at the
  // message handler the host bridge posts through.
  if (!window.__pendingCalls) {
    window.__pendingCalls = {n: 0, made: {}};
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
    if (handler) {
      // Through the prototype, so that a script may stand in for the host there.
      const proto = Object.getPrototypeOf(handler);
      handler.postMessage = function (text) {
        const calls = window.__pendingCalls;
        // Read from the message's head: a test may post one too deep to parse.
        const head = String(text).slice(0, 400);
        const cmd = (/^\{"cmd":"([^"]*)"/.exec(head) || [])[1];
        const name = cmd === 'dispatch_tool' ? (/"args":\{"name":"([^"]*)"/.exec(head) || [])[1] : cmd;
        if (name) calls.made[name] = (calls.made[name] || 0) + 1;
        calls.n++;
        return proto.postMessage.call(this, text).finally(() => { calls.n--; });
      };
    }
  }
  const idle = async (ms = 10000) => { await until(() => window.__pendingCalls.n === 0, ms); await frame(); };
  const calls = (name) => window.__pendingCalls.made[name] || 0;
  const untilAsync = async (fn, ms = 20000) => {
    for (let t = 0; t < ms; t += 50) { try { if (await fn()) return true; } catch (_) {} await sleep(50); }
    return !!(await fn());
  };
)JS";

// An error is recorded without stopping the test, and the caller then gets null, so it must check
// the type before indexing.
json value_of(const json& answer, const std::string& context) {
    EXPECT_FALSE(answer.contains("error")) << answer.dump() << context;
    return answer.value("ok", json());
}

json run_page(Session& session, const std::string& helpers, const std::string& body) {
    return value_of(session.run(std::string(kPagePrelude) + helpers + body));
}

bool save_shot(Session& session, const std::string& file) {
    (void)value_of(session.run(std::string(kPagePrelude) + "await frame(); await settled();"));
    const fs::path path = fs::path(KESTROVA_EXE).parent_path() / file;
    if (!session.screenshot(path)) return false;
    std::cout << "screenshot: " << path.string() << std::endl;
    return true;
}

Window::Window(std::string helpers, std::string shot_prefix, int monitors)
    : m_helpers(std::move(helpers)), m_shot_prefix(std::move(shot_prefix)), m_display(monitors) {}

Window::~Window() { stop(); }

// Safe to repeat, and the destructor relies on it; afterwards start() can launch again because
// m_first is empty.
void Window::stop() {
    // The attached sessions go before the driver that started the program.
    m_session = nullptr;
    m_attached.clear();
    m_first.reset();
}

void Window::start(const std::map<std::string, std::string>& env) {
    // A failed first session still fills m_first, so another start() does nothing until stop() is
    // called, and error() can report why.
    if (!m_display.ok() || m_first) return;
    m_first = std::make_unique<Session>(m_display, m_data.path(), m_home.path(), env);
    m_session = m_first.get();
    if (m_first->ok()) m_address = m_first->automation_address();
}

bool Window::ok() const { return m_display.ok() && m_session && m_session->ok(); }

std::string Window::error() const {
    if (!m_display.ok()) return "no X server (Xvfb, or Xorg with its dummy video driver and xrandr)";
    return m_session ? m_session->error() : "no session";
}

std::string Window::script(const std::string& body) const { return std::string(kPagePrelude) + m_helpers + body; }

json Window::run(const std::string& body) { return run_script(script(body)); }

// Sends the text as it stands, without prelude or helpers; run() adds those.
json Window::run_script(const std::string& script) { return value_of(m_session->run(script)); }

void Window::shot(const std::string& name) { EXPECT_TRUE(save_shot(*m_session, m_shot_prefix + "-" + name + ".png")) << name; }

void Window::reload() { (void)m_session->navigate("kestrova://localhost/index.html"); }

// Opens a further session to the program already running. On failure the current session stays in
// use; on success the earlier ones are kept until stop().
bool Window::reattach() {
    if (m_address.empty()) return false;
    auto attached = std::make_unique<Session>(Session::Attach{m_address});
    if (!attached->ok()) return false;
    m_session = attached.get();
    m_attached.push_back(std::move(attached));
    return true;
}

void Window::act(const json& sources) { EXPECT_EQ(m_session->perform(sources), ""); }

void Window::click_at(double x, double y) {
    using namespace input;
    act(json::array({mouse({move_to(x, y), press(), pause(40), release()})}));
}

void Window::click(const std::string& selector) {
    // Dumping the selector as JSON quotes and escapes it for the script. The point is the box's
    // centre: left 100 and width 40 give x 120.
    const auto at = run("const r = document.querySelector(" + json(selector).dump() +
                        ").getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2};");
    // Without a match the script fails and the value is null; this returns from click() only, not
    // from the calling test.
    ASSERT_TRUE(at.is_object()) << selector;
    click_at(at["x"].get<double>(), at["y"].get<double>());
}

void Window::press_keys(const std::vector<std::string>& keys) {
    using namespace input;
    std::vector<json> steps;
    for (const auto& k : keys) {
        steps.push_back(key_down(k));
        steps.push_back(key_up(k));
    }
    act(json::array({keyboard(steps)}));
}

// Keys are held together and let go in reverse, so {A, B} gives A down, B down, B up, A up, and a
// modifier listed first covers the rest.
void Window::chord(const std::vector<std::string>& keys) {
    using namespace input;
    std::vector<json> steps;
    for (const auto& k : keys) steps.push_back(key_down(k));
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) steps.push_back(key_up(*k));
    act(json::array({keyboard(steps)}));
}

void Window::type(const std::string& text) {
    std::vector<std::string> keys;
    // One key per char, so the text must be ASCII; a multi-byte UTF-8 character would be split.
    for (const char c : text) keys.emplace_back(1, c);
    press_keys(keys);
}

}  // namespace window_test
