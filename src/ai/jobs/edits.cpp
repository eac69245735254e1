#include "ai/jobs/edits.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "ai/engines/cli/cli_engines.h"
#include "latex/latex.h"
#include "state/beneath.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

namespace {

constexpr std::size_t kNoteChars = 600;

std::string shown(std::string_view rel) { return state::lossy_utf8(rel); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Where the AI's changes go, for one job.
class Settler {
public:
    Settler(const JobRun& run, fs::path root, std::string_view note)
        : m_run(run), m_app(*run.request.app), m_root(std::move(root)), m_note(state::utf8_prefix(note, kNoteChars)) {}

    SettledEdits out;

    const fs::path& root() const { return m_root; }
    state::AppState& app() const { return m_app; }
    const fs::path& target() const { return m_run.request.target; }

    // Proposes `text` for `rel` against `base`: nothing when that was done,
    // else what became of the text instead.
    std::optional<std::string> propose(const std::string& rel, const std::string& base, const std::string& text) {
        std::string refused = "an edit proposal holds UTF-8 text only";
        if (state::is_valid_utf8(rel) && state::is_valid_utf8(text)) {
            latex::ProposalDraft draft{rel, base, text, m_note, "AI (" + m_run.usage_label + ")"};
            auto made = latex::record_edit_proposal(m_app, target(), draft);
            if (made.ok()) {
                out.proposed.push_back(rel);
                return std::nullopt;
            }
            refused = made.message();
        }
        return "no edit proposal could be made (" + refused + "); " + keep(rel, text);
    }

    // A change held back for `why`: proposed, or kept in the work folder.
    void hold(const std::string& rel, const std::string& base, const std::string& text, const std::string& why) {
        const auto where = propose(rel, base, text);
        out.failures.push_back(shown(rel) + ": " + why + "; " + (where ? *where : "it waits as an edit proposal"));
    }

    // ".vlx_ai_tmp/kept-{thread}-{hex}/{rel}", left after the run; in the
    // name of a file, "_" stands for what cannot be shown.
    std::string keep(const std::string& rel, const std::string& text) {
        if (m_kept.empty()) m_kept = std::string(kWorkFolderName) + "/kept-" + new_run_folder_name(m_run.request.thread_id);
        std::string name = shown(rel);
        for (std::size_t at; (at = name.find("\xEF\xBF\xBD")) != std::string::npos;) name.replace(at, 3, "_");
        const auto kept = m_kept + "/" + name;
        if (auto written = state::write_file_atomic_beneath(m_root, kept, text); !written.ok())
            return "its new text could not be kept either: " + written.message();
        return "its new text was kept in " + kept;
    }

    // Writes `bytes` over `rel` unless the file no longer holds `expected`
    // (the user saved it meanwhile): the user's text stays.
    common::Status write_if_unchanged(const std::string& rel, const std::string& expected, const std::string& bytes) {
        auto now = state::read_file_beneath(m_root, rel);
        if (!now.ok() || *now != expected) return {};
        TRY_STATUS(state::write_file_atomic_beneath(m_root, rel, bytes));
        m_app.project_saves.record(m_root / rel, bytes);
        return {};
    }

private:
    const JobRun& m_run;
    state::AppState& m_app;
    fs::path m_root;
    std::string m_note;
    std::string m_kept;
};

std::optional<std::string> read_current(const fs::path& root, const std::string& rel) {
    auto bytes = state::read_file_beneath(root, rel);
    if (!bytes.ok()) return std::nullopt;
    return bytes.release_value();
}

// Why `bytes` could not replace the file, found before anything is written;
// nothing when nothing stands in the way that can be seen beforehand.
std::optional<std::string> unwritable(const latex::ResolvedPath& file, std::size_t size) {
    const auto folder = file.target.parent_path();
    if (::access(file.target.c_str(), W_OK) != 0 && errno != ENOENT) return state::os_error_text(errno);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return state::os_error_text(errno);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return state::os_error_text(EFBIG);
    return std::nullopt;
}

// The free bytes of the file system that holds `folder`, when known.
std::optional<std::uintmax_t> free_bytes(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

SettledEdits settle_engine_edits(const JobRun& run, const EngineOutcome& outcome, std::string_view note) {
    const auto& req = run.request;
    Settler s(run, project_root_of(req.target), note);
    const bool propose = run.apply_mode == "propose";
    auto& saves = req.app->project_saves;
    for (const auto& [rel, before] : outcome.pre_run_texts) {
        const auto left = read_current(s.root(), rel);
        if (!left) continue;  // gone since: nothing of the tool's is there to undo
        const auto saved = saves.written_after(outcome.saves_before, s.root() / rel);
        if (saved && *saved == *left) continue;  // the user's own save
        // The text the tool's edit replaced: the user's save during the run, if any.
        const std::string base = saved ? *saved : before;
        const auto undo = [&] {
            if (auto undone = s.write_if_unchanged(rel, *left, base); !undone.ok())
                s.out.failures.push_back(shown(rel) + ": the tool's edit could not be undone: " + undone.message());
        };
        if (!state::is_valid_utf8(rel)) {
            s.out.failures.push_back(shown(rel) + ": a file whose name is not UTF-8 text cannot be edited, so the tool's edit was undone; " +
                                     s.keep(rel, *left));
            undo();
        } else if (propose) {
            undo();
            if (const auto where = s.propose(rel, base, *left)) s.out.failures.push_back(shown(rel) + ": " + *where);
        } else if (auto snapshot = latex::keep_tex_snapshot(s.app(), req.target, rel, 0, base, "before_ai", "ai"); snapshot.ok()) {
            s.out.written.push_back(rel);
        } else {
            undo();
            s.hold(rel, base, *left, "no snapshot could be kept (" + snapshot.message() + "), so the tool's edit was undone");
        }
    }
    for (const auto& rel : outcome.changed_files) {
        const auto now = read_current(s.root(), rel);
        const auto saved = saves.written_after(outcome.saves_before, s.root() / rel);
        if (now && saved && *saved == *now) continue;  // the user made it
        if (!state::is_valid_utf8(rel)) {
            s.out.failures.push_back(shown(rel) + ": the tool made a file whose name is not UTF-8 text; it was left as it is");
            continue;
        }
        s.out.written.push_back(rel);
    }
    return s.out;
}

SettledEdits settle_reply_edits(const JobRun& run, const std::map<std::string, FileEdit>& edits, std::string_view note) {
    const auto& req = run.request;
    const auto root = latex::find_project_main_tex(req.target).project_dir;
    Settler s(run, state::canonical_or_absolute(root), note);
    struct Planned {
        const std::string& rel;
        const FileEdit& edit;
        latex::ResolvedPath file;
    };
    std::vector<Planned> planned;
    for (const auto& [rel, edit] : edits) {
        auto resolved = latex::resolve_rel_path(root, rel, latex::PROJECT_TEXT_EXTENSIONS, false);
        if (resolved.ok()) planned.push_back({rel, edit, resolved.release_value()});
    }
    if (run.apply_mode == "propose") {
        for (const auto& p : planned)
            if (const auto where = s.propose(p.file.rel_path, p.edit.before, p.edit.after))
                s.out.failures.push_back(p.file.rel_path + ": " + *where);
        return s.out;
    }
    // Nothing is written unless everything can be: a half-made edit of
    // several files is worse than none.
    const auto hold_all = [&](const std::string& why) {
        s.out.failures.push_back(why + ", so none of the AI's edits was made");
        for (const auto& p : planned)
            if (const auto where = s.propose(p.file.rel_path, p.edit.before, p.edit.after))
                s.out.failures.push_back(p.file.rel_path + ": " + *where);
        if (!s.out.proposed.empty()) s.out.failures.push_back("the edits of " + join(s.out.proposed, ", ") + " wait as edit proposals");
        return s.out;
    };
    std::uintmax_t needed = 0;
    for (const auto& p : planned) {
        needed += p.edit.after.size();
        if (const auto why = unwritable(p.file, p.edit.after.size()))
            return hold_all(p.file.rel_path + " cannot be written (" + *why + ")");
    }
    if (const auto free = free_bytes(s.root()); free && needed > *free)
        return hold_all("the disk has " + std::to_string(*free) + " bytes free and the edits need " + std::to_string(needed));
    for (const auto& p : planned) {
        auto snapshot = latex::keep_tex_snapshot(s.app(), req.target, p.file.rel_path, 0, p.edit.before, "before_ai", "ai");
        if (!snapshot.ok()) return hold_all("no snapshot of " + p.file.rel_path + " could be kept (" + snapshot.message() + ")");
    }
    for (const auto& p : planned) {
        // Beneath the project folder: the checked name must not lead outside
        // through a folder swapped for a link meanwhile.
        if (auto written = state::write_file_atomic_beneath(p.file.root, p.file.rel_path, p.edit.after); !written.ok()) {
            s.hold(p.file.rel_path, p.edit.before, p.edit.after, "could not be written (" + written.message() + ")");
            continue;
        }
        req.app->project_saves.record(p.file.target, p.edit.after);
        s.out.written.push_back(p.file.rel_path);
    }
    return s.out;
}

}  // namespace ai
