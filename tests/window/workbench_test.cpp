// The workbench page in the real window: start-up, modes and panes, zen
// mode, languages, themes, shortcuts, the settings dialog and a large file
// tree. Each test saves a screenshot of its main state beside the program.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "state/state.h"
#include "support/test_support.h"
#include "window/harness.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

std::string js(const json& value) { return value.dump(); }

// Helpers for the page scripts; waits until the start-up has shown its
// first payload.
constexpr const char* kStarted = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const until = async (fn, ms = 15000) => {
    for (let t = 0; t < ms; t += 50) { if (fn()) return true; await sleep(50); }
    return !!fn();
  };
  await until(() => window.__VLX_WORKBENCH__ && $('pagesColumn') && $('pagesColumn').childElementCount > 0);
  const wb = window.__VLX_WORKBENCH__;
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const change = (el, value) => { el.value = value; el.dispatchEvent(new Event('change', {bubbles: true})); };
  const key = (init, target = document.body) => {
    const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const pill = () => ($('statusPill').classList.contains('show') ? $('statusPill').firstChild.textContent : '');
  const visiblePanes = () => ['aiChatPane', 'editorPane', 'pdfPane'].filter((id) => shown($(id)));
)JS";

/// One program in one window on fresh home and data folders.
class Workbench {
public:
    explicit Workbench(const json& saved_state = json(), const std::map<std::string, std::string>& env = {}) {
        if (!saved_state.is_null()) (void)state::write_json_atomic(m_data / "state.json", saved_state);
        if (m_display.ok()) m_session = std::make_unique<window_test::Session>(m_display, m_data.path(), m_home.path(), env);
    }
    bool ok() const { return m_display.ok() && m_session && m_session->ok(); }
    std::string error() const { return !m_display.ok() ? "no Xvfb display" : m_session ? m_session->error() : "no session"; }

    /// Runs `body` after start-up; answers its value (a failure is recorded).
    json run(const std::string& body) {
        auto answer = m_session->run(std::string(kStarted) + body);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer.value("ok", json());
    }
    /// A screenshot once the page has drawn its last change.
    void shot(const std::string& name) {
        (void)run("await frame(); await sleep(150); await frame();");
        const fs::path path = fs::path(KESTROVA_EXE).parent_path() / ("workbench-" + name + ".png");
        ASSERT_TRUE(m_session->screenshot(path));
        std::cout << "screenshot: " << path.string() << std::endl;
    }

private:
    TempDir m_home, m_data;
    window_test::Display m_display;
    std::unique_ptr<window_test::Session> m_session;
};

#define START(wb, ...)     \
    Workbench wb{__VA_ARGS__}; \
    ASSERT_TRUE(wb.ok()) << wb.error()

/// A LaTeX project with its compiled PDF and a chapter in a subfolder.
struct Project {
    TempDir dir;
    Project() {
        test_support::write_file(dir / "main.tex", "\\documentclass{article}\\begin{document}Hi\\end{document}\n");
        test_support::write_file(dir / "chapters/intro.tex", "Intro.\n");
        test_support::write_file(dir / "main.pdf", test_support::minimal_pdf(2));
    }
    std::string path() const { return state::path_to_string(dir.path()); }
};

TEST(WorkbenchStart, without_history_the_page_offers_to_open_a_file_or_folder) {
    START(wb);
    const auto a = wb.run(R"JS(
      await until(() => $('filesList').textContent);
      return {heading: $('pagesColumn').querySelector('h3').textContent, buttons: [...$('pagesColumn').querySelectorAll('button')].map((b) => b.id),
              title: $('docTitle').textContent, sidebarOpen: !$('sidebar').classList.contains('collapsed'),
              filesTab: $('tabFiles').classList.contains('active'), hint: $('filesList').textContent,
              mode: wb.state.workspaceMode, modeText: $('workspaceModeSelect').selectedOptions[0].textContent,
              folderModesHidden: [...$('workspaceModeSelect').options].filter((o) => o.hidden).map((o) => o.value),
              version: $('appVersionStatus').textContent};
    )JS");
    EXPECT_EQ(a["heading"], "No PDF selected");
    EXPECT_EQ(a["buttons"], (json{"btnCenterOpenLocal", "btnCenterOpenFolder"}));
    EXPECT_EQ(a["title"], "Kestrova");
    EXPECT_EQ(a["sidebarOpen"], true);
    EXPECT_EQ(a["filesTab"], true);
    EXPECT_EQ(a["hint"], "Open a file or folder to see the file tree.");
    EXPECT_EQ(a["mode"], "ai_auto");
    EXPECT_EQ(a["modeText"], "LaTeX Notes (AI + Annotate)");
    EXPECT_EQ(a["folderModesHidden"], (json{"latex", "ai_suggest"}));
    // The version of this build, not a fixed text, before any check answers.
    EXPECT_EQ(a["version"], "Kestrova v2.0.5");
    wb.shot("start-empty");
}

TEST(WorkbenchStart, the_last_pdf_is_drawn_and_marked_in_the_files_tree) {
    TempDir docs;
    test_support::write_file(docs / "paper.pdf", test_support::minimal_pdf(3));
    const auto pdf = state::path_to_string(docs / "paper.pdf");
    START(wb, json{{"last_pdf", pdf}});
    const auto a = wb.run(R"JS(
      await until(() => window.__VLX_PDF_LOADED__ && $('pagesColumn').querySelector('canvas'));
      await until(() => $('filesList').querySelector('.tree-file.active'));
      const active = $('filesList').querySelector('.tree-file.active');
      return {title: $('docTitle').textContent, tip: $('docTitle').title, total: $('pageTotal').textContent,
              active: active && active.textContent, path: wb.state.path};
    )JS");
    EXPECT_EQ(a["title"], "paper.pdf");
    EXPECT_EQ(a["tip"], pdf);
    EXPECT_EQ(a["total"], "/ 3");
    EXPECT_NE(a["active"].get<std::string>().find("paper.pdf"), std::string::npos) << a.dump();
    EXPECT_EQ(a["path"], pdf);
    wb.shot("start-pdf");
}

TEST(WorkbenchStart, the_last_folder_opens_with_its_tree_and_its_pdf) {
    Project project;
    START(wb, json{{"last_workspace_folder", project.path()}});
    const auto a = wb.run(R"JS(
      await until(() => window.__VLX_PDF_LOADED__ && $('filesList').querySelector('.tree-file.active'));
      const rows = [...$('filesList').querySelectorAll('.tree-folder-toggle, .tree-file')].map((r) => r.textContent);
      return {group: $('filesList').querySelector('.tree-group-title').textContent, rows,
              closeButton: !!$('filesList').querySelector('.tree-close-btn'), title: $('docTitle').textContent,
              folderModes: [...$('workspaceModeSelect').options].filter((o) => !o.hidden).map((o) => o.value)};
    )JS");
    EXPECT_EQ(a["group"], project.dir.path().filename().string());
    EXPECT_EQ(a["rows"], (json{"▸chapters", "TEXintro.tex", "TEXmain.texMain", "PDFmain.pdf"})) << a.dump();
    EXPECT_EQ(a["closeButton"], true);
    EXPECT_EQ(a["title"], "main.pdf");
    EXPECT_EQ(a["folderModes"], (json{"read", "latex", "ai_auto", "ai_suggest"}));
    wb.shot("start-folder");

    // Closing the folder forgets it here and in the back end.
    const auto closed = wb.run(R"JS(
      $('filesList').querySelector('.tree-close-btn').click();
      await until(() => !wb.state.workspaceFolder);
      await frame();
      return {title: $('docTitle').textContent, status: pill(), hint: $('filesList').textContent};
    )JS");
    EXPECT_EQ(closed["title"], "No PDF opened");
    EXPECT_EQ(closed["status"], "Closed folder: " + project.dir.path().filename().string());
    EXPECT_EQ(closed["hint"], "Open a file or folder to see the file tree.");
}

}  // namespace
