// The window outlives its page: the web process behind it is killed (as a
// crash would end it) while the editor holds unsaved text, and the page
// comes back with what was open, says why, and offers the text back; a page
// that dies again right after its restart stops with a message instead of
// reloading for ever. Each test saves screenshots of its main states
// beside the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kHelpers = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && window.__VLX_LATEX__);
  const wb = window.__VLX_WORKBENCH__;
  const ed = () => window.__VLX_LATEX__.editor();
  const shown = (id) => !!$(id) && $(id).getClientRects().length > 0 && getComputedStyle($(id)).display !== 'none';
  const opened = () => until(() => window.__VLX_PDF_LOADED__ && !wb.state.loading && wb.state.editor.relPath && ed() && ed().getText());
)JS";

/// A paper of four pages, compiled, so the page opens on its PDF.
struct Paper {
    TempDir dir;
    static constexpr const char* kSource =
        "\\documentclass{article}\n"
        "\\begin{document}\n"
        "\\section{One}\nFirst page.\n\\newpage\n"
        "\\section{Two}\nSecond page.\n\\newpage\n"
        "\\section{Three}\nThird page.\n\\newpage\n"
        "\\section{Four}\nFourth page.\n"
        "\\end{document}\n";
    Paper() {
        test_support::write_file(dir / "main.tex", kSource);
        auto cmd = shell_env::command_with_path("latexmk");
        cmd.args = {"-pdf", "-interaction=nonstopmode", "main.tex"};
        cmd.cwd = dir.path();
        cmd.out = platform::process::Stdio::Null;
        cmd.err = platform::process::Stdio::Null;
        (void)platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
    }
    std::string path() const { return state::path_to_string(dir.path()); }
    bool compiled() const { return fs::is_regular_file(dir / "main.pdf"); }
};

/// The web processes of the program `pid`: its children named WebKitWebProcess.
std::vector<int> web_processes_of(int pid) { return window_test::children_of(pid, "WebKitWebProces"); }

/// One program in one window, opened on the paper's folder.
class Workbench : public window_test::Window {
public:
    explicit Workbench(const Paper& paper) : Window(kHelpers, "crash") {
        (void)state::write_json_atomic(data() / "state.json", json{{"last_workspace_folder", paper.path()}});
        start();
    }
    /// `body` in the page that came back after its process died. WebDriver
    /// ends a session whose page crashed, so a new session attaches to the
    /// program, which hands it the same window.
    json run_after_restart(const std::string& body) {
        EXPECT_FALSE(automation_address().empty());
        json answer;
        const bool answered = window_test::eventually(
            [&] {
                answer = session().run(script(body));
                if (answer.contains("ok")) return true;
                if (answer.dump().find("invalid session id") != std::string::npos) (void)reattach();
                return false;
            },
            150);
        EXPECT_TRUE(answered) << answer.dump();
        return answer.value("ok", json());
    }
    /// Kills the page's web process as a crash would end it.
    void kill_page() {
        const int program = program_pid();
        ASSERT_GT(program, 0);
        std::vector<int> pids;
        ASSERT_TRUE(window_test::eventually([&] { return !(pids = web_processes_of(program)).empty(); }, 20)) << "no web process";
        for (const int pid : pids) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
    }
};

/// The recovery copies the program keeps in its data folder.
std::vector<json> recovery_copies(const fs::path& data) {
    std::vector<json> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "recovery", ec))
        if (auto doc = state::read_json_file(entry.path())) out.push_back(*doc);
    return out;
}

constexpr const char* kEnd = "\uE010";

TEST(PageCrash, the_page_comes_back_with_its_document_and_offers_the_unsaved_text) {
    Paper paper;
    ASSERT_TRUE(paper.compiled()) << "latexmk made no PDF";
    Workbench wb(paper);
    ASSERT_TRUE(wb.ok()) << wb.error();
    ASSERT_EQ(wb.run("return await opened();"), true);

    // Two pages on with the page buttons, then a sentence typed at the end of
    // "Third page." in the editor.
    wb.click("#btnNextPage");
    wb.click("#btnNextPage");
    const auto before = wb.run(R"JS(
      await until(() => wb.state.currentPage === 3);
      const line = [...document.querySelectorAll('.cm-content .cm-line')].find((l) => l.textContent === 'Third page.');
      const r = line.getBoundingClientRect();
      return {page: wb.state.currentPage, pageY: (wb.els.viewerWrap.scrollTop - $('pageBox3').offsetTop) / wb.state.scale,
              path: wb.state.path, x: r.left + r.width / 2, y: r.top + r.height / 2};
    )JS");
    ASSERT_TRUE(before.is_object());
    ASSERT_EQ(before["page"], 3);
    wb.click_at(before["x"], before["y"]);
    wb.press_keys({kEnd});
    wb.type(" Words not saved yet.");
    const auto typed = wb.run(R"JS(
      await until(() => wb.state.editor.dirty && ed().getText().includes('Third page. Words not saved yet.'));
      // The host holds the view with the page it shows now.
      await until(() => window.__VLX_VIEW_KEPT__ && window.__VLX_VIEW_KEPT__.page === 3, 5000);
      return {dirty: wb.state.editor.dirty, kept: window.__VLX_VIEW_KEPT__};
    )JS");
    ASSERT_EQ(typed["dirty"], true);
    ASSERT_EQ(typed["kept"]["page"], 3);
    // A copy of the unsaved text is in the data folder, not in the project.
    ASSERT_TRUE(window_test::eventually(
        [&] {
            const auto copies = recovery_copies(wb.data());
            return copies.size() == 1 && copies[0].value("text", "").find("Third page. Words not saved yet.") != std::string::npos;
        },
        10));
    EXPECT_EQ(recovery_copies(wb.data())[0]["file"], state::path_to_string(paper.dir / "main.tex"));
    wb.shot("before");

    wb.kill_page();
    const auto back = wb.run_after_restart(R"JS(
      if (!(await until(() => shown('viewRestartNotice') && shown('recoveryBanner'), 30000))) throw new Error('not back yet');
      await opened();
      // Back in full once the page keeps its view with the host again and the
      // scroll to the kept place has reached the page's own count.
      await until(() => window.__VLX_VIEW_KEPT__ && wb.state.currentPage === 3, 10000);
      return {notice: $('viewRestartNoticeText').textContent, path: wb.state.path, page: wb.state.currentPage,
              pageY: (wb.els.viewerWrap.scrollTop - $('pageBox3').offsetTop) / wb.state.scale, relPath: wb.state.editor.relPath, dirty: wb.state.editor.dirty,
              text: ed().getText(), offer: $('recoveryBannerText').textContent, restore: $('btnRestoreRecovered').textContent,
              keep: $('btnKeepDiskVersion').textContent, address: location.href};
    )JS");
    ASSERT_TRUE(back.is_object()) << "the page did not come back";
    EXPECT_EQ(back["notice"], "The view crashed and was restarted. What was open has been reopened.");
    EXPECT_EQ(back["path"], before["path"]);
    EXPECT_EQ(back["page"], 3);
    // The same place on that page, within a few points: the page fits the
    // pane anew, and its zoom may come out a step apart.
    EXPECT_NEAR(back.value("pageY", -1000.0), before["pageY"].get<double>(), 4.0);
    EXPECT_EQ(back["relPath"], "main.tex");
    // The disk text is shown and left alone until the user chooses.
    EXPECT_EQ(back["dirty"], false);
    EXPECT_EQ(back["text"], Paper::kSource);
    EXPECT_EQ(test_support::read_file(paper.dir / "main.tex"), Paper::kSource);
    EXPECT_EQ(back["offer"], "Unsaved changes to this file were kept from before the page was reloaded or stopped.");
    EXPECT_EQ(back["restore"], "Restore unsaved changes");
    EXPECT_EQ(back["keep"], "Keep the disk version");
    // A later reload is a plain one.
    EXPECT_EQ(back["address"], "kestrova://localhost/index.html");
    wb.shot("restarted");

    wb.click("#btnRestoreRecovered");
    const auto restored = wb.run(R"JS(
      await until(() => !shown('recoveryBanner'));
      return {text: ed().getText(), dirty: wb.state.editor.dirty, select: $('texFileSelect').selectedOptions[0].textContent};
    )JS");
    ASSERT_TRUE(restored.is_object());
    EXPECT_NE(restored.value("text", "").find("Third page. Words not saved yet."), std::string::npos);
    EXPECT_EQ(restored["dirty"], true);
    EXPECT_EQ(restored["select"], "main.tex ★ ●");
    EXPECT_EQ(test_support::read_file(paper.dir / "main.tex"), Paper::kSource);
    wb.shot("restored");

    // Saved (Ctrl+Shift+S in the editor): the file takes the text and the copy goes.
    using window_test::input::kControl;
    using window_test::input::kShift;
    wb.click(".cm-content .cm-line");
    wb.chord({kControl, kShift, "s"});
    ASSERT_TRUE(window_test::eventually([&] { return recovery_copies(wb.data()).empty(); }, 10));
    EXPECT_NE(test_support::read_file(paper.dir / "main.tex").find("Third page. Words not saved yet."), std::string::npos);
}

TEST(PageCrash, a_page_that_dies_again_right_after_its_restart_stops_with_a_message) {
    Paper paper;
    ASSERT_TRUE(paper.compiled()) << "latexmk made no PDF";
    Workbench wb(paper);
    ASSERT_TRUE(wb.ok()) << wb.error();
    ASSERT_EQ(wb.run("return await opened();"), true);

    wb.kill_page();
    const auto first = wb.run_after_restart(R"JS(
      if (!(await until(() => shown('viewRestartNotice'), 30000))) throw new Error('not back yet');
      return {notice: shown('viewRestartNotice')};
    )JS");
    ASSERT_TRUE(first.is_object()) << "the page did not come back";
    ASSERT_EQ(first["notice"], true);

    wb.kill_page();
    const auto stopped = wb.run_after_restart(R"JS(
      if (!(await until(() => shown('viewStoppedNotice'), 30000))) throw new Error('not back yet');
      // What the page asked of the back end has come back: nothing is opening.
      await idle();
      return {heading: $('viewStoppedHeading').textContent, line: $('viewStoppedLine').textContent,
              buttons: [...$('viewStoppedNotice').querySelectorAll('button')].map((b) => b.textContent),
              pdfLoaded: window.__VLX_PDF_LOADED__ === true, path: wb.state.path || ''};
    )JS");
    ASSERT_TRUE(stopped.is_object()) << "the page did not come back";
    EXPECT_EQ(stopped["heading"], "The view keeps stopping");
    EXPECT_NE(stopped.value("line", "").find("stopped again right after it was restarted (it crashed)"), std::string::npos);
    EXPECT_EQ(stopped["buttons"], (json{"Try again", "📄 Open File...", "📁 Open Folder..."}));
    // Nothing was opened, so whatever killed the page is not met again.
    EXPECT_EQ(stopped["pdfLoaded"], false);
    EXPECT_EQ(stopped["path"], "");
    wb.shot("stopped");

    // The way out: "Try again" brings the document back.
    wb.click("#btnViewTryAgain");
    const auto again = wb.run_after_restart(R"JS(
      if (!(await until(() => window.__VLX_PDF_LOADED__ && wb.state.path, 30000))) throw new Error('not back yet');
      return {path: wb.state.path, stopped: shown('viewStoppedNotice')};
    )JS");
    ASSERT_TRUE(again.is_object()) << "the page did not come back";
    EXPECT_EQ(again["path"], state::path_to_string(paper.dir / "main.pdf"));
    EXPECT_EQ(again["stopped"], false);
}

}  // namespace
