// Window figures, each as a ratio against a baseline measured in the same
// run: reading a 50 MB PDF into the page through read_pdf_bytes against a
// plain fetch of the same bytes from the page scheme, and the median round
// trip of 1,000 sequential dispatch_tool calls against a 1 ms budget.

#include <cstdio>

#include "state/state.h"
#include "support/test_support.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"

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
      return {plainMs: median(runs.plain), bridgeMs: median(runs.bridge), tripMedianMs: median(trips), tripMeanMs: meanMs};
    )JS");
    if (!answer.contains("ok")) {
        std::fprintf(stderr, "bench_window: %s\n", answer.dump().c_str());
        return 1;
    }
    const auto& r = answer["ok"];
    const double plain = r["plainMs"].get<double>(), bridge = r["bridgeMs"].get<double>();
    const double trip = r["tripMedianMs"].get<double>();
    std::printf("read_pdf_bytes 50 MB / plain scheme fetch: %.2f (target <= 1.2; %.1f ms vs %.1f ms)\n",
                bridge / plain, bridge, plain);
    const double mean = r["tripMeanMs"].get<double>();
    std::printf("dispatch_tool round trip median / 1 ms budget: %.2f (target < 1; median %.3f ms, mean %.3f ms)\n",
                trip, trip, mean);
    return 0;
}
