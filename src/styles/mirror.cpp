// Mirroring the active guides into the instruction files that the provider
// command-line tools read from the home folder, so the author's style holds
// whichever tool runs.

#include <cmath>
#include <cstdlib>
#include <future>
#include <system_error>

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

constexpr std::string_view kSkillName = "vorlith-styles";
constexpr std::string_view kMirrorHeading =
    "## Author Writing Style Guidelines (Auto-Synced from Vorlith)\n\n"
    "Follow these active author writing style guidelines whenever drafting, editing, or explaining mathematics, "
    "LaTeX manuscripts, or lecture notes.\n\n";
constexpr std::string_view kSkillDescription =
    "Active author writing style guidelines automatically synced from Vorlith. Follow these rules whenever "
    "writing, revising, or explaining mathematics, LaTeX manuscripts, or lecture notes.";

struct MarkedTarget {
    const char* name;
    const char* folder;
    const char* file;
};

constexpr MarkedTarget kMarkedTargets[] = {
    {"Claude Code (CLAUDE.md)", ".claude", "CLAUDE.md"},
    {"OpenAI Codex (AGENTS.md)", ".codex", "AGENTS.md"},
    {"Gemini CLI (GEMINI.md)", ".gemini", "GEMINI.md"},
};

std::string mirrored_block(const std::vector<ActiveGuide>& guides) {
    if (guides.empty()) return {};
    std::string block(kMirrorHeading);
    for (std::size_t i = 0; i < guides.size(); ++i) {
        if (i) block += "\n\n---\n\n";
        block += "### " + guides[i].name + " (`" + guides[i].id + ".md`)\n\n" + guides[i].text;
    }
    return block;
}

std::string skill_file_text(const std::string& block) {
    return "---\nname: " + std::string(kSkillName) + "\ndescription: " + std::string(kSkillDescription) + "\n---\n\n" +
           block + "\n";
}

ExternalSyncTarget target(const char* name, const fs::path& path, std::string_view status) {
    return {name, state::path_to_string(path), status != "error", std::string(status), {}};
}

// A symbolic link that names nothing (a dotfile not checked out yet, say)
// is the user's: writing would replace it with a file of ours, and clearing
// would then delete that file.
std::optional<ExternalSyncTarget> skipped_link(const char* name, const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec) || fs::exists(file, ec)) return std::nullopt;
    const auto to = fs::read_symlink(file, ec);
    ExternalSyncTarget t{name, state::path_to_string(file), false, "skipped", {}};
    t.reason = "The file is a symbolic link to " + (ec ? std::string("a missing file") : state::path_to_string(to)) +
               ", which does not exist; it is left as it is.";
    return t;
}

// Where a rewrite of the user's file goes: through a symbolic link to the
// file it names, so that a link into the user's dotfiles stays a link.
fs::path write_destination(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec)) return file;
    auto resolved = fs::canonical(file, ec);
    return ec ? file : resolved;
}

std::string_view write_status(const fs::path& file, std::string_view text, std::string_view done) {
    auto written = state::write_file_atomic(write_destination(file), text, state::FileMode::KeepExisting);
    return written.ok() ? done : "error";
}

ExternalSyncTarget sync_skill(const fs::path& home, const std::string& block) {
    const auto folder = home / ".gemini" / "config" / "skills" / std::string(kSkillName);
    const auto file = folder / "SKILL.md";
    if (auto skipped = skipped_link("Antigravity (agy)", file)) return std::move(*skipped);
    if (!block.empty()) return target("Antigravity (agy)", file, write_status(file, skill_file_text(block), "synced"));
    std::error_code ec;
    if (state::is_file(file)) fs::remove(file, ec);
    // Only an empty folder goes: anything else the user put there stays.
    if (state::is_dir(folder)) fs::remove(folder, ec);
    return target("Antigravity (agy)", file, "cleared");
}

ExternalSyncTarget sync_marked(const MarkedTarget& t, const fs::path& home, const std::string& block) {
    const auto file = home / t.folder / t.file;
    if (auto skipped = skipped_link(t.name, file)) return std::move(*skipped);
    std::optional<std::string> current;
    if (state::is_file(file)) {
        auto bytes = state::read_file(file);
        // A file we cannot read as text is never replaced: its content
        // would be lost.
        if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return target(t.name, file, "error");
        current = bytes.release_value();
    }
    if (!block.empty())
        return target(t.name, file, write_status(file, replace_marked_block(current.value_or(""), block), "synced"));
    if (!current || current->find(kBlockStartMarker) == std::string::npos) return target(t.name, file, "unchanged");
    const auto rest = replace_marked_block(*current, std::nullopt);
    if (!state::is_blank(rest)) return target(t.name, file, write_status(file, rest, "cleared"));
    std::error_code ec;
    if (fs::is_symlink(file, ec)) return target(t.name, file, write_status(file, "", "cleared"));
    fs::remove(file, ec);
    return target(t.name, file, "cleared");
}

// Runs a target's sync on a thread of its own, or here when none can start.
template <class Fn>
std::future<ExternalSyncTarget> start(Fn fn) {
    try {
        return std::async(std::launch::async, fn);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, fn);
    }
}

ExternalSyncStatus mirror(const fs::path& data_dir, const fs::path& home, bool enabled, const json& index) {
    std::vector<ActiveGuide> guides;
    if (enabled) guides = select_active_guides(data_dir, index);
    const auto block = mirrored_block(guides);
    ExternalSyncStatus status{enabled, guides.size(), state::now_secs(), {}};
    // The targets are separate files in separate folders, so they are
    // replaced side by side: each replacement waits for its flush to disk,
    // and one after another those waits would add up on every change.
    std::vector<std::future<ExternalSyncTarget>> pending;
    pending.push_back(start([&] { return sync_skill(home, block); }));
    for (const auto& t : kMarkedTargets) pending.push_back(start([&] { return sync_marked(t, home, block); }));
    for (auto& p : pending) status.targets.push_back(p.get());
    return status;
}

void record(json& index, const ExternalSyncStatus& status) {
    index["syncExternalAi"] = status.enabled;
    index["externalSyncStatus"] = status;
}

// The home folder to mirror into after a change, or none when the mirror
// is skipped, switched off, or there is no usable home. The working folder
// is never a substitute.
std::optional<fs::path> auto_sync_home(const json& index) {
    if (std::getenv("VLX_SKIP_EXTERNAL_SYNC")) return std::nullopt;
    if (index.at("syncExternalAi") == false) return std::nullopt;
    return state::user_home_dir();
}

}  // namespace

void to_json(json& out, const ExternalSyncTarget& t) {
    out = {{"name", t.name}, {"path", t.path}, {"ok", t.ok}, {"status", t.status}};
    if (!t.reason.empty()) out["reason"] = t.reason;
}

void to_json(json& out, const ExternalSyncStatus& s) {
    out = {{"enabled", s.enabled},
           {"activeCount", s.active_count},
           {"lastSyncAt", std::isfinite(s.last_sync_at) ? json(s.last_sync_at) : json(nullptr)},
           {"targets", s.targets}};
}

ExternalSyncStatus sync_styles_to_external_ai(const fs::path& data_dir, const fs::path& home, bool enabled) {
    auto index = load_styles_index(data_dir);
    auto status = mirror(data_dir, home, enabled, index);
    record(index, status);
    save_styles_index(data_dir, index);
    return status;
}

void auto_sync_external_ai(const fs::path& data_dir) {
    auto index = load_styles_index(data_dir);
    const auto home = auto_sync_home(index);
    if (!home) return;
    record(index, mirror(data_dir, *home, true, index));
    save_styles_index(data_dir, index);
}

std::optional<json> save_styles_index_and_sync(const fs::path& data_dir, json index) {
    if (const auto home = auto_sync_home(index)) record(index, mirror(data_dir, *home, true, index));
    if (!save_styles_index(data_dir, index)) return std::nullopt;
    return index;
}

}  // namespace styles
