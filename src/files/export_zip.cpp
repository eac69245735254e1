#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <ranges>

#include "files/projects.h"
#include "files/walk.h"
#include "platform/dialogs/dialogs.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 9> kSkippedSegments = {
    ".git", "venv", "dist", ".venv", "target", "dist-web", "__pycache__", ".vlx_ai_tmp", "node_modules",
};

constexpr std::array<std::string_view, 16> kSkippedEndings = {
    ".aux", ".log", ".synctex.gz", ".synctex", ".out", ".toc", ".lof", ".lot",
    ".fls", ".fdb_latexmk", ".nav", ".snm", ".vrb", ".blg", ".run.xml", ".bcf",
};

// A generous bound: zip of a large project takes seconds, never minutes.
constexpr std::chrono::minutes kZipTimeout{10};

bool is_skipped_segment(std::string_view segment) {
    if (segment.empty()) return false;
    if (segment.front() == '.') return true;
    for (const auto s : kSkippedSegments)
        if (segment == s) return true;
    return false;
}

// The workspace folder, else the folder of "path", else that of the open PDF.
std::optional<fs::path> project_folder(state::AppState& app, const json& args) {
    return app.workspace_folder.with([&](const std::optional<fs::path>& ws) -> std::optional<fs::path> {
        if (ws) return *ws;
        if (const auto p = state::arg_string(args, "path")) {
            const auto parent = fs::path(*p).parent_path();
            if (!parent.empty()) return fs::path(state::path_text(parent));
        }
        return app.current_pdf.with([](const std::optional<std::string>& pdf) -> std::optional<fs::path> {
            if (!pdf) return std::nullopt;
            const auto parent = fs::path(*pdf).parent_path();
            if (parent.empty()) return std::nullopt;
            return fs::path(state::path_text(parent));
        });
    });
}

// A file link is copied only when its target is a regular file inside the
// project: a link must not carry files from elsewhere into the archive. The
// target's path inside the project, or none.
std::optional<std::string> link_target_inside(const fs::path& link, const fs::path& canonical_root) {
    std::error_code ec;
    const auto target = fs::canonical(link, ec);
    if (ec || !fs::is_regular_file(fs::status(target, ec))) return std::nullopt;
    auto rel = state::rel_path_within_root(canonical_root, target);
    if (!rel) return std::nullopt;
    return rel.release_value();
}

// The staging copy of one file. The staging folder is the export's own.
common::Status put_staged(const fs::path& dest, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return common::Error{state::os_error_text(ec)};
    const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return common::Error{state::os_error_text(errno)};
    auto written = state::write_fd_all(fd, bytes);
    if (::close(fd) != 0 && written.ok()) return common::Error{state::os_error_text(errno)};
    return written;
}

// Copies the clean files into `staging`; the number copied. A file that
// cannot be staged fails the export rather than leaving the archive short.
common::Result<std::size_t> copy_clean_files(const fs::path& root, const fs::path& staging) {
    const auto canonical_root = state::canonical_or_absolute(root);
    std::size_t count = 0;
    std::optional<common::Error> failure;
    WalkOptions options;
    options.max_depth = std::numeric_limits<int>::max();
    options.skip_hidden_and_build = false;
    walk_tree(root, options, [&](const WalkEntry& entry) {
        const auto rel = entry.path.lexically_relative(root);
        const auto rel_text = state::path_text(rel);
        if (rel.empty() || rel_text == ".") return WalkStep::Continue;
        if (entry.type == fs::file_type::directory) {
            // Everything below a skipped folder is skipped with it.
            return is_skipped_segment(entry.path.filename().native()) ? WalkStep::Prune : WalkStep::Continue;
        }
        if (is_excluded_from_submission(rel_text)) return WalkStep::Continue;
        // The bytes are read beneath the project folder, so a folder of the
        // project swapped for a link during the walk cannot bring files
        // from elsewhere into the archive.
        common::Result<std::string> bytes = common::Error{"not copied"};
        if (entry.type == fs::file_type::symlink) {
            const auto target = link_target_inside(entry.path, canonical_root);
            if (!target) return WalkStep::Continue;
            bytes = state::read_file_beneath(canonical_root, *target);
        } else if (entry.type == fs::file_type::regular) {
            bytes = state::read_file_beneath(root, rel.native());
        }
        if (!bytes) return WalkStep::Continue;
        if (auto staged = put_staged(staging / rel, *bytes); !staged.ok()) {
            failure = common::Error{"Could not copy " + rel_text + " for the archive: " + staged.message()};
            return WalkStep::Stop;
        }
        ++count;
        return WalkStep::Continue;
    });
    if (failure) return std::move(*failure);
    return count;
}

// What zip said when it failed: its last line of errors, else its exit.
std::string zip_failure_text(const platform::process::Output& out) {
    for (const auto& line : std::views::reverse(state::split_lines(out.err)))
        if (auto text = state::trim(line); !text.empty()) return text;
    for (const auto& line : std::views::reverse(state::split_lines(out.out)))
        if (auto text = state::trim(line); !text.empty()) return text;
    return out.signal ? "zip was ended by signal " + std::to_string(out.signal)
                      : "zip exited with code " + std::to_string(out.exit_code);
}

// zip adds to an existing archive, so it writes a fresh one under a
// temporary name that then replaces the target: entries the project no
// longer has must not survive in the export.
common::Status build_archive(const fs::path& staging, const fs::path& zip_path) {
    // The temporary takes the pattern of every other write's, so what a
    // killed export leaves is hidden and cleared by the next one. zip keeps
    // a name that has an extension of its own as it is.
    state::remove_stale_temporaries(zip_path);
    const auto tmp = zip_path.parent_path() / state::temporary_name(zip_path.filename().native(), state::random_hex6());
    auto cmd = shell_env::command_with_path("zip");
    cmd.args = {"-q", "-r", tmp.native(), "."};
    cmd.cwd = staging;
    cmd.in = platform::process::Stdio::Null;
    platform::process::RunOptions options;
    options.timeout = kZipTimeout;
    const auto out = platform::process::run(cmd, options);
    std::error_code ec;
    std::string reason;
    if (!out) reason = "could not run zip: " + out.message();
    else if (out->timed_out) reason = "zip did not finish in time";
    else if (!out->success()) reason = zip_failure_text(*out);
    else if (!fs::is_regular_file(tmp, ec)) reason = "zip wrote no archive";
    if (reason.empty()) {
        fs::rename(tmp, zip_path, ec);
        if (!ec) return {};
        reason = state::os_error_text(ec);
    }
    fs::remove(tmp, ec);
    return common::Error{std::move(reason)};
}

}  // namespace

bool is_excluded_from_submission(std::string_view rel_path) {
    std::size_t start = 0;
    while (start <= rel_path.size()) {
        const auto end = std::min(rel_path.find('/', start), rel_path.size());
        if (is_skipped_segment(rel_path.substr(start, end - start))) return true;
        start = end + 1;
    }
    const auto lower = state::ascii_lower(rel_path);
    for (const auto ending : kSkippedEndings)
        if (lower.ends_with(ending))
            return true;
    return false;
}

common::Result<std::size_t> export_clean_zip(const fs::path& root, const fs::path& zip_path) {
    const auto staging = state::temp_dir() / ("ks_export_" + state::uuid_v4());
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return common::Error{"Temp error: " + state::os_error_text(ec)};

    const auto count = copy_clean_files(root, staging);
    if (!count.ok() || *count == 0) {
        fs::remove_all(staging, ec);
        if (!count.ok()) return count.error();
        return common::Error{"No clean source files found to export."};
    }
    auto built = build_archive(staging, state::absolutize_path(zip_path));
    fs::remove_all(staging, ec);
    if (!built.ok()) return common::Error{"Failed to create ZIP archive: " + built.message()};
    return *count;
}

json export_submission_zip(state::AppState& app, const json& args) {
    const auto root = project_folder(app, args);
    if (!root) return project_failure("No active project folder to export.");
    if (!state::is_dir(*root)) return project_failure("Project folder not found.");

    platform::dialogs::DialogRequest request;
    request.title = "Export Clean Submission / arXiv ZIP \u2014 Kestrova";
    const auto leaf = state::path_text(root->filename());
    request.default_name = (leaf.empty() || leaf == "." || leaf == ".." ? std::string("submission") : leaf) + "-arxiv.zip";
    request.filters = {{"ZIP Archive", {"zip"}}};
    const auto chosen = platform::dialogs::save_file(request);
    if (!chosen) return state::structured({{"cancelled", true}});
    const auto count = export_clean_zip(*root, *chosen);
    if (!count) return project_failure(count.message());
    return state::structured({{"ok", true}, {"fileCount", *count}, {"zipPath", state::path_text(*chosen)}});
}

}  // namespace files
