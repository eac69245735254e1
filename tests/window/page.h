#pragma once
// The base of the window tests: the helpers every page script starts with,
// and one program in one window on throw-away home and data folders, with
// its scripts, screenshots and real input.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "window/harness.h"

namespace window_test {

/// The page script's first lines:
///   sleep(ms)          a pause, for what has no condition to wait on;
///   $(id)              document.getElementById;
///   until(fn, ms)      polls fn every 50 ms for up to ms (20 s) and answers
///                      whether it held; a throw while polling (an element
///                      not there yet) counts as not yet, one at the end
///                      fails the script;
///   frame()            two animation frames: what was changed is drawn;
///   settled(ms)        until no transition or finite animation runs (up
///                      to ms, 3 s), then a frame;
///   idle(ms)           until every call the page made to the back end is
///                      answered (up to ms, 10 s), then a frame: what a click
///                      asked for has come back and is drawn;
///   calls(name)        how many calls of a command (or of a tool, through
///                      dispatch_tool) the page has made since the prelude
///                      first ran in it;
///   untilAsync(fn, ms) until, for a condition that has to await (a tool's
///                      answer).
extern const char* const kPagePrelude;

/// The value a page script answered; an error of the page (or of WebDriver)
/// fails the test, with `context` after it, and answers null.
nlohmann::json value_of(const nlohmann::json& answer, const std::string& context = "");

/// `body` run in `session` after the prelude and `helpers`.
nlohmann::json run_page(Session& session, const std::string& helpers, const std::string& body);

/// Saves a screenshot of `session`'s window as `file` (a name ending in
/// .png) beside the program once the page has settled, and names it in the
/// test's output; false when none was taken.
bool save_shot(Session& session, const std::string& file);

/// One program in one window. The data folder is seeded before start().
class Window {
public:
    /// `helpers` follow the prelude in every script; screenshots are named
    /// "<shot_prefix>-<name>.png". With `monitors` of 2 or more the X server
    /// has that many monitors (see Display).
    explicit Window(std::string helpers = "", std::string shot_prefix = "window", int monitors = 1);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Starts WebKitWebDriver, the program and a session on them; `env` is
    /// added to the program's environment.
    void start(const std::map<std::string, std::string>& env = {});
    /// Ends the sessions and with them the program (a fixture whose own
    /// folders the program uses ends it before they go).
    void stop();
    bool ok() const;
    /// Why there is no usable window.
    std::string error() const;

    const fs::path& home() const { return m_home.path(); }
    const fs::path& data() const { return m_data.path(); }
    const Display& display() const { return m_display; }
    Session& session() { return *m_session; }

    /// The program the first session's driver started (0 when none).
    int program_pid() const { return m_first ? m_first->program_pid() : 0; }
    /// Where that program serves automation ("" when unknown).
    const std::string& automation_address() const { return m_address; }

    /// The whole script of `body`: the prelude, the helpers, then `body`.
    std::string script(const std::string& body) const;
    /// `body` after the prelude and the helpers; answers its value.
    nlohmann::json run(const std::string& body);
    /// A whole script as given (it brings its own prelude, if any).
    nlohmann::json run_script(const std::string& script);
    /// A screenshot "<shot_prefix>-<name>.png" once the page has settled.
    void shot(const std::string& name);
    /// Loads the page again, as a restart of the window would.
    void reload();
    /// WebDriver ends a session whose page crashed: a new session attaches
    /// to the program, which hands it the same window, and later scripts go
    /// there. False when none could attach.
    bool reattach();

    /// Real input: WebDriver actions, as a mouse and keyboard give them.
    void act(const nlohmann::json& sources);
    /// A left click at a point of the viewport.
    void click_at(double x, double y);
    /// A left click in the middle of the element `selector` names.
    void click(const std::string& selector);
    /// Each of `keys` (characters or WebDriver keys) goes down and up in turn.
    void press_keys(const std::vector<std::string>& keys);
    /// `keys` held down together, then let go in reverse order.
    void chord(const std::vector<std::string>& keys);
    /// ASCII text typed one key after another.
    void type(const std::string& text);

private:
    std::string m_helpers;
    std::string m_shot_prefix;
    test_support::TempDir m_home, m_data;
    Display m_display;
    // The first session's driver started the program and ends it last.
    std::unique_ptr<Session> m_first;
    std::vector<std::unique_ptr<Session>> m_attached;
    Session* m_session = nullptr;
    std::string m_address;
};

}  // namespace window_test
