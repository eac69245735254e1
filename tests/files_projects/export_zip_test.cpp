/*
 * Runs the submission export from the tool call to the finished archive, with a fake save dialog
 * and the real zip and unzip programs. The fixture sends TMPDIR to a folder of its own, so a
 * staging folder that was not removed shows up as a non-empty directory. Most tests fill the
 * project with files, set the workspace folder, call export_zip and compare the archive's entries.
 * Cases that change limits or signals run in a forked child, because those settings would
 * otherwise stay with the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "files/projects.h"
#include "dispatch/dispatch.h"
#include "platform/dialogs/dialogs.h"
#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace dialogs = platform::dialogs;

// Lists the files in an archive through unzip -Z1, which prints one entry name per line. Folder
// entries end in a slash and are dropped, and sorting makes the result independent of the order
// zip stored them in. If unzip cannot be started, the check is recorded as failed and the list is
// empty.
std::vector<std::string> archive_entries(const fs::path& zip) {
    platform::process::Command cmd{.program = "unzip", .args = {"-Z1", zip.string()}};
    const auto out = platform::process::run(cmd);
    EXPECT_TRUE(out.ok() && out->exit_code == 0);
    std::vector<std::string> names;
    std::istringstream lines(out.ok() ? out->out : "");
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/') names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

struct ExportTest : ::testing::Test {
    TempDir dir;
    TempDir tmp;  // the staging folders go here
    state::AppStatePtr app = state::AppState::create(dir / "data", std::nullopt);
    std::shared_ptr<dialogs::FakeDialogs> fake = std::make_shared<dialogs::FakeDialogs>();
    dialogs::ScopedDialogs scoped{fake};
    fs::path project = dir / "paper";
    fs::path zip = dir / "out" / "paper-arxiv.zip";
    // It is optional so that it can wait for SetUp, when tmp has a path to give. Being declared
    // last, it is destroyed before tmp.
    std::optional<test_support::ScopedEnv> tmpdir;

    void SetUp() override {
        tmpdir.emplace("TMPDIR", tmp.path().string());
        fs::create_directories(zip.parent_path());
    }
    // Queues the target path before the call. A test that calls the tool directly has no answer
    // waiting, and the dialog then counts as cancelled.
    json export_zip(const json& args = json::object()) {
        fake->push_answer(zip);
        return dispatch_tool_call(app, "export_submission_zip", args);
    }
    // Each file holds its own relative path as text, so later checks know the original content:
    // main.tex contains "main.tex".
    void files(const std::vector<std::string>& rels) {
        for (const auto& r : rels) test_support::write_file(project / r, r);
    }
    bool staging_left() const { return !fs::is_empty(tmp.path()); }
};

TEST_F(ExportTest, leaves_out_build_products_hidden_and_tool_folders) {
    // Build products are matched without regard to case, so Main.LOG and Notes.Synctex.GZ go.
    // Folder names are matched exactly, so node_modules goes but Node_Modules stays. The outputs
    // main.pdf and refs.bbl are kept, which makes six files in all.
    files({"main.tex", "main.pdf", "main.aux", "main.log", "main.synctex.gz", "refs.bib", "refs.bbl", "figs/plot.png",
           "Main.LOG", "Notes.Synctex.GZ", "Node_Modules/keep.txt", ".latexmkrc", ".vscode/settings.json",
           "node_modules/pkg/index.js", "target/out.bin", "dist/app.js", "dist", "sub/.hidden/x.tex", "x.run.xml"});
    app->workspace_folder.set(project);
    const auto r = export_zip();
    ASSERT_EQ(r["structuredContent"]["ok"], true) << r.dump();
    EXPECT_EQ(r["structuredContent"]["fileCount"], 6);
    EXPECT_EQ(r["structuredContent"]["zipPath"], zip.string());
    // The expected list is in byte order, where capitals come before small letters, hence
    // Node_Modules first.
    EXPECT_EQ(archive_entries(zip), (std::vector<std::string>{"Node_Modules/keep.txt", "figs/plot.png", "main.pdf",
                                                              "main.tex", "refs.bbl", "refs.bib"}));
    EXPECT_FALSE(staging_left());

    const auto shown = fake->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, dialogs::DialogKind::SaveFile);
    EXPECT_EQ(shown[0].request.title, "Export Clean Submission / arXiv ZIP \u2014 Kestrova");
    // The suggested name is built from the project folder: paper gives paper-arxiv.zip.
    EXPECT_EQ(shown[0].request.default_name, "paper-arxiv.zip");
}

TEST_F(ExportTest, replaces_an_existing_archive_instead_of_adding_to_it) {
    files({"main.tex", "old-figure.png"});
    app->workspace_folder.set(project);
    ASSERT_EQ(export_zip()["structuredContent"]["ok"], true);
    // Run on an existing archive, zip updates it and keeps entries whose files are gone. Removing
    // a source between two exports would reveal that as a leftover old-figure.png.
    fs::remove(project / "old-figure.png");
    ASSERT_EQ(export_zip()["structuredContent"]["ok"], true);
    EXPECT_EQ(archive_entries(zip), (std::vector<std::string>{"main.tex"}));
    // Nothing but the archive may stay in the target folder, such as a temporary file from the
    // replacement.
    for (const auto& e : fs::directory_iterator(zip.parent_path())) EXPECT_EQ(e.path(), zip);
}

TEST_F(ExportTest, copies_file_links_only_when_they_stay_in_the_project) {
    files({"main.tex", "figs/real.png"});
    test_support::write_file(dir / "secret.txt", "private");
    // Three kinds of link: a file outside the project, a file inside it, and a folder above it.
    // Only alias.png may be copied. Following up would bring in secret.txt and lead back into the
    // project itself.
    fs::create_symlink(dir / "secret.txt", project / "notes.txt");
    fs::create_symlink(project / "figs" / "real.png", project / "alias.png");
    fs::create_directory_symlink(dir.path(), project / "up");
    app->workspace_folder.set(project);
    const auto r = export_zip();
    ASSERT_EQ(r["structuredContent"]["ok"], true) << r.dump();
    EXPECT_EQ(archive_entries(zip), (std::vector<std::string>{"alias.png", "figs/real.png", "main.tex"}));
}

// A write killed half way, as a kill would end it: the child process may
// write at most a megabyte, and the signal for more (SIGXFSZ) ends it.
void write_killed_half_way(const fs::path& file) {
    // The limit and the signal handling are set in a child so that only the child dies.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Being killed by SIGXFSZ normally dumps core; a zero limit keeps that file from being
        // written.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const rlimit small{1024 * 1024, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_DFL);
        (void)state::write_file_atomic(file, std::string(4 * 1024 * 1024, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If the write had come to an end, the child would have left through _exit(0). Ending by this
    // signal proves that it was cut off before all four megabytes were written.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

TEST_F(ExportTest, what_a_killed_write_left_is_hidden_left_out_and_cleared_by_the_next_write) {
    files({"main.tex"});
    write_killed_half_way(project / "main.tex");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(project))
        if (e.path().filename() != "main.tex") left.push_back(e.path());
    // There is exactly one leftover beside main.tex, and main.tex still has its old text, because
    // the new bytes go to another file until they are complete.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().native().front(), '.') << left[0];
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "main.tex");

    // The export, the sync manifest and the TeX listing each have to pass over the leftover, so
    // each reports main.tex alone.
    app->workspace_folder.set(project);
    ASSERT_EQ(export_zip()["structuredContent"]["ok"], true);
    EXPECT_EQ(archive_entries(zip), (std::vector<std::string>{"main.tex"}));
    const auto manifest = dispatch_tool_call(app, "list_project_sync_manifest", {{"path", project.string()}});
    EXPECT_EQ(manifest["structuredContent"]["items"].size(), 1u) << manifest;
    const auto listed = dispatch_tool_call(app, "list_tex_files", {{"path", project.string()}});
    EXPECT_EQ(listed["structuredContent"]["files"].size(), 1u) << listed;

    // Once it is older than a minute, the next write of main.tex removes it.
    fs::last_write_time(left[0], fs::file_time_type::clock::now() - std::chrono::minutes(2));
    const auto saved = dispatch_tool_call(app, "write_tex_file",
                                          {{"path", project.string()}, {"relPath", "main.tex"}, {"content", "new"}});
    ASSERT_FALSE(saved.value("isError", false)) << saved;
    EXPECT_FALSE(fs::exists(left[0]));
}

TEST_F(ExportTest, finds_the_project_from_the_path_or_the_open_pdf) {
    files({"paper.pdf", "paper.tex"});
    // The path may name a file, and its folder is then the project.
    auto r = export_zip({{"path", (project / "paper.pdf").string()}});
    EXPECT_EQ(r["structuredContent"]["fileCount"], 2) << r.dump();

    // No workspace folder is set here, so with an empty path the open PDF is what leads to the
    // project.
    app->current_pdf.set((project / "paper.pdf").string());
    r = export_zip({{"path", ""}});
    EXPECT_EQ(r["structuredContent"]["fileCount"], 2) << r.dump();
    EXPECT_EQ(fake->shown().back().request.default_name, "paper-arxiv.zip");
}

TEST_F(ExportTest, failures_answer_without_writing) {
    // No answer is queued, so a call that reached the dialog would report a cancel. The first two
    // cases report errors instead, which shows that the folder is checked before the dialog opens.
    auto call = [&] { return dispatch_tool_call(app, "export_submission_zip", json::object()); };
    EXPECT_EQ(call(), (json{{"structuredContent", {{"ok", false}, {"error", "No active project folder to export."}}}}));

    app->workspace_folder.set(dir / "gone");
    EXPECT_EQ(call()["structuredContent"]["error"], "Project folder not found.");

    files({"main.aux", "main.log"});
    app->workspace_folder.set(project);
    // The same project gives a cancel without an answer and an error with one, so the search for
    // files to export starts only after a target is chosen.
    EXPECT_EQ(call(), (json{{"structuredContent", {{"cancelled", true}}}}));
    EXPECT_EQ(export_zip()["structuredContent"]["error"], "No clean source files found to export.");
    EXPECT_FALSE(staging_left());
    EXPECT_FALSE(fs::exists(zip));
}

TEST_F(ExportTest, missing_zip_program_fails_and_cleans_up) {
    files({"main.tex"});
    app->workspace_folder.set(project);
    // The captured login path is shared by the whole process, so it is saved here and put back for
    // the tests that follow.
    const auto old_login = shell_env::captured_login_path();
    json r;
    bool still_found;
    {
        // PATH points to the empty temporary folder, and the login path is cleared too because it
        // could also lead to zip.
        test_support::ScopedEnv path("PATH", tmp.path().string());
        shell_env::set_captured_login_path(std::nullopt);
        // The user tool folders stay on the PATH; a zip there would still be found.
        still_found = platform::process::find_program(shell_env::command_with_path("zip")).has_value();
        // The export has to run inside this block, while the changed PATH is in force.
        if (!still_found) r = export_zip();
        shell_env::set_captured_login_path(old_login);
    }
    // Skipping returns from the test, so it waits until the environment and login path are
    // restored.
    if (still_found) GTEST_SKIP() << "zip is in a user tool folder";
    EXPECT_EQ(r["structuredContent"],
              (json{{"ok", false}, {"error", "Failed to create ZIP archive: could not run zip: " + state::os_error_text(ENOENT)}}));
    EXPECT_FALSE(staging_left());
    EXPECT_TRUE(fs::is_empty(zip.parent_path()));
}

// The system's own reason reaches the answer: the archive cannot replace a
// folder, and a file that cannot be staged fails the export instead of
// leaving the archive without it.
TEST_F(ExportTest, failures_name_the_system_reason) {
    files({"main.tex"});
    app->workspace_folder.set(project);
    // The target is a folder with something in it. Moving the finished archive onto it fails with
    // EISDIR, and its content must survive.
    fs::create_directories(zip / "inside");
    const auto r = export_zip();
    EXPECT_EQ(r["structuredContent"], (json{{"ok", false}, {"error", "Failed to create ZIP archive: " + state::os_error_text(EISDIR)}}));
    EXPECT_FALSE(staging_left());
    EXPECT_TRUE(fs::is_directory(zip / "inside"));

    // Past the file size limit a write fails with EFBIG when SIGXFSZ is ignored.
    test_support::write_file(project / "big.tex", std::string(4096, 'x'));
    // A failed check in the child would not reach this process, so the child sends its result as
    // text through a pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // main.tex has 8 bytes and fits under the limit, while big.tex with 4096 does not. The
        // limit applies to regular files, so writing to the pipe still works.
        const rlimit small{1024, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Calls the export function directly, which needs no dialog or tool answer in the child.
        const auto exported = files::export_clean_zip(project, dir / "out" / "other.zip");
        const std::string text = exported.ok() ? "ok" : exported.message();
        const auto wrote = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(wrote == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[512];
    // Reading ends when the last write end is closed, so the parent has to close its own copy
    // first or this loop would never finish.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(said, "Could not copy big.tex for the archive: " + state::os_error_text(EFBIG));
    EXPECT_FALSE(fs::exists(dir / "out" / "other.zip"));
    EXPECT_FALSE(staging_left());
}

}  // namespace
