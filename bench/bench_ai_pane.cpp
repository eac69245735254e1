// AI pane figures in the window, each as a ratio against a baseline measured
// in the same run: rendering a reply of 2,000 lines with 200 formulas to
// markup, and inserting and laying it out in the message list, against
// KaTeX's renderToString of the same 200 formulas alone; and drawing a thread of 80 messages (what a switch
// draws once its history has come) until the next frame, against a budget
// of one frame (1/60 s) per 10 messages.

#include <cstdio>

#include "support/test_support.h"
// The test helpers and the window harness, built into this program.
#include "support/test_support.cpp"
#include "window/harness.cpp"

// Returns 1 when the display, the session or the script's own checks fail. The ratios are only
// printed, so a missed target still returns 0.
int main() {
    using nlohmann::json;
    // Locals are destroyed in reverse order: the session goes first, then the display it runs on,
    // then the folders it was given. Keep the declarations in this order.
    test_support::TempDir home, data;
    window_test::Display display;
    // Checked before the session is built, because the session is constructed on this display.
    if (!display.ok()) {
        std::fprintf(stderr, "bench_ai_pane: no Xvfb display\n");
        return 1;
    }
    // The data folder is passed before the home folder, the reverse of their declaration; both
    // have the same type, so a swap would compile.
    window_test::Session session(display, data.path(), home.path());
    if (!session.ok()) {
        std::fprintf(stderr, "bench_ai_pane: %s\n", session.error().c_str());
        return 1;
    }
    // The script takes its times inside the page with performance.now(), so the trip between this
    // program and the page is in none of them. In each run KaTeX alone comes first, then the
    // markup, then the drawing, which needs the markup call before it to have filled the cache.
    // Reading offsetHeight forces the layout to happen within the timed span. The median of the 7
    // runs is the fourth smallest; of the 9 switches the first is dropped, and the fifth smallest
    // of the other 8 is taken.
    const auto answer = session.run(R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      for (let t = 0; t < 15000 && !(window.__VLX_WORKBENCH__ && window.katex); t += 20) await sleep(20);
      const wb = window.__VLX_WORKBENCH__;
      const f = wb.features;
      const st = wb.state;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      // 2,000 lines: prose, lists and 200 formulas (150 inline, 50 display),
      // new ones in every run so that no formula comes from the page's cache.
      const build = (run) => {
        const formulas = [];
        const lines = [];
        for (let i = 0; lines.length < 2000; i++) {
          if (i % 10 === 0 && formulas.length < 200) {
            const display = formulas.length % 4 === 3;
            const tex = display ? `\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6} + \\int_0^{${run}} e^{-x^2}\\,dx`
                                : `x_{${i}}^2 + \\frac{a_{${run}}}{b} \\leq \\sqrt{c_${i}}`;
            formulas.push([tex, display]);
            lines.push(display ? `$$${tex}$$` : `Line ${i} holds $${tex}$ inside **bold** text.`);
          } else if (i % 7 === 0) {
            lines.push(`- item ${i} with \`code\` and a [link](main.tex#L${i})`);
          } else {
            lines.push(`Plain prose line ${i}, long enough to wrap in a narrow pane of the workbench window.`);
          }
        }
        return {formulas, lines, reply: lines.join('\n')};
      };
      const options = (display) => ({displayMode: display, throwOnError: false, strict: false, trust: false});
      const katexAlone = (formulas) => { for (const [tex, display] of formulas) katex.renderToString(tex, options(display)); };
      // The start-up history answer (no project) comes first; the drawing is measured with a project.
      for (let t = 0; t < 15000 && !st.aiNoProject; t += 20) await sleep(20);
      st.aiNoProject = false;
      st.aiProjectFolder = '/bench';
      st.aiJobsByThread = {};
      const list = document.getElementById('aiChatMessages');
      const drawReply = (reply) => { st.aiChatMessages = [{id: 'u', role: 'user', text: 'Q'}, {id: 'a', role: 'assistant', text: reply, provider: 'bench'}];
                                     f.call('renderAiMessages'); void list.offsetHeight; };
      const time = (fn) => { const t = performance.now(); fn(); return performance.now() - t; };
      const warm = build(0);
      katexAlone(warm.formulas); drawReply(warm.reply);
      const alone = [], rendered = [], markup = [];
      let sample = warm;
      for (let run = 1; run <= 7; run++) {
        sample = build(run);
        alone.push(time(() => katexAlone(sample.formulas)));
        markup.push(time(() => f.call('renderAiMarkdown', sample.reply)));
        // Drawn anew: the formulas of this run are in the page's cache now, so this is the insertion and layout.
        rendered.push(time(() => drawReply(sample.reply)));
        await frame();
      }
      const formulas = sample.formulas, lines = sample.lines;
      const drawnFormulas = list.querySelectorAll('.katex').length;
      // A thread of 80 messages: user questions and replies with a formula and a code block.
      const thread = [];
      for (let i = 0; i < 80; i++) {
        thread.push(i % 2 ? {id: 'm' + i, role: 'assistant', provider: 'bench', summary: 'done',
                             text: `Reply ${i}: with $e^{i\\pi}+1=0$ and\n\n\`\`\`latex\n\\section{S${i}}\n\`\`\`\n\n- one\n- two`}
                          : {id: 'm' + i, role: 'user', text: `Question ${i} about the paper?`});
      }
      const switches = [];
      for (let i = 0; i < 9; i++) {
        st.aiChatMessages = [];
        f.call('renderAiMessages');
        await frame();
        const t = performance.now();
        st.aiChatMessages = thread;
        f.call('renderAiMessages');
        void list.offsetHeight;
        await frame();
        switches.push(performance.now() - t);
      }
      await frame();
      const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= 2;
      return {katexMs: median(alone), markupMs: median(markup), drawMs: median(rendered), switchMs: median(switches.slice(1)),
              formulas: formulas.length, drawnFormulas, atEnd, lines: lines.length, shown: list.querySelectorAll('.ai-msg').length};
    )JS");
    // The test for "ok" must come first, as the later operands index into it. The defaults given
    // to value() make a missing field fail the check instead of throwing. The counts make sure
    // that the times belong to real drawing: all 200 formulas of the last reply, all 80 messages
    // of the thread, and a list scrolled to within 2 pixels of its end.
    if (!answer.contains("ok") || !answer["ok"].is_object() || answer["ok"].value("drawnFormulas", 0) != 200 ||
        answer["ok"].value("shown", 0) != 80 || answer["ok"].value("atEnd", false) != true) {
        // Prints the whole answer, so that either the script's error or the count that is off can
        // be seen.
        std::fprintf(stderr, "bench_ai_pane: %s\n", answer.dump().c_str());
        return 1;
    }
    const auto& r = answer["ok"];
    const double katex = r["katexMs"].get<double>(), markup = r["markupMs"].get<double>(), draw = r["drawMs"].get<double>();
    // 80 messages allow 8 frames of 16.67 ms each, about 133.3 ms.
    const double frame_budget = 80.0 / 10.0 * (1000.0 / 60.0);
    // The markup holds the same 200 formulas, so what the ratio shows above 1 is mainly the cost
    // of the other 1,800 lines and of finding the formulas. For example, 90 ms against 75 ms gives
    // 1.20.
    std::printf("reply of %d lines with %d formulas rendered to markup / KaTeX renderToString alone: %.2f (target <= 1.5; %.1f ms vs %.1f ms)\n",
                r["lines"].get<int>(), r["formulas"].get<int>(), markup / katex, markup, katex);
    // This time does not include the markup time above: it is a separate call, made when the
    // formulas are already cached.
    std::printf("the same reply inserted and laid out in the message list / KaTeX renderToString alone: %.2f (no target; %.1f ms)\n",
                draw / katex, draw);
    // The time runs until the callback of the next animation frame, so it includes the wait for
    // that frame. A median of 100 ms gives 0.75.
    std::printf("thread of 80 messages drawn to the next frame / one frame per 10 messages: %.2f (target < 1; median %.1f ms vs %.1f ms)\n",
                r["switchMs"].get<double>() / frame_budget, r["switchMs"].get<double>(), frame_budget);
    return 0;
}
