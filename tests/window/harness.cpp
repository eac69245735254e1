/*
 * Drives a real program window from tests: it starts a private X server, launches the program
 * under WebKitWebDriver, and talks to that driver over loopback HTTP. A Display must be running
 * before a Session that names it, since the session passes the display name on to the driver and
 * so to the program. Session calls go through one request method that turns transport and parse
 * failures into JSON shaped like a WebDriver error, so callers only inspect "value". Native file
 * dialogs lie outside the page and are answered with xdotool on the same display. Constructors
 * report failure through stored state instead of throwing, and destructors stop the processes they
 * started.
 */
#include "window/harness.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"

namespace window_test {

namespace {

using json = nlohmann::json;

// Asks the kernel for an unused loopback port by binding to port 0, which is what the zeroed
// address leaves in sin_port, and reading back the choice. The socket is closed before returning,
// because the driver started next has to bind that same port itself.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port comes back in network byte order, but it ends up as decimal text in a command line
    // and in URLs.
    return ntohs(addr.sin_port);
}

// libcurl may deliver one response in several pieces, so each is appended. Returning any number
// other than the bytes offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Returns nothing only when the transfer itself failed. An HTTP error status still yields its
// body, which is how WebDriver error objects reach the callers.
std::optional<std::string> http(const std::string& method, const std::string& url, const std::string& body, long timeout_s) {
    CURL* curl = curl_easy_init();
    std::string out;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Only POST carries the body; for GET and DELETE it is ignored. libcurl keeps the pointer
    // without copying, so body has to outlive the perform call below.
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    // The header list belongs to this function and may only be freed once the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    return out;
}

}  // namespace

// Polls about every 50 ms until the condition holds or the time is up. The condition is never
// interrupted, so a slow one can stretch the total wait beyond the given seconds.
bool eventually(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts, and a limit of 0 seconds still checks once.
    return done();
}

namespace {

platform::process::Output xdotool(const std::string& display, const std::vector<std::string>& args) {
    auto cmd = shell_env::command_with_path("xdotool");
    cmd.env["DISPLAY"] = display;
    cmd.args = args;
    cmd.out = platform::process::Stdio::Pipe;
    auto ran = platform::process::run(cmd, {.timeout = std::chrono::seconds(20)});
    // A run that could not be carried out becomes an empty Output, which shown_dialog then reads
    // as no window found.
    return ran.ok() ? ran.release_value() : platform::process::Output{};
}

// The shown window whose title contains `title` ("" when none).
std::string shown_dialog(const std::string& display, const std::string& title, bool wait) {
    std::vector<std::string> args = {"search", "--onlyvisible", "--name", title};
    // The flag has to follow the subcommand, giving "search --sync --onlyvisible --name title".
    // With it xdotool blocks until a match appears, bounded by the 20 second limit above.
    if (wait) args.insert(args.begin() + 1, "--sync");
    const auto out = xdotool(display, args).out;
    // xdotool prints one window id per line and the first is taken. Without a newline, find gives
    // npos and substr keeps the whole text.
    return state::trim(out.substr(0, out.find('\n')));
}

}  // namespace

// Sends the steps to the dialog and repeats the whole sequence until the window is gone or the
// attempts run out. Each step is one xdotool command line and must not be empty, since its first
// word is inspected.
bool answer_file_dialog_with(const std::string& display, const std::string& title,
                             const std::vector<std::vector<std::string>>& steps, int attempts) {
    const std::string window = shown_dialog(display, title, true);
    if (window.empty()) return false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The dialog settles its focus just after it shows; keys sent before that go astray.
        (void)xdotool(display, {"windowfocus", "--sync", window});
        (void)xdotool(display, {"sleep", "0.5"});
        for (auto step : steps) {
            // The loop copies each step, so this insertion does not pile up over attempts. {"key",
            // "Return"} becomes {"key", "--window", id, "Return"}, while sleep takes no window and
            // stays as it is.
            if (step.front() != "sleep") step.insert(step.begin() + 1, {"--window", window});
            (void)xdotool(display, step);
        }
        // Closed means that the first visible match is no longer this window id, so a second
        // dialog with the same title does not hide the success of the first.
        if (eventually([&] { return shown_dialog(display, title, false) != window; }, 3)) return true;
    }
    return false;
}

// Typing "/" makes the GTK file chooser open its path entry, and the pause gives it time to
// appear. Ctrl+A then selects what is there, so the typed path replaces it instead of being
// appended.
std::vector<std::vector<std::string>> typed_path(const fs::path& path) {
    return {{"type", "/"}, {"sleep", "0.4"}, {"key", "ctrl+a"}, {"type", "--delay", "40", path.string()}, {"key", "Return"}};
}

bool answer_file_dialog(const Display& display, const std::string& title, const std::optional<fs::path>& path) {
    // No path means cancelling: a single Escape, with no repeat.
    if (!path) return answer_file_dialog_with(display.name(), title, {{"key", "Escape"}}, 1);
    // A folder chooser may first step into the folder, so it gets the path again.
    return answer_file_dialog_with(display.name(), title, typed_path(*path), 3);
}

namespace {

// The dummy driver's screen: room for the monitors side by side, each
// 1280 x 800.
std::string dummy_config(int monitors) {
    // The virtual width is what limits how far outputs can be placed side by side: for 2 monitors
    // the line reads "Virtual 2560 800".
    return "Section \"Device\"\n  Identifier \"d\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"m\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
           "  Modeline \"1280x800\" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync\nEndSection\n"
           "Section \"Screen\"\n  Identifier \"s\"\n  Device \"d\"\n  Monitor \"m\"\n  DefaultDepth 24\n"
           "  SubSection \"Display\"\n    Depth 24\n    Virtual " + std::to_string(1280 * monitors) +
           " 800\n    Modes \"1280x800\"\n  EndSubSection\nEndSection\n";
}

// True only if xrandr both ran and exited successfully; the constructor below stops at the first
// failure.
bool run_xrandr(const std::string& display, const std::vector<std::string>& args) {
    auto cmd = shell_env::command_with_path("xrandr");
    cmd.args = args;
    cmd.env["DISPLAY"] = display;
    const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(20)});
    return out.ok() && out.value().success();
}

}  // namespace

// Each early return leaves the object without m_ok being set, and the destructor still cleans up
// whatever was stored by then.
Display::Display(int monitors) {
    // The server picks a free display number itself and writes it once it
    // is ready, so parallel tests never share (or kill) each other's server.
    platform::process::Command cmd;
    // One monitor needs only Xvfb with its single 1600x1000 screen. More than one takes Xorg with
    // the dummy driver, whose outputs xrandr can switch on one by one.
    if (monitors <= 1) {
        cmd = shell_env::command_with_path("Xvfb");
        cmd.args = {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    } else {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // string literal.
        char dir_template[] = "/tmp/kestrova-xorg-XXXXXX";
        if (!::mkdtemp(dir_template)) return;
        // Stored before anything is written inside, so the destructor removes the directory even
        // when a later step fails.
        m_config_dir = dir_template;
        fs::create_directories(m_config_dir / "conf.d");
        if (!state::write_file_atomic(m_config_dir / "xorg.conf", dummy_config(monitors)).ok()) return;
        cmd = shell_env::command_with_path("Xorg");
        // Without -noreset the server would reset when its last client leaves, and every xrandr
        // call below is such a short-lived client, so the layout could be lost between calls.
        cmd.args = {"-displayfd", "1", "-noreset", "-novtswitch", "-nolisten", "tcp", "-config", (m_config_dir / "xorg.conf").string(),
                    "-configdir", (m_config_dir / "conf.d").string(), "-logfile", (m_config_dir / "Xorg.log").string()};
    }
    // "-displayfd 1" makes the server write its display number to standard output, so that has to
    // be a pipe for the read below.
    cmd.out = platform::process::Stdio::Pipe;
    cmd.err = platform::process::Stdio::Null;
    auto child = platform::process::spawn(cmd);
    if (!child) return;
    m_child = child.release_value();
    const std::string number = state::trim(test_support::read_first_line(m_child.stdout_fd(), std::chrono::seconds(20)));
    // Nothing within 20 seconds, or text that is not purely digits, means there is no usable
    // display; "99" would become ":99".
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return;
    m_name = ":" + number;
    // The dummy driver's further outputs start switched off.
    for (int i = 1; i < monitors; ++i) {
        // DUMMY0 is already on, so counting starts at 1 and each output is anchored to the one
        // before it. With 3 monitors, DUMMY1 goes right of DUMMY0 and then DUMMY2 right of DUMMY1.
        const auto output = "DUMMY" + std::to_string(i);
        if (!run_xrandr(m_name, {"--addmode", output, "1280x800"}) ||
            !run_xrandr(m_name, {"--output", output, "--mode", "1280x800", "--right-of", "DUMMY" + std::to_string(i - 1)}))
            return;
    }
    // The switched-on outputs read as connected only after a full probe;
    // GDK itself reads the cached state.
    if (monitors > 1 && !run_xrandr(m_name, {"--query"})) return;
    m_ok = true;
}

// The server is stopped and reaped before its directory is deleted, because Xorg keeps its log
// file there.
Display::~Display() {
    if (m_child.pid() > 0) {
        m_child.kill_group();
        m_child.wait();
    }
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!m_config_dir.empty()) fs::remove_all(m_config_dir, ec);
}

Session::Session(const Display& display, const fs::path& data_dir, const fs::path& home,
                 const std::map<std::string, std::string>& env) {
    m_port = free_port();
    auto cmd = shell_env::command_with_path("WebKitWebDriver");
    cmd.args = {"--port=" + std::to_string(m_port)};
    cmd.env["DISPLAY"] = display.name();
    cmd.env["VLX_AUTOMATION"] = "1";
    cmd.env["HOME"] = home.string();
    // The XDG variables take precedence over HOME where they are set, so they are pointed into the
    // test's home as well.
    cmd.env["XDG_DATA_HOME"] = (home / ".local/share").string();
    cmd.env["XDG_CACHE_HOME"] = (home / ".cache").string();
    // The page checks for updates by itself; keep that check on loopback.
    cmd.env["VLX_UPDATE_MANIFEST_URL"] = kNoUpdateServer;
    // Applied last, so a caller's entry overrides any of the values set above.
    for (const auto& [k, v] : env) cmd.env[k] = v;
    start(cmd, {{"capabilities",
                 {{"alwaysMatch",
                   {{"webkitgtk:browserOptions", {{"binary", KESTROVA_EXE}, {"args", {"--data-dir", data_dir.string()}}}}}}}}});
}

// Shared by both constructors, which must have set m_port first. It spawns the driver, waits until
// it answers, opens a session and waits for the page; the first step that fails stores its reason
// in m_error.
void Session::start(platform::process::Command cmd, const json& capabilities) {
    cmd.out = platform::process::Stdio::Null;
    cmd.err = platform::process::Stdio::Inherit;
    auto child = platform::process::spawn(cmd);
    if (!child) {
        m_error = "cannot start WebKitWebDriver: " + child.message();
        return;
    }
    m_driver = child.release_value();
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    // Any reply counts as ready, whatever it says. Each try is limited to 2 seconds and the whole
    // wait to about 20.
    if (!eventually([&] { return http("GET", base + "/status", "", 2).has_value(); }, 20)) {
        m_error = "WebKitWebDriver did not answer";
        return;
    }
    const auto answer = request("POST", "/session", capabilities);
    if (answer.contains("value") && answer["value"].is_object() && answer["value"].contains("sessionId"))
        m_id = answer["value"]["sessionId"].get<std::string>();
    else
        m_error = "no session: " + answer.dump();
    // Without a session id there is no page to ask, and the error stored above stays in place.
    if (!m_id.empty()) wait_for_page();
}

void Session::wait_for_page() {
    // Scripts sent while the first page is still loading fail with WebDriver
    // errors; wait until the window shows a loaded page of ours.
    const json ready = {{"script", "return location.protocol === 'kestrova:' && document.readyState === 'complete' && "
                                   "typeof window.__HOST__ === 'object';"},
                        {"args", json::array()}};
    // A WebDriver error puts an object in "value", which does not equal true, so it simply leads
    // to another try. After a timeout m_id remains set, so the destructor still ends the session.
    if (!eventually([&] { return request("POST", "/session/" + m_id + "/execute/sync", ready).value("value", json()) == true; },
                    30))
        m_error = "the page never finished loading";
}

// Points the driver at an already running program through its target address, so the capabilities
// name no binary to launch.
Session::Session(const Attach& attach) {
    m_port = free_port();
    auto cmd = shell_env::command_with_path("WebKitWebDriver");
    cmd.args = {"--port=" + std::to_string(m_port), "--target=" + attach.address};
    start(cmd, {{"capabilities", json::object()}});
}

// Finds the program as a direct child of the driver process; 0 means the driver or the program is
// not running.
int Session::program_pid() const {
    if (m_driver.pid() <= 0) return 0;
    const auto programs = children_of(m_driver.pid(), "kestrova");
    return programs.empty() ? 0 : programs.front();
}

// Reads the address from the environment the program was started with, as Linux exposes it under
// /proc. Returns "" when there is no program or no such variable.
std::string Session::automation_address() const {
    const int pid = program_pid();
    if (pid <= 0) return "";
    const std::string environ = test_support::read_file("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = std::string("WEBKIT_INSPECTOR_SERVER=");
    // Entries are separated by NUL bytes. For "A=1", NUL, "B=2", NUL the position goes 0, 4, 8 and
    // the loop ends; a last entry without a NUL is still examined before the break.
    for (std::size_t at = 0; at < environ.size();) {
        const auto end = environ.find('\0', at);
        const auto entry = environ.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.rfind(key, 0) == 0) return entry.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// The session is ended over HTTP first, while the driver is still there to answer; then its
// process group is killed and the driver reaped.
Session::~Session() {
    if (!m_id.empty()) (void)request("DELETE", "/session/" + m_id, json::object());
    if (m_driver.pid() > 0) {
        m_driver.kill_group();
        m_driver.wait();
    }
}

json Session::request(const std::string& method, const std::string& path, const json& body) {
    const auto text = http(method, "http://127.0.0.1:" + std::to_string(m_port) + path, body.dump(), 60);
    if (!text) return json{{"value", {{"error", "no answer from WebKitWebDriver"}}}};
    // Parsing without exceptions marks bad input as discarded, and the raw text then becomes the
    // error value.
    auto parsed = json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? json{{"value", {{"error", *text}}}} : parsed;
}

// Runs the text as the body of an async function, so it may use await and return. "return 1 + 1;"
// gives {"ok": 2} and a thrown Error("x") gives {"error": "x"}. An undefined result becomes null,
// because JSON would drop the "ok" key otherwise.
json Session::run(const std::string& body) {
    // The last argument of an async script is the callback WebDriver waits for.
    const std::string script = "const done = arguments[arguments.length - 1];\n"
                               "(async () => {\n" + body + "\n})().then((v) => done({ok: v === undefined ? null : v}),"
                               " (e) => done({error: String(e && e.message !== undefined ? e.message : e)}));";
    const auto answer = request("POST", "/session/" + m_id + "/execute/async", {{"script", script}, {"args", json::array()}});
    const auto value = answer.value("value", json());
    // A WebDriver error also carries "error", but with a "message" beside it.
    const bool page_error = value.is_object() && value.contains("error") && value["error"].is_string() &&
                            !value.contains("message");
    if (value.is_object() && (value.contains("ok") || page_error)) return value;
    return json{{"error", "webdriver: " + answer.dump()}};
}

// Returns the address the window ends up on, not the one asked for, so a caller can tell whether
// the load was refused. The results of the three posts are ignored because a failed load is an
// expected outcome.
std::string Session::navigate(const std::string& url) {
    // A refused load never finishes, so WebDriver gives up after a short bound.
    (void)request("POST", "/session/" + m_id + "/timeouts", {{"pageLoad", 3000}});
    (void)request("POST", "/session/" + m_id + "/url", {{"url", url}});
    (void)request("POST", "/session/" + m_id + "/timeouts", {{"pageLoad", 300000}});
    const auto answer = request("GET", "/session/" + m_id + "/url", json::object());
    return answer.value("value", json()).is_string() ? answer["value"].get<std::string>() : answer.dump();
}

bool Session::screenshot(const fs::path& path) {
    const auto answer = request("GET", "/session/" + m_id + "/screenshot", json::object());
    // On success the value is base64 text; an error is an object and fails this check.
    if (!answer.value("value", json()).is_string()) return false;
    const auto png = state::base64_decode(answer["value"].get<std::string>());
    if (!png) return false;
    return state::write_file_atomic(path, *png).ok();
}

// An error reply is not an array, so it gives an empty list.
std::vector<std::string> Session::window_handles() {
    std::vector<std::string> out;
    const auto answer = request("GET", "/session/" + m_id + "/window/handles", json::object());
    const auto value = answer.value("value", json());
    if (value.is_array())
        for (const auto& h : value)
            if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

std::string Session::current_window() {
    const auto answer = request("GET", "/session/" + m_id + "/window", json::object());
    return answer.value("value", json()).is_string() ? answer["value"].get<std::string>() : "";
}

// WebDriver answers a successful switch with a null value. The key must be present too, so an
// unrelated reply does not pass as success.
bool Session::switch_to_window(const std::string& handle) {
    const auto answer = request("POST", "/session/" + m_id + "/window", {{"handle", handle}});
    return answer.contains("value") && answer["value"].is_null();
}

// Success is recognised by the list of remaining window handles, which is empty after the last
// window closes.
bool Session::close_window() {
    const auto answer = request("DELETE", "/session/" + m_id + "/window", json::object());
    return answer.contains("value") && answer["value"].is_array();
}

bool Session::set_window_size(int width, int height) {
    const auto answer = request("POST", "/session/" + m_id + "/window/rect", {{"width", width}, {"height", height}});
    return answer.contains("value") && answer["value"].is_object() && answer["value"].contains("width");
}

// Takes an array of input sources, such as the one input::holding builds. Returns "" on success
// and otherwise the whole reply as text for the test's failure message.
std::string Session::perform(const json& sources) {
    const auto answer = request("POST", "/session/" + m_id + "/actions", {{"actions", sources}});
    return answer.contains("value") && answer["value"].is_null() ? "" : answer.dump();
}

// Lets go of keys and buttons that earlier perform calls left pressed, since the driver keeps
// input state between calls.
void Session::release_input() { (void)request("DELETE", "/session/" + m_id + "/actions", json::object()); }

// Scans /proc for processes with the given parent. The name is matched as a prefix, so "kestrova"
// also finds "kestrova-x".
std::vector<int> children_of(int parent, const std::string& name) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = test_support::read_file(entry.path() / "stat");
        const auto open = stat.find('(');
        // The process name stands in brackets and may itself contain brackets or spaces, so it
        // runs from the first "(" to the last ")". In "42 (a (b) c) S 7" the name is "a (b) c".
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (stat.compare(open + 1, name.size(), name) != 0) continue;
        int ppid = 0;
        // Skipping the bracket and the space after it leaves "S 7": the state letter is read and
        // dropped, and 7 is the parent.
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent) out.push_back(std::stoi(pid));
    }
    return out;
}

namespace input {

// The fixed source id lets a later perform call carry on with the same pointer, for example with a
// button still held.
json mouse(const std::vector<json>& steps) {
    return {{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}};
}

json keyboard(const std::vector<json>& steps) { return {{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}; }

// The casts cut toward zero, so 10.9 becomes 10.
json move_to(double x, double y, int ms) {
    // WebDriver takes whole pixels.
    return {{"type", "pointerMove"}, {"origin", "viewport"}, {"x", static_cast<int>(x)}, {"y", static_cast<int>(y)}, {"duration", ms}};
}

json press(int button) { return {{"type", "pointerDown"}, {"button", button}}; }
json release(int button) { return {{"type", "pointerUp"}, {"button", button}}; }
json pause(int ms) { return {{"type", "pause"}, {"duration", ms}}; }
json key_down(const std::string& key) { return {{"type", "keyDown"}, {"value", key}}; }
json key_up(const std::string& key) { return {{"type", "keyUp"}, {"value", key}}; }

// Interpolates evenly and ends exactly on the target: from x 0 to 100 in 4 moves gives 25, 50, 75,
// 100. With 0 moves it presses and releases at the start point.
std::vector<json> drag(double x0, double y0, double x1, double y1, int moves) {
    std::vector<json> steps = {move_to(x0, y0), press()};
    for (int i = 1; i <= moves; ++i) steps.push_back(move_to(x0 + (x1 - x0) * i / moves, y0 + (y1 - y0) * i / moves, 20));
    steps.push_back(release());
    return steps;
}

json holding(const std::string& key, const std::vector<json>& steps) {
    // Sources step together, one action each per tick: the key goes down
    // in a tick of its own and comes up after the last mouse step.
    std::vector<json> keys = {key_down(key)};
    // Keeps the mouse idle during the tick in which the key goes down. For two steps the keys run
    // down, pause, pause, up while the mouse runs pause, first, second.
    std::vector<json> mouse_steps = {pause(0)};
    for (const auto& step : steps) {
        keys.push_back(pause(0));
        mouse_steps.push_back(step);
    }
    keys.push_back(key_up(key));
    return json::array({keyboard(keys), mouse(mouse_steps)});
}

}  // namespace input

}  // namespace window_test
