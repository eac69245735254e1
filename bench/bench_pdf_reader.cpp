// The PDF reader's figures in the window, each against PDF.js's own cost
// measured in the same run on the same file:
// - the first page painted of a 20-page paper from the open call, against
//   reading the same bytes and PDF.js parsing and rendering that page alone;
// - scrolling a 300-page PDF: how long each frame keeps the page busy (p95)
//   and how many pages were drawn, against the same scroll over an empty
//   column of the same height;
// - finding a word over 300 pages, against extracting the text of every
//   page with PDF.js alone.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
#include "papers.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, ms = 60000) => { for (let t = 0; t < ms; t += 10) { if (fn()) return true; await sleep(10); } return !!fn(); };
  await until(() => window.__VLX_WORKBENCH__);
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const pct = (xs, p) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
  const bytesOf = async (path) => new Uint8Array(await window.__HOST__.core.invoke('read_pdf_bytes', {path}));
  // Page n of a newly laid out document painted (a box other than `old`).
  const painted = (n, old) => new Promise((resolve) => {
    const check = () => { const s = document.getElementById('pageBox' + n); return s && s !== old && s.dataset.painted; };
    if (check()) { resolve(); return; }
    const watch = new MutationObserver(() => { if (check()) { watch.disconnect(); resolve(); } });
    watch.observe(document.getElementById('pagesColumn'), {subtree: true, childList: true, attributes: true, attributeFilter: ['data-painted']});
  });
)JS";

json run(window_test::Session& session, const std::string& body) {
    auto answer = session.run(std::string(kHelpers) + body);
    if (!answer.contains("ok")) std::fprintf(stderr, "bench_pdf_reader: %s: %s\n", body.substr(0, 60).c_str(), answer.dump().c_str());
    return answer.value("ok", json());
}

// From the open call to page 1's canvas painted, against reading the bytes
// and PDF.js rendering page 1 at the same zoom into a canvas.
json first_page(window_test::Session& session, const std::string& paper) {
    return run(session, "const path = " + json(paper).dump() + ";" + R"JS(
      const ours = [], alone = [];
      // PDF.js at its best: a parser worker of its own, started once (after
      // the page's first open has set the library's worker address).
      let worker = null;
      // At most 9 rounds, fewer on a slow machine so the script ends in time.
      const deadline = performance.now() + 20000;
      for (let i = 0; i < 9 && (i < 3 || performance.now() < deadline); i++) {
        const t = performance.now();
        const shown = painted(1, document.getElementById('pageBox1'));
        const open = f.call('openPdfDocument', path);
        await shown;
        ours.push(performance.now() - t);
        await open;
        worker ||= new window.__PDFJS__.PDFWorker({name: 'bench-alone'});
        await sleep(150);
        const scale = wb.state.scale, dpr = Math.min(window.devicePixelRatio || 1, 2.5);
        const t2 = performance.now();
        const bytes = await bytesOf(path);
        const doc = await window.__PDFJS__.getDocument({worker, data: bytes, useSystemFonts: true, isEvalSupported: false,
          cMapUrl: '/pdfjs/cmaps/', cMapPacked: true, standardFontDataUrl: '/pdfjs/standard_fonts/'}).promise;
        const page = await doc.getPage(1);
        const viewport = page.getViewport({scale});
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(viewport.width * dpr);
        canvas.height = Math.floor(viewport.height * dpr);
        await page.render({canvasContext: canvas.getContext('2d', {alpha: false}), viewport,
                           transform: dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined}).promise;
        alone.push(performance.now() - t2);
        await doc.destroy();
        await sleep(150);
      }
      // The first of each is a warm-up.
      worker.destroy();
      return {ours: median(ours.slice(1)), alone: median(alone.slice(1))};
    )JS");
}

// Scrolls the viewer from the top a fixed distance per frame; per frame,
// the time from its start until the page can take a new task, and how many
// pages hold a drawing. The baseline scrolls the same distances over an
// empty column of the same height in the same viewer. (Two calls: each
// script must end within WebDriver's 30 s.)
constexpr const char* kSweep = R"JS(
  const wrap = document.getElementById('viewerWrap');
  const step = Math.round(wrap.clientHeight * 0.35);
  const frames = Math.min(240, Math.floor((wrap.scrollHeight - wrap.clientHeight) / step));
  const idle = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); });
  const held = () => [...wb.state.pageRenderState.values()].filter((s) => s.canvas).length;
  const sweep = async (count = frames) => {
    const busy = [], gaps = [];
    let last = null, most = 0;
    // A slow machine stops early rather than pass WebDriver's limit.
    const deadline = performance.now() + 18000;
    for (let i = 0; i < count && performance.now() < deadline; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const t = performance.now();
      if (last !== null) gaps.push(t - last);
      last = t;
      wrap.scrollTop += step;
      busy.push((await idle()) - t);
      most = Math.max(most, held());
    }
    return {busyP95: pct(busy, 0.95), gapP95: pct(gaps, 0.95), most, frames: busy.length};
  };
  wrap.scrollTop = 0;
  await sleep(400);
)JS";

json scrolling(window_test::Session& session, const std::string& book) {
    auto ours = run(session, "const path = " + json(book).dump() + ";" + R"JS(
      await f.call('openPdfDocument', path);
      // The pages drawn at the open finish first: the sweep measures scrolling.
      await until(() => { const s = wb.state.pageRenderState.get(1); return s && s.renderedScale === wb.state.scale; });
      await sleep(1500);
    )JS" + std::string(kSweep) + R"JS(
      const r = await sweep();
      await sleep(800);
      return {...r, step, end: held(), shells: wb.state.pageRenderState.size};
    )JS");
    auto empty = run(session, std::string(kSweep).replace(0, 0, R"JS(
      const column = document.getElementById('pagesColumn');
      const height = column.scrollHeight;
      await f.call('closePdfTab', wb.state.activePdfTabId);
      await until(() => !wb.state.pdfDoc, 5000);
      column.textContent = '';
      const block = document.createElement('div');
      block.style.height = height + 'px';
      block.style.width = '10px';
      column.appendChild(block);
    )JS") + "return await sweep(" + std::to_string(ours.is_object() ? ours.value("frames", 0) : 0) + ");");
    if (!ours.is_object() || !empty.is_object()) return json();
    ours["emptyBusyP95"] = empty["busyP95"];
    ours["emptyGapP95"] = empty["gapP95"];
    return ours;
}

// A search of every page's text from a freshly opened document, against
// PDF.js extracting the same pages' text alone.
json find_all(window_test::Session& session, const std::string& book) {
    return run(session, "const path = " + json(book).dump() + ";" + R"JS(
      const input = document.getElementById('pdfFindInput');
      const ours = [], alone = [];
      const worker = new window.__PDFJS__.PDFWorker({name: 'bench-alone'});
      const deadline = performance.now() + 15000;
      for (let i = 0; i < 4 && (i < 2 || performance.now() < deadline); i++) {
        f.call('closePdfFind');
        await f.call('openPdfDocument', path);
        await sleep(300);
        f.call('openPdfFind');
        input.value = 'supremum';
        const t = performance.now();
        input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
        await until(() => document.getElementById('pdfFindCount').textContent === '0 / 0');
        ours.push(performance.now() - t);
        const bytes = await bytesOf(path);
        const doc = await window.__PDFJS__.getDocument({worker, data: bytes, useSystemFonts: true, isEvalSupported: false}).promise;
        const t2 = performance.now();
        let chars = 0;
        for (let p = 1; p <= doc.numPages; p++) {
          const content = await (await doc.getPage(p)).getTextContent();
          chars += content.items.map((it) => it.str || '').join('').length;
        }
        alone.push(performance.now() - t2);
        await doc.destroy();
      }
      f.call('closePdfFind');
      worker.destroy();
      return {ours: median(ours.slice(1)), alone: median(alone.slice(1))};
    )JS");
}

}  // namespace

int main() {
    test_support::TempDir home, data, docs;
    if (!bench_papers::compile(docs.path(), "paper20", bench_papers::paper_tex(20)) ||
        !bench_papers::compile(docs.path(), "book300", bench_papers::paper_tex(300))) {
        std::fprintf(stderr, "bench_pdf_reader: pdflatex could not make the PDFs\n");
        return 1;
    }
    window_test::Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_pdf_reader: no Xvfb display\n");
        return 1;
    }
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_pdf_reader: %s\n", session.error().c_str());
        return 1;
    }
    const auto paper = state::path_to_string(docs / "paper20.pdf");
    const auto book = state::path_to_string(docs / "book300.pdf");
    const auto first = first_page(session, paper);
    const auto scroll = scrolling(session, book);
    const auto find = find_all(session, book);
    if (!first.is_object() || !scroll.is_object() || !find.is_object()) return 1;
    const double ours = first["ours"].get<double>(), alone = first["alone"].get<double>();
    std::printf("first page painted from open, 20-page paper / PDF.js reading and rendering it alone: %.2f "
                "(target <= 1.3, and under 300 ms; median %.0f ms vs %.0f ms)\n", ours / alone, ours, alone);
    const double busy = scroll["busyP95"].get<double>(), empty_busy = scroll["emptyBusyP95"].get<double>();
    std::printf("scrolling 300 pages, busy time per frame p95 beyond the empty column's: %.1f ms (target <= 16; p95 %.1f ms vs %.1f ms); "
                "frame interval p95 %.1f ms vs %.1f ms; at most %d of %d pages held drawn, %d at the end, over %d frames of %d px\n",
                busy - empty_busy, busy, empty_busy, scroll["gapP95"].get<double>(),
                scroll["emptyGapP95"].get<double>(), scroll["most"].get<int>(), scroll["shells"].get<int>(), scroll["end"].get<int>(),
                scroll["frames"].get<int>(), scroll["step"].get<int>());
    const double fo = find["ours"].get<double>(), fa = find["alone"].get<double>();
    std::printf("find over 300 pages / PDF.js extracting their text alone: %.2f (target <= 1.5; median %.0f ms vs %.0f ms)\n",
                fo / fa, fo, fa);
    return 0;
}
