// A long day in one window: what a replaced document leaves behind. A page's
// canvas dropped with its pixels keeps them until the collector runs, which
// a quiet page may not see for a long time, so every drawing of a document
// that is no longer shown must be emptied when it goes.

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

TEST(LongUse, switching_documents_empties_every_drawing_of_the_one_left) {
    TempDir home, data, docs;
    for (const char* name : {"a", "b"}) {
        test_support::write_file(docs / (std::string(name) + ".tex"), paper(std::string(name) == "a" ? 12 : 6));
        auto cmd = shell_env::command_with_path("pdflatex");
        cmd.args = {"-interaction=nonstopmode", "-halt-on-error", std::string(name) + ".tex"};
        cmd.cwd = docs.path();
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
        ASSERT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
    }
    window_test::Display display;
    ASSERT_TRUE(display.ok());
    window_test::Session session(display, data.path(), home.path());
    ASSERT_TRUE(session.ok()) << session.error();
    const auto a = state::path_to_string(docs / "a.pdf");
    const auto b = state::path_to_string(docs / "b.pdf");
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

}  // namespace
