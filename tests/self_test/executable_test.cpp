// The whole self test through the real executable.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// getline drops the newline and adds no entry after a final one, so "a\nb\n" gives {"a", "b"} and
// back() is the last printed line. Empty text gives an empty vector, which is why callers assert
// that it is not empty before they use back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The child gets a fresh, empty HOME, so anything it left there would make the is_empty check at
// the end fail. The PDF named for the SyncTeX check does not exist, and that check must then stay
// silent rather than fail.
TEST(self_test_run, passes_every_check_and_never_writes_the_home_folder) {
    TempDir tmp;
    fs::create_directories(tmp / "home");
    const auto r = test_support::run_kestrova(
        {"--self-test"}, "",
        {{"HOME", (tmp / "home").native()}, {"VLX_SELF_TEST_SYNCTEX_PDF", (tmp / "none.pdf").native()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("[PASS] ", 0), 0u) << line;
    EXPECT_EQ(lines.back(), "[PASS] ai usage stats (calls, tokens, cache hit rate & reset)");  // nothing for the missing PDF
    EXPECT_TRUE(fs::is_empty(tmp / "home"));
}

// The project behind the real SyncTeX check: two pages, the second with
// text where the check asks (page 2 at 150, 240 points from the top left).
constexpr const char* kTwoPages = R"(\documentclass{article}
\begin{document}
\section{First page}
This small project is compiled with SyncTeX for the self test.
\newpage
\section{Second page}
The second page holds enough lines of text for inverse search.

Line one of the second page, written out in full words.

Line two of the second page, written out in full words.

Line three of the second page, written out in full words.

Line four of the second page, written out in full words.

Line five of the second page, written out in full words.

Line six of the second page, written out in full words.
\end{document}
)";

TEST(self_test_run, the_real_synctex_check_runs_on_a_compiled_two_page_project) {
    auto pdflatex = shell_env::command_with_path("pdflatex");
    if (!platform::process::find_program(pdflatex)) GTEST_SKIP() << "no pdflatex on the PATH";
    TempDir tmp;
    test_support::write_file(tmp / "proj/main.tex", kTwoPages);
    // -synctex=1 makes pdflatex write main.synctex.gz next to the PDF, and nonstopmode keeps it
    // from waiting for input when it meets a TeX error.
    pdflatex.args = {"-synctex=1", "-interaction=nonstopmode", "main.tex"};
    pdflatex.cwd = tmp / "proj";
    // With "p", TeX refuses to write to absolute paths or parent folders, so the run stays within
    // its working folder.
    pdflatex.env["openout_any"] = "p";
    platform::process::RunOptions opts;
    opts.timeout = std::chrono::seconds(120);
    const auto compiled = platform::process::run(pdflatex, opts);
    // ok() must be tested first, because there is no result to read through -> when the run itself
    // failed. The failure text makes the same choice.
    ASSERT_TRUE(compiled.ok() && compiled->success()) << (compiled.ok() ? compiled->out : compiled.message());
    ASSERT_TRUE(fs::exists(tmp / "proj/main.synctex.gz"));

    const auto r = test_support::run_kestrova(
        {"--self-test"}, "",
        {{"HOME", tmp.path().native()}, {"VLX_SELF_TEST_SYNCTEX_PDF", (tmp / "proj/main.pdf").native()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "[PASS] real SyncTeX bidirectional (main.tex:";
    // The start and end of the line are checked separately; what stands between "main.tex:" and "
    // -> p.2)" is left open.
    EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" -> p.2)")) << lines.back();
}

}  // namespace
