/*
 * Answers the page's commands: invoke_handler looks the name up in a fixed table and calls the
 * handler with the shared state and the call. A handler that finds an argument of the wrong type
 * rejects it in one common wording; otherwise the work goes on to the state, shell or web-view
 * layer. The presenter commands find the audience window by its label, so no handle is kept
 * between calls. on_window_event uses the same label to announce that window's end and to close it
 * along with "main".
 */
#include <sys/stat.h>

#include <functional>
#include <string_view>
#include <unordered_map>

#include "files/files.h"
#include "desktop/desktop.h"
#include "live_ui/live_ui.h"
#include "dispatch/dispatch.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace desktop {

namespace {

using json = nlohmann::json;
using platform::webview::IpcAnswer;
using platform::webview::IpcCall;

constexpr std::string_view kPdfNotFound = "PDF not found";

// Gives, for example, "invalid args `path` for command `stat_pdf_meta`: expected a text". The
// recovery commands build the same wording in a helper of their own, so keep the two alike.
IpcAnswer argument_error(std::string_view command, std::string_view key, std::string_view expected) {
    return IpcAnswer::reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                             "`: expected " + std::string(expected));
}

/// The regular file a "path" argument names, following links.
std::optional<fs::path> existing_file(const json& path_arg) {
    const auto path = state::resolve_path_arg(path_arg);
    if (!path) return std::nullopt;
    // With an error code the check does not throw; a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    return path;
}

IpcAnswer dispatch_tool(const state::AppStatePtr& app, const IpcCall& call) {
    // A missing key yields null, so it fails the type test just as a wrong value does. If the
    // arguments are not an object at all, value() throws, and invoke_handler turns that into a
    // rejection.
    const auto name = call.args.value("name", json());
    if (!name.is_string()) return argument_error(call.command, "name", "a text");
    json args = call.args.value("arguments", json());
    if (args.is_null()) args = json::object();
    // Restarting belongs to the web-view layer, so this tool name is caught before the general
    // dispatcher sees it.
    if (name.get<std::string>() == "restart_app") {
        const auto st = platform::webview::restart();
        return IpcAnswer::reject(st.message());  // only when the restart failed
    }
    // Byte answers (read_pdf_chunk) stay blobs: the window's reply writer
    // encodes them in place.
    return IpcAnswer::of_json(dispatch_tool_call_with_blobs(app, name.get<std::string>(), args));
}

IpcAnswer stat_pdf_meta(const IpcCall& call) {
    const auto arg = call.args.value("path", json());
    if (!arg.is_string()) return argument_error(call.command, "path", "a text");
    const auto path = existing_file(arg);
    struct stat st {};
    // The file can vanish between the two checks, so stat is tested too; both failures give the
    // same answer.
    if (!path || ::stat(path->c_str(), &st) != 0) return IpcAnswer::reject(std::string(kPdfNotFound));
    const std::string name = path->filename().native();
    // Seconds with a fraction: 12 s and 500000000 ns give 12.5. Times before 1970 are reported as
    // 0.
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (st.st_mtim.tv_sec < 0) mtime = 0;
    // File names on Linux are plain bytes, while JSON text has to be UTF-8, so a name that is not
    // valid UTF-8 is replaced by a fixed one.
    return IpcAnswer::of_json({{"name", state::is_valid_utf8(name) ? name : "document.pdf"},
                               {"size", static_cast<std::uint64_t>(st.st_size)},
                               {"mtime", mtime}});
}

IpcAnswer read_pdf_bytes(const state::AppStatePtr& app, const IpcCall& call) {
    const auto arg = call.args.value("path", json());
    if (!arg.is_string()) return argument_error(call.command, "path", "a text");
    const auto path = existing_file(arg);
    if (!path) return IpcAnswer::reject(std::string(kPdfNotFound));
    auto bytes = state::read_file(*path);
    if (!bytes.ok()) return IpcAnswer::reject(bytes.message());
    // Recorded only after the read succeeded, so a file that could not be read is not noted as
    // opened.
    state::record_opened_pdf(*app, *path);
    return IpcAnswer::of_bytes(bytes.release_value());
}

IpcAnswer open_external_url(const IpcCall& call) {
    const auto arg = call.args.value("url", json());
    if (!arg.is_string()) return argument_error(call.command, "url", "a text");
    // The trimmed text is both what is tested and what is opened, so the check applies to exactly
    // the address passed on.
    const auto url = state::trim(arg.get<std::string>());
    if (!is_supported_external_url(url)) return IpcAnswer::reject("Unsupported URL scheme");
    if (const auto st = shell_env::open_url(url); !st) return IpcAnswer::reject(st.message());
    return IpcAnswer::of_json(nullptr);
}

// Declared early because the command table needs them; the definitions follow in the second
// unnamed namespace, which is the same one within a source file.
IpcAnswer open_presenter_audience_window(const IpcCall& call);
IpcAnswer close_presenter_audience_window();
IpcAnswer set_presenter_capture_protection(const IpcCall& call);

}  // namespace

bool is_supported_external_url(const std::string& trimmed) {
    // Mail addresses in papers open the mail program; nothing else leaves.
    return trimmed.starts_with("https://") || trimmed.starts_with("http://") ||
           (trimmed.starts_with("mailto:") && trimmed.size() > 7);
}

IpcAnswer invoke_handler(const state::AppStatePtr& app, const IpcCall& call) {
    using Handler = std::function<IpcAnswer(const state::AppStatePtr&, const IpcCall&)>;
    // Built on the first call and kept; its keys view string literals. Functions that already have
    // the common signature are entered directly, while the lambdas drop unused arguments or
    // dereference the state. A new command needs an entry here.
    static const std::unordered_map<std::string_view, Handler> kCommands = {
        {"dispatch_tool", dispatch_tool},
        {"get_initial_payload", [](const auto& a, const auto& c) { return initial_payload(*a, c); }},
        {"keep_view_session", [](const auto&, const auto& c) { return keep_view_session(c); }},
        {"write_recovery_copy", [](const auto& a, const auto& c) { return write_recovery_copy(*a, c); }},
        {"read_recovery_copy", [](const auto& a, const auto& c) { return read_recovery_copy(*a, c); }},
        {"drop_recovery_copy", [](const auto& a, const auto& c) { return drop_recovery_copy(*a, c); }},
        {"stat_pdf_meta", [](const auto&, const auto& c) { return stat_pdf_meta(c); }},
        {"read_pdf_bytes", read_pdf_bytes},
        {"open_external_url", [](const auto&, const auto& c) { return open_external_url(c); }},
        {"read_live_ui_bundle", [](const auto&, const auto&) { return IpcAnswer::of_json(live_ui::read_live_ui_bundle()); }},
        {"open_presenter_audience_window", [](const auto&, const auto& c) { return open_presenter_audience_window(c); }},
        {"close_presenter_audience_window", [](const auto&, const auto&) { return close_presenter_audience_window(); }},
        {"set_presenter_capture_protection", [](const auto&, const auto& c) { return set_presenter_capture_protection(c); }},
    };
    const auto it = kCommands.find(call.command);
    if (it == kCommands.end()) return IpcAnswer::no_such_command();
    // Keeps a standard exception, such as a JSON type error from an unexpected argument, from
    // leaving the handler: the page gets a rejection instead.
    try {
        return it->second(app, call);
    } catch (const std::exception& e) {
        return IpcAnswer::reject(std::string("Internal error: ") + e.what());
    }
}

namespace {

namespace webview = platform::webview;

IpcAnswer open_presenter_audience_window(const IpcCall& call) {
    const auto title = call.args.value("title", json());
    if (!title.is_null() && !title.is_string()) return argument_error(call.command, "title", "a text or null");
    const std::string label(kAudienceLabel);
    // Opening twice is harmless: the existing window is brought forward where it stands, keeping
    // its title and place. "external" is false here whichever monitor it is on.
    if (webview::has_window(label)) {
        (void)webview::unminimize(label);
        (void)webview::show(label);
        (void)webview::focus(label);
        return IpcAnswer::of_json({{"created", false}, {"external", false}});
    }
    webview::WindowAttributes a;
    a.label = label;
    a.url = "present-audience.html";
    a.title = audience_title(title);
    a.width = 1280;
    a.height = 720;
    a.min_width = 320;
    a.min_height = 180;
    if (const auto st = webview::create_window(a); !st) return IpcAnswer::reject(st.message());

    bool external = false;
    const bool have_main = webview::has_window("main");
    if (have_main) {
        const auto current = webview::current_monitor("main");
        const auto all = webview::monitors();
        // Takes a second monitor and a known current one. With "main" at (0, 0) and another
        // monitor starting at (1920, 0), the window goes to (1960, 40), inside the other monitor.
        if (current && all.size() >= 2) {
            if (const auto target = other_monitor(*current, all)) {
                (void)webview::set_position(label, saturate_position(target->x + 40.0), saturate_position(target->y + 40.0));
                external = true;
            }
        }
    }
    if (!external) (void)webview::center(label);
    (void)webview::show(label);
    // Follows the move, so that the window is already on the other monitor when it fills the
    // screen.
    if (external) (void)webview::set_fullscreen(label, true);
    // Gives the keyboard focus to "main" rather than to the window just shown.
    if (have_main) (void)webview::focus("main");
    return IpcAnswer::of_json({{"created", true}, {"external", external}});
}

// Answers null whether or not the window exists, so repeated calls do no harm. The pages learn of
// its end from on_window_event, not from this answer.
IpcAnswer close_presenter_audience_window() {
    const std::string label(kAudienceLabel);
    if (webview::has_window(label)) (void)webview::close(label);
    return IpcAnswer::of_json(nullptr);
}

// Acts on "main", not on the audience window. Without "main" there is nothing to change and the
// answer is still null.
IpcAnswer set_presenter_capture_protection(const IpcCall& call) {
    const auto enabled = call.args.value("enabled", json());
    if (!enabled.is_boolean()) return argument_error(call.command, "enabled", "a boolean");
    if (!webview::has_window("main")) return IpcAnswer::of_json(nullptr);
    if (const auto st = webview::set_content_protected("main", enabled.get<bool>()); !st)
        return IpcAnswer::reject(st.message());
    return IpcAnswer::of_json(nullptr);
}

}  // namespace

std::string audience_title(const nlohmann::json& title) {
    // Trimming serves only the blank test; a title that passes is returned with its outer spaces.
    if (title.is_string() && !state::trim(title.get<std::string>()).empty()) return title.get<std::string>();
    return "Kestrova - Audience";
}

// Monitors are told apart by size and position alone. Mirrored monitors that share both count as
// one, so the result is none and the caller centres the window instead.
std::optional<webview::Monitor> other_monitor(const webview::Monitor& current, const std::vector<webview::Monitor>& all) {
    for (const auto& m : all)
        if (m.width != current.width || m.height != current.height || m.x != current.x || m.y != current.y) return m;
    return std::nullopt;
}

void on_window_event(const std::string& label, webview::WindowEventKind kind) {
    if (kind != webview::WindowEventKind::Destroyed) return;
    if (label == kAudienceLabel) {
        (void)webview::emit("vlx-pres-ctl", {{"type", "audience-closed"}});
    } else if (label == "main") {
        // Otherwise the audience window would stay open after the window that controls it is gone.
        if (webview::has_window(std::string(kAudienceLabel))) (void)webview::close(std::string(kAudienceLabel));
    }
}

}  // namespace desktop
