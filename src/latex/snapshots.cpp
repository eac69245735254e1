// Snapshots: saved versions of project files in "snapshots.json" with
// their texts in the data folder's "snapshots" folder, and the tools that
// list and restore them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

namespace {

using nlohmann::json;

// A snapshot is a text file named after its id plus a record in a JSON list kept per project path.
// Keeping one compares the text with the file's latest snapshot, writes the text file, then adds
// the record and trims the oldest of that file, all under `app.files_lock`. Restoring reads the
// saved text, snapshots what is on disk, writes the text back and may compile. Restoring takes the
// lock for its single steps, not as a whole, because keeping a snapshot takes it again.
constexpr std::size_t kMaxSnapshotsPerFile = 80;

fs::path store_file(const state::AppState& app) { return app.data_dir / "snapshots.json"; }

// The id becomes part of a path unchecked, so an id that comes from outside has to be tested
// first, as restore_snapshot does.
fs::path text_file(const state::AppState& app, std::string_view id) {
    return app.data_dir / "snapshots" / (std::string(id) + ".txt");
}

// A plain create-or-truncate write: the record that names the file is only
// added after it succeeded, so a torn text file is never referenced.
common::Status write_text_file(const fs::path& path, std::string_view bytes) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts, such as
    // a compile in another thread.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return common::Error{state::os_error_text(errno)};
    auto written = state::write_fd_all(fd, bytes);
    // The descriptor is closed whether or not the write worked. A close error is reported only
    // after a good write, so that it does not hide the first error.
    if (::close(fd) != 0 && written.ok()) written = common::Error{state::os_error_text(errno)};
    return written;
}

// For most writers a snapshot is a record beside their own write, which
// goes ahead without it; the failure is told on standard error.
void report_failed_snapshot(std::string_view rel_path, const std::string& why) {
    // A string_view need not end in a zero byte, so its length is passed along with the pointer.
    std::fprintf(stderr, "kestrova: no snapshot of %.*s was kept: %s\n", static_cast<int>(rel_path.size()),
                 rel_path.data(), why.c_str());
}

bool is_snapshot_of(const json& record, std::string_view rel_path) {
    const auto* rel = state::arg(record, "relPath");
    return rel && rel->is_string() && rel->get_ref<const std::string&>() == rel_path;
}

// Records are appended in order of time, so the first match from the back is the newest. The
// pointer leads into `list` and must not be used after the list has been changed.
const json* last_snapshot_of(const json& list, std::string_view rel_path) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (is_snapshot_of(*it, rel_path)) return &*it;
    return nullptr;
}

}  // namespace

// The JSON library finds this overload when a TexSnapshot is put into a list. Its keys are also
// the store's format: the code here looks records up by "id", "relPath", "hash" and "createdAt",
// so renaming one would orphan existing stores.
void to_json(json& j, const TexSnapshot& s) {
    j = json{{"id", s.id},         {"relPath", s.rel_path}, {"hash", s.hash},         {"size", s.size},
             {"reason", s.reason}, {"author", s.author},    {"createdAt", s.created_at}};
}

// Has three results: a record when a snapshot was kept, an empty optional when none was needed,
// and an error when it could not be kept.
common::Result<std::optional<TexSnapshot>> keep_tex_snapshot(state::AppState& app, const fs::path& path,
                                                             std::string_view rel_path, double min_interval_secs,
                                                             std::string_view text, std::string_view reason,
                                                             std::string_view author) {
    const std::string key = state::path_to_string(path);
    std::lock_guard lock(app.files_lock);
    json store = state::read_json_object(store_file(app), state::DocumentRead::ForRewrite);
    json list = detail::store_list(store, key);

    const double now = std::max(0.0, state::now_secs());
    const std::string hash = TRY(state::content_digest_hex(text));
    // Just the latest snapshot of the file counts: a text that goes from A to B and back to A is
    // kept three times, while A saved twice running is kept once.
    if (const json* last = last_snapshot_of(list, rel_path)) {
        const auto* last_hash = state::arg(*last, "hash");
        if (last_hash && last_hash->is_string() && last_hash->get_ref<const std::string&>() == hash)
            return std::optional<TexSnapshot>();
        // With an interval of 60 and the last snapshot at 100, a call at 130 is skipped because 60
        // > 30, and one at 160 is kept because 60 > 60 is false. An interval of 0 switches the
        // test off. An unusable "createdAt" counts as 0, which is long ago.
        if (min_interval_secs > 0 && min_interval_secs > now - detail::number_or_zero(state::arg(*last, "createdAt")))
            return std::optional<TexSnapshot>();
    }

    const std::string id = detail::record_id("snap_", now);
    if (auto written = write_text_file(text_file(app, id), text); !written.ok())
        return common::Error{"its text could not be written: " + written.message()};

    TexSnapshot record{id, std::string(rel_path), hash, text.size(), std::string(reason), std::string(author), now};
    list.push_back(record);
    // Per file: one edit of many files must not push out the only
    // snapshots of the others.
    std::size_t of_file = 0;
    for (const auto& r : list) of_file += is_snapshot_of(r, rel_path);
    // The 81st snapshot of a file pushes out its first. The walk starts at the oldest record and
    // the new one stands last, so the new one stays.
    for (auto it = list.begin(); of_file > kMaxSnapshotsPerFile && it != list.end();) {
        if (!is_snapshot_of(*it, rel_path)) {
            ++it;
            continue;
        }
        // The text goes together with its record, since nothing would name it afterwards. The
        // error code is ignored, so a text that is already gone does not stop the trimming.
        if (const auto* old_id = state::arg(*it, "id"); old_id && old_id->is_string()) {
            std::error_code ec;
            fs::remove(text_file(app, old_id->get_ref<const std::string&>()), ec);
        }
        it = list.erase(it);
        --of_file;
    }
    store[key] = std::move(list);
    // Without the new store no record names the text just written, so it is removed again rather
    // than left behind.
    if (auto written = state::write_json_atomic(store_file(app), store); !written.ok()) {
        std::error_code ec;
        fs::remove(text_file(app, id), ec);
        return common::Error{"snapshots.json could not be written: " + written.message()};
    }
    return std::optional<TexSnapshot>(std::move(record));
}

// For callers that go on without a snapshot. An empty result means either that none was needed or
// that it failed; a caller that must tell these apart uses keep_tex_snapshot.
std::optional<TexSnapshot> record_tex_snapshot(state::AppState& app, const fs::path& path, std::string_view rel_path,
                                               double min_interval_secs, std::string_view text,
                                               std::string_view reason, std::string_view author) {
    auto kept = keep_tex_snapshot(app, path, rel_path, min_interval_secs, text, reason, author);
    if (kept.ok()) return kept.release_value();
    report_failed_snapshot(rel_path, kept.message());
    return std::nullopt;
}

// Gives the snapshots of one file, or those of the whole project when `rel_path` is empty, newest
// first.
json load_tex_snapshots(state::AppState& app, const fs::path& path, std::string_view rel_path) {
    const std::string key = state::path_to_string(path);
    json list;
    {
        std::lock_guard lock(app.files_lock);
        list = detail::store_list(state::read_json_object(store_file(app), state::DocumentRead::ReadOnly), key);
    }
    json out = json::array();
    for (auto& record : list) {
        // Without a filter the records are answered exactly as stored.
        if (!rel_path.empty()) {
            const auto* rel = state::arg(record, "relPath");
            if (!rel || !rel->is_string() || rel->get_ref<const std::string&>() != rel_path) continue;
        }
        // `list` is a private copy that is not read again, so its records can be moved out.
        out.push_back(std::move(record));
    }
    detail::sort_newest_first(out);
    return out;
}

namespace {

/// What restore_tex_snapshot answers: {"restored": true, relPath, content,
/// mtime, size, hash, compileResult}.
struct RestoredSnapshot {
    std::string rel_path;
    std::string text;  // the bytes written back
    double mtime = 0;
    std::uintmax_t size = 0;
    std::optional<CompileResult> compile;
    std::string hash;  // `state::content_digest_hex` of the text
};

// JSON text must be UTF-8, so bytes that are not are replaced in "content". "hash" is taken from
// the real bytes and need not match a hash of "content" then.
void to_json(json& j, const RestoredSnapshot& r) {
    j = json{{"restored", true},
             {"relPath", r.rel_path},
             {"content", state::lossy_utf8(r.text)},
             {"mtime", r.mtime},
             {"size", r.size},
             {"hash", r.hash},
             {"compileResult", r.compile ? json(*r.compile) : json(nullptr)}};
}

// The copy is returned because the list it comes from ends with this function.
std::optional<json> find_snapshot(state::AppState& app, const fs::path& path, const std::string& snapshot_id) {
    std::lock_guard lock(app.files_lock);
    const json list = detail::store_list(state::read_json_object(store_file(app), state::DocumentRead::ReadOnly),
                                         state::path_to_string(path));
    for (const auto& r : list) {
        const auto* id = state::arg(r, "id");
        if (id && id->is_string() && id->get_ref<const std::string&>() == snapshot_id) return r;
    }
    return std::nullopt;
}

/// Writes a snapshot's text back over its file (after a snapshot of what it
/// replaces) and recompiles when asked.
common::Result<RestoredSnapshot> restore_snapshot(state::AppState& app, const fs::path& path,
                                                  const std::string& snapshot_id, bool recompile) {
    const auto record = find_snapshot(app, path, snapshot_id);
    if (!record) return common::Error{"Snapshot not found: " + snapshot_id};

    // An id from the store is only ever "snap_..." text, but a hand-edited
    // store must not turn the id into a path leaving the snapshots folder.
    if (snapshot_id.find_first_of(std::string_view("/\0", 2)) != std::string::npos || snapshot_id == "." ||
        snapshot_id == "..")
        return common::Error{"Snapshot file missing on disk."};
    // Read before the snapshot of the present text is taken. That snapshot can push out the oldest
    // one, which may be the very one being restored; by then its text is already in memory.
    auto text = state::read_file(text_file(app, snapshot_id));
    if (!text.ok()) return common::Error{"Snapshot file missing on disk."};

    auto target = resolve_project_file(path, state::arg_string_or_empty(*record, "relPath"), true);
    if (!target.ok()) return target.release_error();

    if (detail::exists(*target)) {
        auto current = detail::read_bytes(*target);
        (void)record_tex_snapshot(app, path, target->rel_path, 0, current.ok() ? *current : std::string(),
                                  "before_restore", "host");
    }
    auto written = state::write_file_atomic_beneath(target->root, target->rel_path, *text);
    if (!written.ok()) return written.release_error();
    // Follows the successful write and names the bytes that now stand in the file.
    app.project_saves.record(target->target, *text);

    // Computed before the next statement moves the text out of `text`.
    auto hash = TRY(state::content_digest_hex(*text));
    RestoredSnapshot restored{target->rel_path, text.release_value()};
    restored.hash = std::move(hash);
    // The write has already succeeded, so a failing lookup does not fail the restore; time and
    // size then stay 0.
    if (auto meta = detail::stat_meta(*target); meta.ok()) {
        restored.mtime = meta->mtime;
        restored.size = meta->size;
    }
    // The compile has to follow the write to see the restored text. It runs without the files
    // lock, and its result is passed on without undoing the restore.
    if (recompile) restored.compile = compile_project(path, "auto", "");
    return restored;
}

}  // namespace

common::Result<json> list_tex_snapshots(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, false);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    // A call without "relPath" passes an empty string and so lists the whole project.
    json snapshots = load_tex_snapshots(app, *path, state::arg_string_or_empty(args, "relPath"));
    // Taken before the list is moved into the answer.
    const auto count = snapshots.size();
    return state::tool_result(std::to_string(count) + " snapshot(s).", {{"snapshots", std::move(snapshots)}});
}

common::Result<json> restore_tex_snapshot(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const std::string snapshot_id = state::arg_string_or_empty(args, "snapshotId");
    // Only the value false switches the compile off.
    const bool recompile = state::arg_bool(args, "recompile") != false;
    const auto restored = TRY(restore_snapshot(app, *path, snapshot_id, recompile));
    return state::tool_result("Restored snapshot " + snapshot_id + " -> " + restored.rel_path + ".", restored);
}

}  // namespace latex
