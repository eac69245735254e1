// What the page keeps outside itself so that it survives the page's own
// death: recovery copies of unsaved editor texts (on disk, one document per
// file in "{data dir}/recovery"), and the view it shows (in memory, per
// window), from which a page restarted after a crash is given back what
// it had open.

#include <map>
#include <mutex>

#include "files/files.h"
#include "desktop/desktop.h"
#include "state/state.h"

namespace desktop {

namespace {

using json = nlohmann::json;
using platform::webview::IpcAnswer;
using platform::webview::IpcCall;

// Counted in bytes of UTF-8, not characters; a text of exactly this size is still accepted.
constexpr std::size_t kMaxRecoveryText = 32u * 1024 * 1024;
constexpr std::size_t kMaxViewSession = 64u * 1024;

// Same wording as argument_error among the general commands, so that the page sees one form of
// argument error.
IpcAnswer invalid(const IpcCall& call, std::string_view key, std::string_view expected) {
    return IpcAnswer::reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected " +
                             std::string(expected));
}

/// The file a "file" argument names: an absolute path, lexically normal.
std::optional<fs::path> file_arg(const IpcCall& call) {
    const auto arg = call.args.value("file", json());
    if (!arg.is_string()) return std::nullopt;
    const auto& text = arg.get_ref<const std::string&>();
    // System calls end a path at a NUL, so a text containing one would name a different file than
    // it seems to. UTF-8 is required because the path is also stored as JSON text.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos || !state::is_valid_utf8(text))
        return std::nullopt;
    // "/a/./b/../c.md" becomes "/a/c.md", so different spellings share one copy. The disk is not
    // consulted: links stay unresolved and the file need not exist.
    return fs::path(text).lexically_normal();
}

// Guards g_sessions; keep_view_session and initial_payload both take it around their access.
std::mutex g_sessions_mutex;
std::map<std::string, json> g_sessions;  // window label -> the page's last view

}  // namespace

common::Result<fs::path> recovery_copy_path(const fs::path& data_dir, const fs::path& file) {
    // Hashing turns a path of whatever length, slashes included, into one short file name. The 32
    // hex digits kept are 128 bits. A failed hash returns to the caller through TRY.
    const auto digest = TRY(state::sha256_hex(file.native()));
    return data_dir / "recovery" / (digest.substr(0, 32) + ".json");
}

IpcAnswer write_recovery_copy(const state::AppState& app, const IpcCall& call) {
    const auto file = file_arg(call);
    if (!file) return invalid(call, "file", "an absolute path");
    const auto text = call.args.value("text", json());
    if (!text.is_string()) return invalid(call, "text", "a text");
    if (text.get_ref<const std::string&>().size() > kMaxRecoveryText)
        return IpcAnswer::reject("The unsaved text is too large to keep a recovery copy of it");
    // A missing "baseHash" counts as an empty text, but one given as null is rejected, since the
    // default applies only to an absent key.
    const auto base = call.args.value("baseHash", json(""));
    if (!base.is_string()) return invalid(call, "baseHash", "a text");
    // The path is stored inside the document because it cannot be recovered from the hashed name;
    // read_recovery_copy compares it with the file asked for.
    const json doc = {{"file", file->native()}, {"text", text}, {"baseHash", base}, {"savedAt", state::now_secs()}};
    const auto copy = recovery_copy_path(app.data_dir, *file);
    if (!copy) return IpcAnswer::reject("Could not keep a recovery copy: " + copy.message());
    if (const auto st = state::write_json_atomic(*copy, doc); !st)
        return IpcAnswer::reject("Could not keep a recovery copy: " + st.message());
    return IpcAnswer::of_json(nullptr);
}

IpcAnswer read_recovery_copy(const state::AppState& app, const IpcCall& call) {
    const auto file = file_arg(call);
    if (!file) return invalid(call, "file", "an absolute path");
    const auto copy = recovery_copy_path(app.data_dir, *file);
    if (!copy) return IpcAnswer::reject("Could not read the recovery copy: " + copy.message());
    // A missing copy and one without a usable text both answer null rather than an error, so the
    // page simply has nothing to restore.
    const auto doc = state::read_json_file(*copy);
    // A copy of another file under the same name (a digest collision) is not this one's.
    if (!doc || !doc->is_object() || doc->value("file", json()) != file->native() || !doc->value("text", json()).is_string())
        return IpcAnswer::of_json(nullptr);
    // The text is what matters here, so a missing or wrongly typed hash or time is replaced by ""
    // or 0 instead of making the copy unusable.
    const auto base = doc->value("baseHash", json(""));
    const auto saved = doc->value("savedAt", json(0));
    return IpcAnswer::of_json({{"file", file->native()},
                               {"text", (*doc)["text"]},
                               {"baseHash", base.is_string() ? base : json("")},
                               {"savedAt", saved.is_number() ? saved : json(0)}});
}

IpcAnswer drop_recovery_copy(const state::AppState& app, const IpcCall& call) {
    const auto file = file_arg(call);
    if (!file) return invalid(call, "file", "an absolute path");
    std::error_code ec;
    const auto copy = recovery_copy_path(app.data_dir, *file);
    if (!copy) return IpcAnswer::reject("Could not remove the recovery copy: " + copy.message());
    // Removing a file that does not exist is not an error, so dropping a copy twice succeeds.
    fs::remove(*copy, ec);
    if (ec) return IpcAnswer::reject("Could not remove the recovery copy: " + ec.message());
    return IpcAnswer::of_json(nullptr);
}

IpcAnswer keep_view_session(const IpcCall& call) {
    const auto session = call.args.value("session", json());
    if (!session.is_object()) return invalid(call, "session", "an object");
    // Measured as compact JSON, and before the lock is taken, so that other windows do not wait
    // for it.
    if (state::dump_compact(session).size() > kMaxViewSession) return IpcAnswer::reject("The view session is too large");
    std::lock_guard lock(g_sessions_mutex);
    // Replaces the window's earlier view, so at most one is held per label.
    g_sessions[call.window] = session;
    return IpcAnswer::of_json(nullptr);
}

IpcAnswer initial_payload(state::AppState& app, const IpcCall& call) {
    json session;
    if (call.args.value("resume", false) == true) {
        std::lock_guard lock(g_sessions_mutex);
        // Copied out, so the folder and file work below runs without holding the lock.
        if (const auto it = g_sessions.find(call.window); it != g_sessions.end()) session = it->second;
    }
    // Still null when the page did not ask to resume or nothing was kept for this window: an
    // ordinary start.
    if (!session.is_object()) return IpcAnswer::of_json(files::initial_payload(app));
    const auto text = [&](const char* key) {
        const auto v = session.value(key, json());
        return v.is_string() ? state::trim(v.get<std::string>()) : std::string();
    };
    const std::string folder = text("folder");
    const std::string pdf = text("pdf");
    json payload;
    // A folder takes precedence, and the PDF is then only the preferred choice within it. A PDF is
    // opened by itself only when the view names no folder; a folder that has gone does not lead to
    // that case. A failed opening leaves the payload null.
    if (!folder.empty() && state::is_dir(fs::path(folder))) {
        std::optional<fs::path> preferred;
        if (!pdf.empty()) preferred = fs::path(pdf);
        if (auto opened = files::open_folder_payload(app, fs::path(folder), preferred); opened.ok()) payload = json(opened.value());
    } else if (folder.empty() && !pdf.empty() && state::is_file(fs::path(pdf))) {
        if (auto opened = files::open_pdf_file(app, fs::path(pdf)); opened.ok()) payload = json(opened.value());
    }
    // What was open is gone: the page starts as it would have at first.
    if (payload.is_null()) return IpcAnswer::of_json(files::initial_payload(app));
    // The whole kept view goes back, including keys not read here, so the page can restore details
    // this code knows nothing about.
    payload["resumeView"] = session;
    return IpcAnswer::of_json(std::move(payload));
}

}  // namespace desktop
