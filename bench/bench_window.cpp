// Window figures, each as a ratio against a baseline measured in the same
// run: reading a 50 MB PDF into the page through read_pdf_bytes against a
// plain fetch of the same bytes from the page scheme; the median round
// trip of 1,000 sequential dispatch_tool calls (stat_pdf of a small PDF)
// against plain scheme fetches of that PDF's bytes, and a 1 ms budget; the
// workbench page's start to its first drawn frame against the start of an
// empty page on the same scheme; and building and drawing a Files tree of
// 10,000 files against a plain list of the same rows, drawn where they fit,
// and a 50 ms budget.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "state/state.h"
#include "support/test_support.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"
#include "stats.h"

namespace {

namespace fs = std::filesystem;

using bench::median;

// The median, over fresh loads of the index page, of the time from the
// navigation's start to the first frame drawn after start-up
// ("vlx-workbench-drawn").
std::optional<double> median_start(window_test::Session& session) {
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
        session.navigate("kestrova://localhost/index.html");
        const auto w = session.run(R"JS(
          for (let t = 0; t < 10000 && !performance.getEntriesByName('vlx-workbench-drawn').length; t += 20)
            await new Promise((r) => setTimeout(r, 20));
          const m = performance.getEntriesByName('vlx-workbench-drawn')[0];
          return m ? m.startTime : null;
        )JS");
        if (!w.value("ok", nlohmann::json()).is_number()) {
            std::fprintf(stderr, "bench_window: no start figure: %s\n", w.dump().c_str());
            return std::nullopt;
        }
        if (i > 0) times.push_back(w["ok"].get<double>());  // the first load warms up
    }
    return median(times);
}

// The workbench's start against the start of an empty page on the same
// scheme: the same index page and libraries, with the live override
// putting an empty body and a script that only marks its first frame in
// place of the workbench.
std::optional<std::pair<double, double>> measure_start(const window_test::Display& display, window_test::Session& session,
                                                       const fs::path& data, const fs::path& home) {
    const auto workbench = median_start(session);
    test_support::TempDir bundle;
    test_support::write_file(bundle / "app.css", "");
    test_support::write_file(bundle / "body.html", "");
    test_support::write_file(bundle / "app.js",
                             "window.__VLX_APP_BOOTED__ = true;"
                             "requestAnimationFrame(() => performance.mark('vlx-workbench-drawn'));");
    window_test::Session empty(display, data, home, {{"VLX_LIVE_WEB_DIR", bundle.path().string()}});
    if (!empty.ok()) {
        std::fprintf(stderr, "bench_window: %s\n", empty.error().c_str());
        return std::nullopt;
    }
    const auto baseline = median_start(empty);
    if (!workbench || !baseline) return std::nullopt;
    return std::make_pair(*workbench, *baseline);
}

// The files of the 10,000-file folder, as the Files tree takes them.
constexpr const char* kTreeFiles = R"JS(
      for (let t = 0; t < 10000 && !window.__VLX_WORKBENCH__; t += 20) await new Promise((r) => setTimeout(r, 20));
      const wb = window.__VLX_WORKBENCH__;
      const texFiles = [];
      for (let i = 0; i < 10000; i++) {
        const rel = `chapter${i % 40}/section${i % 9}/part${i}.tex`;
        texFiles.push({relPath: rel, absPath: '/bench/' + rel, name: `part${i}.tex`, isMain: i === 0});
      }
      const mid = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
)JS";

// The median of building the tree of a 10,000-file folder and drawing the
// next frame; and of working out the same rows (folders, indented files)
// as a plain list and drawing those that fit. (Two scripts: each must end within WebDriver's 30 s.)
std::optional<std::pair<double, double>> measure_tree(window_test::Session& session) {
    const auto ours = session.run(std::string(kTreeFiles) + R"JS(
      document.getElementById('sidebar').classList.remove('collapsed');
      const times = [];
      for (let run = 0; run < 21; run++) {
        wb.state.workspaceFolder = {path: '/bench', name: 'bench', texFiles: texFiles.slice()};
        const t = performance.now();
        wb.renderFileTree();
        void document.getElementById('filesList').offsetHeight;
        await new Promise((r) => requestAnimationFrame(r));
        times.push(performance.now() - t);
      }
      return mid(times);
    )JS");
    const auto plain = session.run(std::string(kTreeFiles) + R"JS(
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:260px;height:600px;overflow:auto;z-index:-1';
      document.body.appendChild(host);
      const times = [];
      for (let run = 0; run < 21; run++) {
        const t = performance.now();
        // Every row worked out, those that fit drawn (as the tree draws its rows).
        const rows = [];
        let folder = '';
        for (const f of texFiles.slice().sort((a, b) => (a.relPath < b.relPath ? -1 : 1))) {
          const dir = f.relPath.slice(0, f.relPath.lastIndexOf('/'));
          if (dir !== folder) rows.push({text: (folder = dir), depth: 0});
          rows.push({text: f.name, depth: 1});
        }
        const list = document.createElement('ul');
        list.style.height = rows.length * 22 + 'px';
        for (const r of rows.slice(0, Math.ceil(600 / 22) + 1)) {
          const row = document.createElement('li');
          row.style.cssText = `height:22px;padding-left:${8 + 16 * r.depth}px`;
          row.textContent = r.text;
          list.appendChild(row);
        }
        host.textContent = '';
        host.appendChild(list);
        void host.offsetHeight;
        await new Promise((r) => requestAnimationFrame(r));
        times.push(performance.now() - t);
      }
      host.remove();
      return mid(times);
    )JS");
    if (!ours.value("ok", nlohmann::json()).is_number() || !plain.value("ok", nlohmann::json()).is_number()) {
        std::fprintf(stderr, "bench_window: tree figure missing: %s %s\n", ours.dump().c_str(), plain.dump().c_str());
        return std::nullopt;
    }
    return std::make_pair(ours["ok"].get<double>(), plain["ok"].get<double>());
}

}  // namespace

int main() {
    using nlohmann::json;
    test_support::TempDir home, data, docs;
    std::string pdf = test_support::minimal_pdf(1);
    pdf.reserve(50u << 20);
    while (pdf.size() < (50u << 20)) pdf += "% padding line of a large PDF for the window benchmark\n";
    test_support::write_file(docs / "big.pdf", pdf);
    test_support::write_file(docs / "small.pdf", test_support::minimal_pdf(1));

    window_test::Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_window: no Xvfb display\n");
        return 1;
    }
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_window: %s\n", session.error().c_str());
        return 1;
    }
    const std::string big = json(state::path_to_string(docs / "big.pdf")).dump();
    const std::string small = json(state::path_to_string(docs / "small.pdf")).dump();
    const auto answer = session.run(R"JS(
      const inv = window.__HOST__.core.invoke;
      const args = {path: )JS" + big + R"JS(};
      const plain = async () => (await fetch('/__ipc/read_pdf_bytes?args=' + encodeURIComponent(JSON.stringify(args)))).arrayBuffer();
      const bridge = () => inv('read_pdf_bytes', args);
      const time = async (fn) => { const t = performance.now(); const b = await fn(); if (b.byteLength < 1) throw 'empty'; return performance.now() - t; };
      await time(plain); await time(bridge);  // warm up
      const runs = {plain: [], bridge: []};
      for (let i = 0; i < 5; i++) { runs.plain.push(await time(plain)); runs.bridge.push(await time(bridge)); }
      const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      // The page clock is rounded to whole milliseconds, so the 1,000 calls
      // are timed in batches of 10 and each batch gives one per-call sample.
      const trips = [];
      const start = performance.now();
      for (let batch = 0; batch < 100; batch++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++)
          await inv('dispatch_tool', {name: 'stat_pdf', arguments: {path: )JS" + small + R"JS(}});
        trips.push((performance.now() - t) / 10);
      }
      const meanMs = (performance.now() - start) / 1000;
      const smallArgs = encodeURIComponent(JSON.stringify({path: )JS" + small + R"JS(}));
      const fetches = [];
      for (let batch = 0; batch < 100; batch++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++) await (await fetch('/__ipc/read_pdf_bytes?args=' + smallArgs)).arrayBuffer();
        fetches.push((performance.now() - t) / 10);
      }
      return {plainMs: median(runs.plain), bridgeMs: median(runs.bridge), tripMedianMs: median(trips), tripMeanMs: meanMs,
              fetchMedianMs: median(fetches)};
    )JS");
    if (!answer.contains("ok")) {
        std::fprintf(stderr, "bench_window: %s\n", answer.dump().c_str());
        return 1;
    }
    const auto& r = answer["ok"];
    const auto started = measure_start(display, session, data.path(), home.path());
    const auto tree = measure_tree(session);
    if (!started || !tree) return 1;
    const double plain = r["plainMs"].get<double>(), bridge = r["bridgeMs"].get<double>();
    const double trip = r["tripMedianMs"].get<double>();
    std::printf("read_pdf_bytes 50 MB / plain scheme fetch: %.2f (target <= 1.2; %.1f ms vs %.1f ms)\n",
                bridge / plain, bridge, plain);
    const double mean = r["tripMeanMs"].get<double>();
    const double fetched = r["fetchMedianMs"].get<double>();
    std::printf("dispatch_tool round trip median / plain scheme fetch of the same PDF: %.2f (median %.3f ms vs %.3f ms; "
                "/ 1 ms budget %.2f, target < 1; mean %.3f ms)\n",
                trip / fetched, trip, fetched, trip, mean);
    std::printf("workbench start to first drawn frame / empty page start: %.2f (target <= 2, and under 300 ms; median %.0f ms vs %.0f ms)\n",
                started->first / started->second, started->first, started->second);
    std::printf("Files tree of 10,000 files built and drawn / a plain list of the same rows: %.2f (median %.1f ms vs %.1f ms; "
                "/ 50 ms budget %.2f, target < 1)\n", tree->first / tree->second, tree->first, tree->second, tree->first / 50.0);
    return 0;
}
