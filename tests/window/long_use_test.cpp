// A long day in one window: what a replaced document leaves behind. A page's
// canvas dropped with its pixels keeps them until the collector runs, which
// a quiet page may not see for a long time, so every drawing of a document
// that is no longer shown must be emptied when it goes; and nothing of a
// closed document (its font faces, its text layers) may be kept from the
// collector.

#include <gtest/gtest.h>

#include <memory>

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

std::string paper(int pages) {
    std::string tex = "\\documentclass{article}\\usepackage{lipsum}\\begin{document}\n";
    for (int p = 1; p <= pages; ++p) tex += "\\section{Part " + std::to_string(p) + "}\\lipsum[" + std::to_string(p) + "]\\newpage\n";
    return tex + "\\end{document}\n";
}

const std::string kPrelude = std::string(window_test::kPagePrelude) + R"JS(
  await until(() => window.__VLX_WORKBENCH__);
  const wb = window.__VLX_WORKBENCH__;
  const f = wb.features;
  const drawn = () => [...$('pagesColumn').querySelectorAll('canvas')];
)JS";

// a.pdf of 12 pages and b.pdf of 6, made by pdflatex (embedded fonts).
void make_papers(const fs::path& dir) {
    for (const char* name : {"a", "b"}) {
        test_support::write_file(dir / (std::string(name) + ".tex"), paper(std::string(name) == "a" ? 12 : 6));
        auto cmd = shell_env::command_with_path("pdflatex");
        cmd.args = {"-interaction=nonstopmode", "-halt-on-error", std::string(name) + ".tex"};
        cmd.cwd = dir;
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
        ASSERT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
    }
}

// The window on a fresh home with the two papers on disk.
class LongUse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(make_papers(docs.path()));
        ASSERT_TRUE(display.ok());
        session_ = std::make_unique<window_test::Session>(display, data.path(), home.path());
        ASSERT_TRUE(session_->ok()) << session_->error();
    }

    TempDir home, data, docs;
    window_test::Display display;
    std::unique_ptr<window_test::Session> session_;
    const std::string a = state::path_to_string(docs / "a.pdf");
    const std::string b = state::path_to_string(docs / "b.pdf");
};

TEST_F(LongUse, switching_documents_empties_every_drawing_of_the_one_left) {
    auto& session = *session_;
    const auto answer = session.run(std::string(kPrelude) + R"JS(
      const held = [];
      const docsLeft = [];
      for (const path of [)JS" + json(a).dump() + ", " + json(b).dump() + ", " + json(a).dump() + R"JS(]) {
        // What the shown document drew, kept by reference across the switch.
        held.push(...drawn());
        if (wb.state.pdfDoc) docsLeft.push(wb.state.pdfDoc);
        await f.call('openPdfDocument', path);
        await until(() => drawn().length > 0 && drawn().every((c) => c.width > 0));
        await idle();
      }
      // What was left goes once the switch has settled.
      await until(() => held.every((c) => c.isConnected || (c.width === 0 && c.height === 0)), 5000);
      const kept = held.filter((c) => !c.isConnected && (c.width > 0 || c.height > 0)).length;
      return {held: held.length, kept, docs: docsLeft.length, destroyed: docsLeft.filter((d) => d.loadingTask && d.loadingTask.destroyed).length,
              shown: drawn().length};
    )JS");
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    const auto seen = answer["ok"];
    ASSERT_GT(seen["held"].get<int>(), 0) << seen.dump();
    EXPECT_EQ(seen["kept"], 0) << seen.dump();
    EXPECT_EQ(seen["destroyed"], seen["docs"]) << seen.dump();
    EXPECT_GT(seen["shown"].get<int>(), 0);
}

// Where the drawer row of `path` (or its close button) is, opening the
// drawer first when the row is not on screen; null when neither shows.
json drawer_point(window_test::Session& session, const std::string& path, bool close) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto where = session.run(std::string(kPrelude) + "const path = " + json(path).dump() + ", close = " + (close ? "true" : "false") +
                                       R"JS(;
          const at = wb.state.openPdfTabs.findIndex((t) => t.path === path);
          const row = at >= 0 && $('pdfTabList').querySelectorAll('.pdf-drawer-row')[at];
          const target = row && (close ? row.querySelector('.pdf-drawer-close') : row);
          const box = target && target.getBoundingClientRect();
          if (box && box.width > 0 && box.height > 0) return {x: box.x + box.width / 2, y: box.y + box.height / 2};
          const toggle = $('btnTogglePdfDrawer').getBoundingClientRect();
          return {open: true, x: toggle.x + toggle.width / 2, y: toggle.y + toggle.height / 2};
        )JS");
        if (!where.contains("ok") || !where["ok"].is_object()) return nullptr;
        const auto point = where["ok"];
        if (!point.value("open", false)) return point;
        session.perform(json::array({window_test::input::mouse({window_test::input::move_to(point["x"], point["y"]), window_test::input::press(),
                                                                window_test::input::release()})}));
        session.run(std::string(kPrelude) + "await until(() => !$('pdfTabDrawer').classList.contains('collapsed'), 3000);");
    }
    return nullptr;
}

bool click(window_test::Session& session, const json& point) {
    return !point.is_null() && session
                                   .perform(json::array({window_test::input::mouse(
                                       {window_test::input::move_to(point["x"], point["y"]), window_test::input::press(), window_test::input::release()})}))
                                   .empty();
}

// Notes, by weak reference, what the shown document made: the font faces it
// added to the page and its text layers.
constexpr const char* kNoteShown = R"JS(
  const notes = window.__leftBehind;
  await until(() => wb.state.pdfDoc && !wb.state.loading && $('pagesColumn').querySelector('.textLayer span') &&
                    [...document.fonts].some((face) => !notes.baseline.has(face)));
  for (const face of document.fonts) if (!notes.baseline.has(face)) notes.refs.push(['fontFaces', new WeakRef(face)]);
  for (const layer of $('pagesColumn').querySelectorAll('.textLayer')) notes.refs.push(['textLayers', new WeakRef(layer)]);
  return notes.refs.length;
)JS";

TEST_F(LongUse, a_closed_document_leaves_nothing_a_full_collection_keeps) {
    auto& session = *session_;
    // The page's own faces before any PDF, and an object that grows old
    // through the loads: its end tells that the whole heap was collected.
    auto answer = session.run(std::string(kPrelude) + R"JS(
      window.__leftBehind = {baseline: new Set(document.fonts), refs: [], oldGone: false};
      window.__leftBehind.registry = new FinalizationRegistry(() => { window.__leftBehind.oldGone = true; });
      window.__leftBehind.old = {made: Date.now()};
      window.__leftBehind.registry.register(window.__leftBehind.old, 0);
      return true;
    )JS");
    ASSERT_EQ(answer.value("ok", json()), json(true)) << answer.dump();
    for (const auto& path : {a, b}) {
        answer = session.run(std::string(kPrelude) + "await f.call('openPdfDocument', " + json(path).dump() + ");" + kNoteShown);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    }
    // Back to a by its row in the drawer, then both closed by their buttons.
    ASSERT_TRUE(click(session, drawer_point(session, a, false)));
    answer = session.run(std::string(kPrelude) + "await until(() => wb.state.path === " + json(a).dump() + ");" + kNoteShown);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    session.screenshot(::testing::TempDir() + "long_use_back_to_a.png");
    ASSERT_TRUE(click(session, drawer_point(session, a, true)));
    answer = session.run(std::string(kPrelude) + "return await until(() => wb.state.path === " + json(b).dump() +
                         " && wb.state.openPdfTabs.length === 1 && !wb.state.loading);");
    ASSERT_EQ(answer.value("ok", json()), json(true)) << answer.dump();
    ASSERT_TRUE(click(session, drawer_point(session, b, true)));
    answer = session.run(std::string(kPrelude) + "return await until(() => !wb.state.pdfDoc && wb.state.openPdfTabs.length === 0);");
    ASSERT_EQ(answer.value("ok", json()), json(true)) << answer.dump();
    session.screenshot(::testing::TempDir() + "long_use_all_closed.png");

    // A full collection: objects kept until the old one is finalized.
    answer = session.run(std::string(kPrelude) + R"JS(
      window.__leftBehind.old = null;
      let kept = [];
      for (let i = 0; i < 20000 && !window.__leftBehind.oldGone; i++) {
        const junk = [];
        for (let k = 0; k < 10000; k++) junk.push({k});
        kept.push(junk);
        if (i % 10 === 9) await sleep(0);
      }
      kept = null;
      return window.__leftBehind.oldGone;
    )JS");
    ASSERT_EQ(answer.value("ok", json()), json(true)) << "no full collection: " << answer.dump();
    answer = session.run(std::string(kPrelude) + R"JS(
      const alive = {fontFaces: 0, textLayers: 0}, noted = {fontFaces: 0, textLayers: 0};
      for (const [kind, ref] of window.__leftBehind.refs) {
        noted[kind] += 1;
        if (ref.deref()) alive[kind] += 1;
      }
      return {alive, noted};
    )JS");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto seen = answer["ok"];
    for (const char* kind : {"fontFaces", "textLayers"}) {
        EXPECT_GT(seen["noted"][kind].get<int>(), 0) << kind << " " << seen.dump();
        EXPECT_EQ(seen["alive"][kind], 0) << kind << " " << seen.dump();
    }
}

}  // namespace
