// Presenter mode in the window, on two monitors: from a key press in the
// presenter view to the next slide painted in the audience window, against
// PDF.js rendering that slide at the audience size and encoding it as PNG
// alone, in the same run, on the same deck.

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A deck of typical slides: a title, a list and a displayed formula.
std::string deck_tex(int slides) {
    // The slides differ only in the number in their title, so each costs about the same to render
    // and the medians compare like with like.
    std::ostringstream tex;
    tex << "\\documentclass{beamer}\n\\begin{document}\n";
    for (int s = 1; s <= slides; ++s)
        tex << "\\begin{frame}{Result " << s << "}\n\\begin{itemize}\\item Bounded monotone sequences converge.\n"
            << "\\item The tail estimate gives the rate.\\item Averages converge to the same limit.\\end{itemize}\n"
            << "\\[\\sum_{k=1}^{n} \\frac{1}{k(k+1)} = 1 - \\frac{1}{n+1}\\]\n\\end{frame}\n";
    tex << "\\end{document}\n";
    return tex.str();
}

// Prepended to every script that `run` sends. `until` yields false on a timeout instead of
// throwing, so a script carries on and the failure shows in what it returns. Its limit counts only
// the sleeps, so a slow `fn` stretches the real wait.
constexpr const char* kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, ms = 20000) => { for (let t = 0; t < ms; t += 10) { if (fn()) return true; await sleep(10); } return !!fn(); };
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
)JS";

// A failed script gives a null JSON value after its answer goes to stderr. Callers therefore test
// the type of the result before using it.
json run(window_test::Session& session, const std::string& body) {
    auto answer = session.run(std::string(kHelpers) + body);
    if (!answer.contains("ok")) std::fprintf(stderr, "bench_presenter: %s\n", answer.dump().c_str());
    return answer.value("ok", json());
}

}  // namespace

int main() {
    test_support::TempDir home, data, docs;
    // The deck must be longer than the 16 pages reached below: the show starts at page 1 and takes
    // 15 steps, and the baseline renders pages 2 to 16.
    test_support::write_file(docs / "deck.tex", deck_tex(24));
    auto cmd = shell_env::command_with_path("pdflatex");
    cmd.args = {"-interaction=batchmode", "-halt-on-error", "deck.tex"};
    cmd.cwd = docs.path();
    const auto built = platform::process::run(cmd, {.timeout = std::chrono::seconds(300)});
    if (!built.ok() || !built.value().success()) {
        std::fprintf(stderr, "bench_presenter: pdflatex failed\n");
        return 1;
    }
    // The path goes into the data directory before the session starts on it, because no later step
    // here opens the deck.
    const auto deck = state::path_to_string(docs / "deck.pdf");
    (void)state::write_json_atomic(data / "state.json", json{{"last_pdf", deck}});
    window_test::Display display(2);
    if (!display.ok()) {
        std::fprintf(stderr, "bench_presenter: no display with two monitors\n");
        return 1;
    }
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_presenter: %s\n", session.error().c_str());
        return 1;
    }
    // Taken before the show starts, while the audience window does not exist yet; that window is
    // later recognised as the handle that differs from this one.
    const auto main_window = session.current_window();
    // The returned audience size serves twice: as proof that the show started, and as the size the
    // baseline renders at.
    const auto started = run(session, R"JS(
      await until(() => window.__VLX_WORKBENCH__ && window.__VLX_WORKBENCH__.state.pdfDoc && !window.__VLX_WORKBENCH__.state.loading);
      const wb = window.__VLX_WORKBENCH__;
      wb.presenter.startPresentation({fromPage: 1});
      await until(() => wb.presenter.mode.audienceOpen && wb.presenter.mode.frameSeq > 0);
      await sleep(1500);
      return wb.presenter.mode.audSize;
    )JS");
    std::string audience;
    // The handle may appear some time after the script returns, so the list is polled.
    window_test::eventually([&] {
        for (const auto& h : session.window_handles())
            if (h != main_window) audience = h;
        return !audience.empty();
    }, 20);
    if (!started.is_object() || audience.empty()) {
        std::fprintf(stderr, "bench_presenter: the show did not start\n");
        return 1;
    }
    // The audience window notes when each new slide image has been painted.
    (void)session.switch_to_window(audience);
    (void)run(session, R"JS(
      window.__painted = [];
      const slide = document.getElementById('slide');
      new MutationObserver(() => requestAnimationFrame(() => setTimeout(() => window.__painted.push(Date.now()), 0)))
        .observe(slide, {attributes: true, attributeFilter: ['src']});
    )JS");
    std::vector<double> ours;
    const int steps = 15;
    for (int i = 0; i < steps; ++i) {
        (void)session.switch_to_window(main_window);
        // `Date.now()` is used because the two stamps come from different windows, and
        // `performance.now()` counts from each page's own start. The stamp precedes the dispatch,
        // so the key handler's own work is counted.
        const auto pressed = run(session, R"JS(
          const t = Date.now();
          document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true, cancelable: true}));
          return t;
        )JS");
        (void)session.switch_to_window(audience);
        // Step i = 0 waits for one entry and reads `__painted[0]`, so the pairing relies on one
        // recorded paint per key press. The 400 ms rest lets the window settle before the next
        // press and is not in the figure.
        const auto painted = run(session, "const n = " + std::to_string(i + 1) + R"JS(;
          await until(() => window.__painted.length >= n);
          await sleep(400);
          return window.__painted[n - 1];
        )JS");
        // A step whose paint never came returns no number and is left out, which is why the step
        // count is printed with the median.
        if (pressed.is_number() && painted.is_number()) ours.push_back(painted.get<double>() - pressed.get<double>());
    }
    (void)session.switch_to_window(main_window);
    // The dumped size is valid as a JavaScript literal. The smaller ratio keeps the whole slide
    // inside the window: a 400x300 page in 1600x900 gives min(4, 3) = 3 and a 1200x900 canvas.
    const auto alone = run(session, "const size = " + started.dump() + R"JS(;
      const doc = window.__VLX_WORKBENCH__.state.pdfDoc;
      const times = [];
      for (let n = 2; n <= 16; n++) {
        const t = performance.now();
        const page = await doc.getPage(n);
        const vp1 = page.getViewport({scale: 1});
        const scale = Math.min(size.w / vp1.width, size.h / vp1.height);
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(vp1.width * scale);
        canvas.height = Math.floor(vp1.height * scale);
        await page.render({canvasContext: canvas.getContext('2d', {alpha: false}), viewport: page.getViewport({scale})}).promise;
        canvas.toDataURL('image/png');
        times.push(performance.now() - t);
      }
      return median(times);
    )JS");
    // An empty `ours` must stop here, since the median below indexes into it.
    if (ours.empty() || !alone.is_number()) {
        std::fprintf(stderr, "bench_presenter: no figures\n");
        return 1;
    }
    std::sort(ours.begin(), ours.end());
    // With all 15 samples this is index 7, the middle one; an even count takes the upper of the
    // two.
    const double median = ours[ours.size() / 2];
    std::printf("slide change painted in the audience window (%dx%d): median %.1f ms over %zu steps (target < 100 ms)\n",
                started.value("w", 0), started.value("h", 0), median, ours.size());
    // The floor of 0.1 ms keeps the ratio finite if a coarse page clock reports zero.
    std::printf("PDF.js rendering and encoding that slide alone: median %.1f ms; ratio %.2f\n", alone.get<double>(),
                median / std::max(0.1, alone.get<double>()));
    // Missing the target does not change the exit code; only a run without figures fails.
    return 0;
}
