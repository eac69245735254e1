#pragma once
// Drives the real program in a window: a private Xvfb display, a
// WebKitWebDriver process and one WebDriver session on it.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace window_test {

namespace fs = std::filesystem;

/// An update manifest address on loopback where nothing answers, so the
/// page's own update check never leaves the machine.
inline constexpr const char* kNoUpdateServer = "http://127.0.0.1:9/manifest.json";

/// An X server of our own on a free display number.
class Display {
public:
    /// One Xvfb screen of 1600 x 1000; with `monitors` of 2 or more, an X
    /// server on the dummy video driver with that many 1280 x 800 monitors
    /// side by side (Xvfb has one output only, so GDK would see one).
    explicit Display(int monitors = 1);
    ~Display();
    const std::string& name() const { return m_name; }  // ":N"
    bool ok() const { return m_ok; }

private:
    std::string m_name;
    platform::process::Child m_child;
    fs::path m_config_dir;
    bool m_ok = false;
};

/// One WebKitWebDriver with one session on the program.
class Session {
public:
    /// `env` is added to the driver's environment (and so the program's).
    Session(const Display& display, const fs::path& data_dir, const fs::path& home,
            const std::map<std::string, std::string>& env = {});
    /// Where a program already runs (one an earlier session started), by the
    /// address it serves automation on.
    struct Attach {
        std::string address;
    };
    /// A session on that program: WebDriver hands it the program's window.
    explicit Session(const Attach& attach);
    ~Session();

    /// The program this session's driver started (0 when none is running).
    int program_pid() const;
    /// The address the program serves automation on ("" when unknown), for
    /// a later session to attach to once this one has ended (WebDriver ends
    /// a session whose page crashed).
    std::string automation_address() const;

    bool ok() const { return !m_id.empty() && m_error.empty(); }
    const std::string& error() const { return m_error; }

    /// Runs `body` as the body of an async function in the page and answers
    /// {"ok": value} or {"error": text}.
    nlohmann::json run(const std::string& body);
    /// Asks WebDriver to load `url` in the window; answers the address the
    /// window shows afterwards.
    std::string navigate(const std::string& url);
    /// A PNG of the window, saved at `path`; false when none was taken.
    bool screenshot(const fs::path& path);
    /// The handles of the program's windows that WebDriver sees.
    std::vector<std::string> window_handles();
    /// The handle of the window that scripts and screenshots go to now.
    std::string current_window();
    /// Sends later scripts and screenshots to that window.
    bool switch_to_window(const std::string& handle);
    /// Closes the current window as its close button would.
    bool close_window();
    /// Sets the outer size of the current window; false when WebDriver refused.
    bool set_window_size(int width, int height);
    /// Performs WebDriver input actions (`sources` is the "actions" array:
    /// pointer and key sources, their steps run tick by tick as the input of a
    /// real mouse and keyboard). What they leave pressed stays pressed for
    /// the next call, until release_input. Answers "" or WebDriver's error.
    std::string perform(const nlohmann::json& sources);
    /// Lets go of every key and button that actions left pressed.
    void release_input();

private:
    nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body);
    /// Starts the driver with `cmd` and opens a session with `capabilities`.
    void start(platform::process::Command cmd, const nlohmann::json& capabilities);
    /// Waits until the window shows a loaded page of ours; sets the error otherwise.
    void wait_for_page();

    int m_port = 0;
    std::string m_id;
    std::string m_error;
    platform::process::Child m_driver;
};

/// Steps of WebDriver input actions, for Session::perform. Points are CSS
/// pixels of the window's viewport, as getBoundingClientRect gives them.
namespace input {
/// The mouse, going through `steps`.
nlohmann::json mouse(const std::vector<nlohmann::json>& steps);
/// The keyboard, going through `steps`.
nlohmann::json keyboard(const std::vector<nlohmann::json>& steps);
/// The pointer moves to (x, y) over `ms` milliseconds (in several events
/// when `ms` is more than 0).
nlohmann::json move_to(double x, double y, int ms = 0);
/// A mouse button goes down / comes up (0 is the left one).
nlohmann::json press(int button = 0);
nlohmann::json release(int button = 0);
/// A tick in which this source does nothing (give the argument: a bare
/// pause() would also name the POSIX call).
nlohmann::json pause(int ms = 0);
/// A key goes down / comes up: a character, or one of the keys below.
nlohmann::json key_down(const std::string& key);
nlohmann::json key_up(const std::string& key);
inline constexpr const char* kControl = "\uE009";
inline constexpr const char* kShift = "\uE008";
/// The steps of a left-button drag from (x0, y0) to (x1, y1) in `moves` moves.
std::vector<nlohmann::json> drag(double x0, double y0, double x1, double y1, int moves = 8);
/// The sources for `steps` of the mouse while `key` is held down.
nlohmann::json holding(const std::string& key, const std::vector<nlohmann::json>& steps);
}  // namespace input

/// The processes whose parent is `parent` and whose name (as /proc gives it,
/// cut at 15 characters) starts with `name`; any name when it is empty.
std::vector<int> children_of(int parent, const std::string& name = "");

/// Polls `done` until it holds or about `seconds` pass.
bool eventually(const std::function<bool()>& done, int seconds);

/// The keys that type `path` into a file chooser's location field and
/// confirm it. The chooser opens that field on a "/" typed anywhere in it
/// and drops the keys that come while it does, so one "/" goes first on
/// its own; the field's text is then replaced whole.
std::vector<std::vector<std::string>> typed_path(const fs::path& path);

/// Answers the native file or folder dialog whose title contains `title`
/// on `display`, as a user at the keyboard would: the path is typed into its
/// location field and confirmed; without a path the dialog is dismissed.
/// False when no such dialog showed within about 20 s.
bool answer_file_dialog(const Display& display, const std::string& title, const std::optional<fs::path>& path);

/// Sends `steps` (xdotool commands, each but "sleep" given the dialog's window) to the
/// native dialog whose title contains `title` on the X display `display`;
/// a dialog still open afterwards gets them again, up to `attempts` times.
/// True once the dialog has closed.
bool answer_file_dialog_with(const std::string& display, const std::string& title,
                             const std::vector<std::vector<std::string>>& steps, int attempts = 1);

}  // namespace window_test
