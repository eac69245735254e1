// A day's work in one window: resident memory of the program and the WebKit
// processes it starts (summed from /proc), after a short rest,
// - after each round of 40 switches among four PDFs made by pdflatex (5, 50,
//   200 and 300 pages), half of them a real click on the tab drawer's row
//   and the others the page's own open path, each document reached both ways;
// - after each scroll pass of the 300-page PDF, top to bottom and back, slow
//   enough that pages and their text layers are drawn on the way;
// each as a ratio to the level after the first round (or pass). Flat means
// every later ratio within 1.05.

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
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

constexpr int kSwitchesPerRound = 40;
constexpr int kRounds = 4;
constexpr int kPasses = 3;

// Resident MB of `root` and every process below it.
double tree_rss_mb(int root) {
    long kb = 0;
    std::vector<int> stack{root};
    while (!stack.empty()) {
        const int pid = stack.back();
        stack.pop_back();
        for (int kid : window_test::children_of(pid)) stack.push_back(kid);
        std::istringstream status(test_support::read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) kb += std::atol(line.c_str() + 6);
    }
    return kb / 1024.0;
}

constexpr const char* kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, ms = 25000) => { for (let t = 0; t < ms; t += 20) { if (fn()) return true; await sleep(20); } return !!fn(); };
  await until(() => window.__VLX_WORKBENCH__);
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  // The document at `path` shown and its first pages drawn.
  const shown = (path) => until(() => wb.state.path === path && !wb.state.loading && wb.state.pdfDoc &&
    [...document.querySelectorAll('#pagesColumn canvas')].some((c) => c.width > 0));
)JS";

json run(window_test::Session& session, const std::string& body) {
    auto answer = session.run(std::string(kHelpers) + body);
    if (!answer.contains("ok")) std::fprintf(stderr, "bench_soak: %s: %s\n", body.substr(0, 60).c_str(), answer.dump().c_str());
    return answer.value("ok", json());
}

// Switches to `path` by a click on its row in the tab drawer, opening the
// drawer first when it is closed.
bool switch_by_drawer(window_test::Session& session, const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto where = run(session, "const path = " + json(path).dump() + ";" + R"JS(
          const tab = wb.state.openPdfTabs.find((t) => t.path === path);
          const rows = [...document.querySelectorAll('#pdfTabList .pdf-drawer-row')];
          const row = tab && rows[wb.state.openPdfTabs.indexOf(tab)];
          const box = row && row.getBoundingClientRect();
          if (box && box.width > 0 && box.height > 0) return {x: box.x + box.width / 2, y: box.y + box.height / 2};
          const badge = document.getElementById('pdfTabCountBadge').getBoundingClientRect();
          return {open: true, x: badge.x + badge.width / 2, y: badge.y + badge.height / 2};
        )JS");
        if (!where.is_object()) return false;
        const auto x = where["x"].get<double>(), y = where["y"].get<double>();
        if (!session.perform(json::array({window_test::input::mouse({window_test::input::move_to(x, y), window_test::input::press(),
                                                                     window_test::input::release()})}))
                 .empty())
            return false;
        if (where.value("open", false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        return run(session, "const path = " + json(path).dump() + "; return await shown(path);") == json(true);
    }
    return false;
}

bool switch_by_open(window_test::Session& session, const std::string& path) {
    return run(session, "const path = " + json(path).dump() + "; await f.call('openPdfDocument', path); return await shown(path);") ==
           json(true);
}

// A rest, then the figure; what the page holds goes to stderr, to tell a
// count that grows from memory that is not given back.
double rested(window_test::Session& session) {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const auto counts = run(session, R"JS(
      const s = wb.state;
      return {nodes: document.getElementsByTagName('*').length, canvases: document.querySelectorAll('canvas').length,
              drawn: [...document.querySelectorAll('canvas')].filter((c) => c.width > 0).length,
              textLayers: document.querySelectorAll('.textLayer').length, fonts: document.fonts.size,
              previews: s.previewPageCache ? s.previewPageCache.size : 0, dests: s.destCache ? s.destCache.size : 0,
              bytes: s.pdfBytesCache ? s.pdfBytesCache.size : 0};
    )JS");
    const double mb = tree_rss_mb(session.program_pid());
    std::fprintf(stderr, "bench_soak: %.0f MB, %s\n", mb, counts.dump().c_str());
    return mb;
}

// One scroll from the top to the bottom and back, a viewport's height per
// step with time for the pages met to be drawn, in calls shorter than
// WebDriver's script limit.
bool scroll_pass(window_test::Session& session) {
    for (int direction : {1, -1}) {
        for (;;) {
            const auto more = run(session, "const direction = " + std::to_string(direction) + ";" + R"JS(
              const wrap = document.getElementById('viewerWrap');
              const end = performance.now() + 15000;
              while (performance.now() < end) {
                const last = wrap.scrollTop;
                wrap.scrollTop = last + direction * wrap.clientHeight;
                await sleep(200);
                if (wrap.scrollTop === last) return false;
              }
              return true;
            )JS");
            if (more.is_null()) return false;
            if (more == json(false)) break;
        }
    }
    return true;
}

void print_ratios(const char* what, const std::vector<double>& mb) {
    double worst = 0;
    std::printf("%s, memory / after the first (target <= 1.05 each):", what);
    for (std::size_t i = 1; i < mb.size(); ++i) {
        std::printf(" %.3f", mb[i] / mb[0]);
        worst = std::max(worst, mb[i] / mb[0]);
    }
    std::printf(" (MB:");
    for (double m : mb) std::printf(" %.0f", m);
    std::printf("; worst %.3f)\n", worst);
}

}  // namespace

int main() {
    test_support::TempDir home, data, docs;
    std::vector<std::string> pdfs;
    for (int pages : {5, 50, 200, 300}) {
        const auto stem = "paper" + std::to_string(pages);
        if (!bench_papers::compile(docs.path(), stem, bench_papers::paper_tex(pages, true))) {
            std::fprintf(stderr, "bench_soak: pdflatex could not make %s.pdf\n", stem.c_str());
            return 1;
        }
        pdfs.push_back(state::path_to_string(docs / (stem + ".pdf")));
    }
    window_test::Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_soak: no Xvfb display\n");
        return 1;
    }
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_soak: %s\n", session.error().c_str());
        return 1;
    }
    for (const auto& pdf : pdfs)
        if (!switch_by_open(session, pdf)) return 1;

    std::vector<double> switching;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kSwitchesPerRound; ++i) {
            const auto& pdf = pdfs[i % pdfs.size()];
            // Each document is reached both ways in turn.
            const bool by_drawer = (i + i / 4) % 2 == 0;
            if (!(by_drawer ? switch_by_drawer(session, pdf) : switch_by_open(session, pdf))) {
                std::fprintf(stderr, "bench_soak: switch %d of round %d did not show %s\n", i, round, pdf.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        switching.push_back(rested(session));
    }
    print_ratios("switching among 4 PDFs, rounds of 40", switching);

    if (!switch_by_open(session, pdfs.back())) return 1;
    std::vector<double> scrolling;
    for (int pass = 0; pass < kPasses; ++pass) {
        if (!scroll_pass(session)) return 1;
        scrolling.push_back(rested(session));
    }
    print_ratios("scrolling 300 pages down and back, passes", scrolling);
    return 0;
}
