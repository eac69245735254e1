// The LaTeX editor in the window, each figure against a baseline measured
// in the same run on the same project:
//   typing into a 10,000-line file: keystroke to painted frame, p95  vs  the same typing into
//     CodeMirror alone on the same text over the Code pane  (target <= 1.1; also at a writer's pace)
//   opening that file in the Code pane  vs  CodeMirror opening the same text alone  (target <= 1.5)
//   save, compile and show the PDF  vs  the compile_latex tool's own time  (target <= 1.3)
//   SyncTeX click on the PDF to the revealed line  vs  the synctex_inverse lookup alone: in the
//     open file against the lookup and one frame (target <= 1.3), in one the jump opens (target <= 2)
//
//   bench_editor_window [rounds]   (default 7; medians of the rounds are compared)

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include "state/state.h"
#include "support/test_support.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A 10,000-line source with headings, environments and prose.
std::string big_source() {
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        if (i % 200 == 0) text += "\\section{Section " + std::to_string(i / 200) + "}\n";
        else if (i % 50 == 0) text += "\\begin{theorem}[Claim " + std::to_string(i) + "]\n";
        else if (i % 50 == 1) text += "\\end{theorem}\n";
        else text += "Line " + std::to_string(i) + " of the long file, with $x_" + std::to_string(i % 10) + " + y$ and some words.\n";
    }
    return text;
}

// About twenty pages in three chapters, compiled once so the page starts on its PDF.
void write_project(const fs::path& dir) {
    std::string main = "\\documentclass{article}\n\\begin{document}\n";
    for (int c = 1; c <= 3; ++c) {
        std::string chapter = "\\section{Chapter " + std::to_string(c) + "}\n";
        for (int p = 0; p < 60; ++p)
            chapter += "Paragraph " + std::to_string(p) + " of chapter " + std::to_string(c) +
                       " with enough words to fill a few lines of the page, $a_" + std::to_string(p) + " = b$.\n\n";
        test_support::write_file(dir / ("chapters/c" + std::to_string(c) + ".tex"), chapter);
        main += "\\input{chapters/c" + std::to_string(c) + "}\n";
    }
    test_support::write_file(dir / "main.tex", main + "\\end{document}\n");
    test_support::write_file(dir / "notes/big.tex", big_source());
    auto cmd = shell_env::command_with_path("latexmk");
    cmd.args = {"-pdf", "-synctex=1", "-interaction=nonstopmode", "main.tex"};
    cmd.cwd = dir;
    cmd.out = platform::process::Stdio::Null;
    cmd.err = platform::process::Stdio::Null;
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(180);
    (void)platform::process::run(cmd, options);
}

constexpr const char* kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const until = async (fn, ms = 25000) => { for (let t = 0; t < ms; t += 20) { if (fn()) return true; await sleep(20); } return !!fn(); };
  await until(() => window.__VLX_WORKBENCH__ && window.__VLX_LATEX__);
  const wb = window.__VLX_WORKBENCH__;
  const ed = () => window.__VLX_LATEX__.editor();
  const tool = (name, args) => window.__HOST__.core.invoke('dispatch_tool', {name, arguments: args});
  // After the next frame has been painted.
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // Checks `fn` once per frame; answers after the frame in which it held was painted.
  const untilFrame = (fn, ms = 10000) => new Promise((resolve) => {
    const start = performance.now();
    const check = () => {
      if (fn() || performance.now() - start > ms) setTimeout(resolve, 0);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  // Until the pages drawn after a reload have their text layers too, so
  // that one round's drawing does not run into the next round.
  const pagesSettled = async () => {
    await until(() => {
      const drawn = [...document.querySelectorAll('#pagesColumn .page-shell')].filter((s) => s.querySelector('canvas'));
      return drawn.length > 0 && drawn.every((s) => s.querySelector('.textLayer .endOfContent'));
    }, 10000);
    await sleep(200);
    await painted();
  };
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
)JS";

struct Failed {};

// One script in the page; a failure ends the benchmark (by exception, so the
// window and its driver are closed on the way out).
json run(window_test::Session& session, const std::string& body) {
    auto answer = session.run(std::string(kHelpers) + body);
    if (!answer.contains("ok")) {
        std::fprintf(stderr, "bench_editor_window: %s\n", answer.dump().c_str());
        throw Failed{};
    }
    return answer["ok"];
}

using bench::median;

// Runs `body` once per round; each answer is {page, alone}. Medians of both.
std::pair<double, double> rounds_of(window_test::Session& session, int rounds, const std::string& body) {
    std::vector<double> page, alone;
    for (int i = 0; i < rounds; ++i) {
        const auto r = run(session, "const round = " + std::to_string(i) + ";\n" + body);
        page.push_back(r["page"].get<double>());
        alone.push_back(r["alone"].get<double>());
    }
    return {median(page), median(alone)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    test_support::TempDir home, data, project;
    write_project(project.path());
    (void)state::write_json_atomic(data / "state.json", json{{"last_workspace_folder", state::path_to_string(project.path())}});
    window_test::Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_editor_window: no Xvfb display\n");
        return 1;
    }
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_editor_window: %s\n", session.error().c_str());
        return 1;
    }
    try {
        (void)run(session, R"JS(
          await until(() => window.__VLX_PDF_LOADED__ && wb.state.editor.relPath && ed());
          $('texEngineSelect').value = 'auto';
        )JS");
        // Opening the long file, and the same text in an editor of the same configuration alone.
        std::fprintf(stderr, "bench_editor_window: opening\n");
        const auto open = rounds_of(session, rounds, R"JS(
          const text = (await tool('read_tex_file', {path: wb.state.path, relPath: 'notes/big.tex'})).structuredContent.content;
          const host = document.createElement('div');
          host.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:700px;overflow:hidden;z-index:-1';
          host.className = 'code-host';
          document.body.appendChild(host);
          await wb.features.call('openTexFile', 'main.tex', {discardChanges: true});
          await painted();
          let t = performance.now();
          await wb.features.call('openTexFile', 'notes/big.tex');
          await painted();
          const page = performance.now() - t;
          t = performance.now();
          const other = window.__VLX_LATEX__.standaloneEditor(host, text);
          await painted();
          const alone = performance.now() - t;
          other.destroy();
          host.remove();
          return {page, alone};
        )JS");

        std::fprintf(stderr, "bench_editor_window: typing\n");
        // Typing at the end of a line in the middle of the long file, in batches
        // so that a slow machine keeps each script within the driver's limit.
        (void)run(session, R"JS(
          await wb.features.call('openTexFile', 'notes/big.tex');
          ed().setCursor(5000, 200);
          ed().focus();
          await painted();
        )JS");
        // The same typing into an editor of the same configuration alone, laid
        // over the Code pane at its size: what CodeMirror itself costs here.
        // Paced, the keys come at a writer's irregular speed, so the work the
        // page does once typing rests (the outline, completions) meets the keys.
        const auto typing = [&](const std::string& editor, bool paced = false) {
            std::vector<double> keystrokes;
            for (int batch = 0; batch < (paced ? 2 : 6); ++batch) {
                const auto times = run(session, "const typer = " + editor + ";\nconst paced = " + (paced ? "true" : "false") + ";\n" + R"JS(
                  const pauses = [60, 180, 90, 260, 120, 75, 210, 140];
                  const times = [];
                  const chars = 'the quick brown fox jumps over the lazy dog ';
                  typer.focus();
                  for (let i = 0; i < 50; i++) {
                    // The keystroke arrives at the start of a frame, as input does.
                    times.push(await new Promise((resolve) => requestAnimationFrame(() => {
                      const t = performance.now();
                      typer.typeText(chars[i % chars.length]);
                      setTimeout(() => resolve(performance.now() - t), 0);
                    })));
                    if (paced) await sleep(pauses[i % pauses.length]);
                  }
                  return times;
                )JS");
                for (const auto& t : times) keystrokes.push_back(t.get<double>());
            }
            std::sort(keystrokes.begin(), keystrokes.end());
            return keystrokes;
        };
        const auto keystrokes = typing("ed()");
        const auto paced_keystrokes = typing("ed()", true);
        (void)run(session, R"JS(
          const text = (await tool('read_tex_file', {path: wb.state.path, relPath: 'notes/big.tex'})).structuredContent.content;
          const r = $('cmHost').getBoundingClientRect();
          const host = document.createElement('div');
          host.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;overflow:hidden;z-index:50`;
          host.className = 'code-host';
          host.id = 'benchAloneHost';
          document.body.appendChild(host);
          window.__benchAlone = window.__VLX_LATEX__.standaloneEditor(host, text);
          window.__benchAlone.setCursor(5000, 200);
          await painted();
        )JS");
        const auto alone_keystrokes = typing("window.__benchAlone");
        const auto alone_paced = typing("window.__benchAlone", true);
        (void)run(session, "window.__benchAlone.destroy(); $('benchAloneHost').remove(); delete window.__benchAlone;");

        // Save, compile and show, against the tool alone on the same project.
        (void)run(session, "await wb.features.call('openTexFile', 'chapters/c1.tex', {discardChanges: true}); await pagesSettled();");
        std::fprintf(stderr, "bench_editor_window: compiling\n");
        const auto compile = rounds_of(session, rounds, R"JS(
          const path = wb.state.path;
          // The page: an edit, then Recompile until the new PDF is drawn.
          ed().setCursor(2, 1);
          ed().typeText('x');
          const before = wb.state.editor.lastCompile;
          let t = performance.now();
          $('btnCompile').click();
          await until(() => wb.state.editor.lastCompile !== before && !wb.state.editor.compiling && !wb.state.loading
            && $('pageBox1') && $('pageBox1').querySelector('canvas'));
          await painted();
          const page = performance.now() - t;
          // The tool alone, after the same kind of edit.
          const c = (await tool('read_tex_file', {path, relPath: 'chapters/c2.tex'})).structuredContent.content;
          await tool('write_tex_file', {path, relPath: 'chapters/c2.tex', content: 'y' + c, force: true});
          t = performance.now();
          const answer = await tool('compile_latex', {path, engine: 'auto'});
          const alone = performance.now() - t;
          if (!answer.structuredContent.ok) throw new Error('the project did not compile: ' + answer.structuredContent.error);
          // The watcher takes in the PDF the tool wrote before the next round starts.
          const shown = answer.structuredContent.pdfMtime;
          await until(() => Math.abs(wb.state.mtime - shown) < 0.001 && !wb.state.loading, 8000);
          await pagesSettled();
          return {page, alone};
        )JS");

        // A SyncTeX click on the PDF to the revealed line, against the tool alone:
        // once into the file already open, once into another file that the jump opens.
        const std::string sync_round = R"JS(
          const path = wb.state.path;
          const box = $('pageBox1');
          box.scrollIntoView();
          await wb.features.call('openTexFile', startFile, {discardChanges: true});
          ed().setCursor(1, 1);
          await sleep(1800);
          await painted();
          const r = box.getBoundingClientRect();
          const x = r.left + r.width * 0.3, y = r.top + r.height * (0.2 + 0.05 * (round % 4));
          let t = performance.now();
          box.querySelector('canvas').dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true, clientX: x, clientY: y}));
          await untilFrame(() => ed().flashedLine() > 0);
          const page = performance.now() - t;
          if (wb.state.editor.relPath !== 'chapters/c1.tex') throw new Error('the click went to ' + wb.state.editor.relPath);
          const px = (x - r.left) / r.width * 612, py = (y - r.top) / r.height * 792;
          t = performance.now();
          await tool('synctex_inverse', {path, page: 1, x: px, y: py, hintText: ''});
          const alone = performance.now() - t;
          return {page, alone};
        )JS";
        std::fprintf(stderr, "bench_editor_window: SyncTeX\n");
        const auto sync_same = rounds_of(session, rounds, "const startFile = 'chapters/c1.tex';\n" + sync_round);
        const auto sync_other = rounds_of(session, rounds, "const startFile = 'main.tex';\n" + sync_round);
        const auto [open_page, open_alone] = open;
        const double p95 = keystrokes[keystrokes.size() * 95 / 100], typing_median = keystrokes[keystrokes.size() / 2];
        const double alone_p95 = alone_keystrokes[alone_keystrokes.size() * 95 / 100];
        const auto [compile_page, compile_alone] = compile;
        const auto [same_page, same_alone] = sync_same;
        const auto [other_page, other_alone] = sync_other;
        std::printf("typing into a 10,000-line file, keystroke to painted frame p95 / CodeMirror alone on the same text: %.2f "
                    "(target <= 1.1; p95 %.1f ms vs %.1f ms, median %.1f ms; %.2f of a 16 ms frame)\n",
                    p95 / alone_p95, p95, alone_p95, typing_median, p95 / 16.0);
        std::printf("  typing at a writer's pace (60-260 ms between keys): p95 %.1f ms, median %.1f ms\n",
                    paced_keystrokes[paced_keystrokes.size() * 95 / 100], paced_keystrokes[paced_keystrokes.size() / 2]);
        std::printf("  the same typing into CodeMirror alone on the same text: p95 %.1f ms, median %.1f ms; paced p95 %.1f ms, median %.1f ms\n",
                    alone_p95, alone_keystrokes[alone_keystrokes.size() / 2], alone_paced[alone_paced.size() * 95 / 100],
                    alone_paced[alone_paced.size() / 2]);
        std::printf("opening the 10,000-line file / CodeMirror opening the same text alone: %.2f (target <= 1.5; %.1f ms vs %.1f ms)\n",
                    open_page / open_alone, open_page, open_alone);
        std::printf("save, compile and show / compile_latex alone: %.2f (target <= 1.3; %.0f ms vs %.0f ms)\n",
                    compile_page / compile_alone, compile_page, compile_alone);
        constexpr double kFrameMs = 1000.0 / 60;
        std::printf("SyncTeX click to revealed line in the open file / (synctex_inverse alone + one frame): %.2f "
                    "(target <= 1.3; %.1f ms vs %.1f + %.1f ms)\n",
                    same_page / (same_alone + kFrameMs), same_page, same_alone, kFrameMs);
        std::printf("SyncTeX click to revealed line in another file / synctex_inverse alone: %.2f (target <= 2; %.1f ms vs %.1f ms)\n",
                    other_page / other_alone, other_page, other_alone);
    } catch (const Failed&) {
        return 1;
    }
    return 0;
}
