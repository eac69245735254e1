// How inverse search reads the synctex program's answer and maps the
// reported input to a project file, with a fake synctex that prints a
// prepared answer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>

#include "latex/latex.h"
#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Runs inverse search against a fake synctex that logs its query and prints a file prepared by the
// test. One side of each check is that query: page and coordinates must arrive as exact text. The
// other is the JSON made from the answer, where the reported input must turn into a path relative
// to the project. The script finds both files through environment variables, so these and PATH
// have to be set before the search is called. The last test repeats the round trip under a locale
// with a decimal comma.
const char* kFakeSynctex =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$3\" >> \"$SYNCTEX_LOG\"\n"
    "cat \"$ANSWER_FILE\"\n";

// The body has to end in a newline, because the end marker follows directly.
std::string block(const std::string& body) { return "SyncTeX result begin\n" + body + "SyncTeX result end\n"; }

// Has no "fallback" key. As results are compared whole, a match also shows that the answer did not
// come from the text search.
json found(const char* rel, int line, const char* snippet) {
    return json{{"found", true}, {"relPath", rel}, {"line", line}, {"snippet", snippet}};
}

TEST(SynctexInverse, maps_the_reported_input_into_the_project) {
    TempDir dir;
    // Resolved first, because p is written into one of the answers as an absolute path and has to
    // agree with the project folder.
    const fs::path root = fs::canonical(dir.path());
    const fs::path p = root / "p";
    write_file(root / "bin" / "synctex", kFakeSynctex);
    ::chmod((root / "bin" / "synctex").c_str(), 0755);
    write_file(p / "main.tex", "\\documentclass{article}\n");
    // Two files named intro.tex make the suffix choice visible: /elsewhere/chapters/intro.tex ends
    // in both relative paths, and the longer one must win.
    write_file(p / "intro.tex", "Top intro.\n");
    write_file(p / "chapters" / "intro.tex", "Chapter intro.\n");
    write_file(p / "sec" / "b.tex", "one\n" + std::string(300, 'b') + "\n");
    write_file(p / "main.pdf", test_support::minimal_pdf());
    // A version line is enough, since the positions come from the prepared answer and not from
    // this file.
    write_file(p / "main.synctex", "SyncTeX Version:1\n");
    const fs::path answer = root / "answer.txt", log = root / "queries.log";

    test_support::ScopedEnv env;
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("SYNCTEX_LOG", log.string());
    env.set("ANSWER_FILE", answer.string());

    const std::string texmf_input = "/usr/share/texmf/tex/latex/base/article.cls";
    struct Case {
        const char* name;
        std::string output;
        json expected;
    };
    const std::vector<Case> cases = {
        {"moved_project_through_marker", block("Input:/old-copy/./sec/b.tex\nLine:2\n"),
         found("sec/b.tex", 2, std::string(200, 'b').c_str())},
        {"longest_suffix_wins", block("Input:/elsewhere/chapters/intro.tex\nLine:1\n"),
         found("chapters/intro.tex", 1, "Chapter intro.")},
        {"backslashes_and_case", block("Input:C:\\work\\Chapters\\Intro.tex\nLine:+1\n"),
         found("chapters/intro.tex", 1, "Chapter intro.")},
        {"direct_path_last_record_counts", block("Input:/x/y.tex\nLine:3\nInput:" + p.string() + "/intro.tex\nLine:0\n"),
         found("intro.tex", 1, "Top intro.")},
        {"line_beyond_the_file", block("Input:intro.tex\nLine:99\n"), found("intro.tex", 99, "")},
        {"tex_distribution_file", block("Input:" + texmf_input + "\nLine:5\n"),
         json{{"found", false}, {"error", "SyncTeX target not inside project directory: " + texmf_input}}},
        {"no_line", block("Input:intro.tex\n"), json{{"found", false}, {"error", "Incomplete SyncTeX edit response."}}},
        {"no_answer", "nothing here\n",
         json{{"found", false}, {"error", "No SyncTeX mapping at this spot (try double-clicking directly on text)."}}},
        {"empty_block_uses_text_match", "SyncTeX result beginSyncTeX result end",
         json{{"found", true}, {"relPath", "chapters/intro.tex"}, {"line", 1}, {"snippet", "Chapter intro."},
              {"fallback", "text"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(answer, c.output);
        fs::remove(log);
        // Just the empty block gets a hint, as it is the case that expects the text search to
        // answer.
        const std::string hint = std::string(c.name) == "empty_block_uses_text_match" ? "Chapter intro" : "";
        // Page 0 goes out as 1, and both coordinates get two decimals: 306 becomes "306.00" and
        // 72.5 becomes "72.50".
        EXPECT_EQ(json(latex::synctex_inverse_search(p / "main.pdf", 0, 306, 72.5, hint)), c.expected);
        ASSERT_TRUE(fs::exists(log));
        // Comparing the whole log also shows that exactly one query was sent.
        EXPECT_EQ(test_support::read_file(log), "1:306.00:72.50:main.pdf\n");
    }
}

// The window's toolkit sets LC_NUMERIC from the user's locale; synctex
// still speaks C notation ("306.00", "x:1.5") on both sides.
TEST(SynctexInverse, speaks_c_notation_under_a_comma_decimal_locale) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "locales");
    platform::process::Command localedef = shell_env::command_with_path("localedef");
    localedef.args = {"-i", "de_DE", "-f", "UTF-8", (root / "locales" / "de_DE.UTF-8").string()};
    platform::process::RunOptions bounded;
    // Building a locale is slow, but a hanging localedef must not hold up the run for good.
    bounded.timeout = std::chrono::seconds(60);
    auto made = platform::process::run(localedef, bounded);
    // localedef exits 1 for mere warnings; the compiled locale is what counts.
    if (!made.ok() || !fs::exists(root / "locales" / "de_DE.UTF-8" / "LC_NUMERIC"))
        GTEST_SKIP() << "localedef cannot build de_DE";

    test_support::ScopedEnv env;
    // Has to be set before setlocale below, which then finds the freshly built locale without an
    // installed one.
    env.set("LOCPATH", (root / "locales").string());
    // The locale belongs to the whole process and would change number formats in later tests. The
    // destructor also runs when a skip or a failed assertion leaves the test early.
    struct NumericLocale {
        ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
    } restore;
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE locale not loadable";
    char probe[16];
    // Proves that the decimal comma is really in force; otherwise the checks below would pass
    // without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_EQ(std::string(probe), "1,5");

    // A parser that follows the locale would stop at the point and give 1. The next line adds a
    // space and a plus sign, which must be accepted too.
    EXPECT_EQ(latex::synctex_output_number("x:1.5\n", "x"), 1.5);
    EXPECT_EQ(latex::synctex_output_number("y: +2.25\n", "y"), 2.25);

    const fs::path p = root / "p";
    write_file(root / "bin" / "synctex", kFakeSynctex);
    ::chmod((root / "bin" / "synctex").c_str(), 0755);
    write_file(p / "main.tex", "\\documentclass{article}\n");
    write_file(p / "main.pdf", test_support::minimal_pdf());
    const fs::path answer = root / "answer.txt", log = root / "queries.log";
    write_file(answer, block("Input:main.tex\nLine:1\n"));
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("SYNCTEX_LOG", log.string());
    env.set("ANSWER_FILE", answer.string());

    // Covers both directions at once: 306.5 must leave as "306.50" and not "306,50", and the
    // answer must still be mapped.
    EXPECT_EQ(json(latex::synctex_inverse_search(p / "main.pdf", 2, 306.5, 72.5, "")),
              found("main.tex", 1, "\\documentclass{article}"));
    EXPECT_EQ(test_support::read_file(log), "2:306.50:72.50:main.pdf\n");
}

}  // namespace
