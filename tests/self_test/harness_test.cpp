/*
 * Checks the helpers that self-test checks are written with, and the loop that runs such checks.
 * The fixture points TMPDIR at its own folder, so a root created by run_checks can be seen and
 * counted there. The sample checks are plain functions that record their calls in a static list,
 * which SetUp clears for each test. Together with the captured output and the status, that list
 * shows which checks ran, in what order, and where the run stopped.
 */
#include <gtest/gtest.h>

#include "self_test/self_test.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(strict_equal, never_equates_an_integer_with_a_float) {
    struct Case {
        json a, b;
        bool equal;
    };
    // The json type's own == converts between number kinds, so it would call 3 and 3.0 equal, and
    // also -1 and 18446744073709551615, which share the same 64 bits. strict_equal must tell both
    // pairs apart, at any depth, yet still accept 3 and 3u, which differ only in signedness.
    const std::vector<Case> cases = {
        {3, 3.0, false},
        {3, 3u, true},
        {json::parse("1"), 1, true},
        {-1, 18446744073709551615ull, false},
        {1.5, 1.5, true},
        {json::array({1, 2}), json::array({1, 2.0}), false},
        {json::array({1, 2}), json::array({1}), false},
        {json{{"a", json{{"b", 1}}}}, json{{"a", json{{"b", 1}}}}, true},
        {json{{"a", 1}}, json{{"a", 1}, {"b", 2}}, false},
        {json{{"a", 1}}, json{{"b", 1}}, false},
        {"x", "x", true},
        {nullptr, false, false},
        {json::object(), json::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(self_test::strict_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(require_eq, reports_both_values) {
    try {
        self_test::require_eq(json(3), json(3.0), "count");
        FAIL() << "no failure";
    } catch (const self_test::CheckFailed& f) {
        // The values are printed as JSON, so the float shows as 3.0 and the reader can see why two
        // equal-looking numbers did not match.
        EXPECT_EQ(std::string(f.what()), "assertion `left == right` failed: count\n  left: 3\n right: 3.0");
    }
    EXPECT_THROW(self_test::require_uint(json(-1), "page"), self_test::CheckFailed);
    EXPECT_EQ(self_test::require_uint(json(4), "page"), 4u);
    // Asking a value that is not an object for a member gives null instead of throwing.
    EXPECT_EQ(self_test::member(json::array({1}), "x"), nullptr);
}

// Gives each test a private temporary folder and an empty call record. roots() lists what is left
// in that folder, by name and in no particular order.
class RunChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmpdir.emplace("TMPDIR", tmp.path().string());
        runs.clear();
    }
    std::vector<std::string> roots() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp.path())) out.push_back(e.path().filename().native());
        return out;
    }

    TempDir tmp;
    // Optional, so that SetUp can fill it and a test can swap in another value. It is declared
    // after tmp and therefore destroyed before it.
    std::optional<test_support::ScopedEnv> tmpdir;

public:
    // Static and public because the checks are free functions that receive a Context and have no
    // fixture object to reach.
    static inline std::vector<std::string> runs;
};

void passing_check(self_test::Context& ctx) {
    RunChecksTest::runs.push_back("pass");
    // The harness has set up the project and a canonical root.
    self_test::require(fs::exists(ctx.pdf_path) && fs::exists(ctx.tex_path), "project files missing");
    self_test::require(ctx.pdf_text == ctx.pdf_path.native(), "pdf text differs");
    self_test::require(ctx.root == fs::canonical(ctx.root), "root not canonical");
}
void failing_check(self_test::Context&) {
    RunChecksTest::runs.push_back("fail");
    // The condition is false on purpose; its source text must show up in the error output.
    SELF_TEST_ASSERT(1 + 1 == 3);
}

TEST_F(RunChecksTest, prints_one_pass_line_per_check_and_removes_its_root) {
    const self_test::SelfTestCheck checks[] = {{"first", passing_check}, {"second", passing_check}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = self_test::run_checks(checks);
    const auto out = testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "[PASS] first\n[PASS] second\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(roots().empty());
}

// The second of three checks fails: the first keeps its pass line, the third does not run, and the
// one root stays on disk for inspection.
TEST_F(RunChecksTest, stops_at_a_failed_condition_with_status_101_and_keeps_the_root) {
    const self_test::SelfTestCheck checks[] = {{"first", passing_check}, {"second", failing_check}, {"third", passing_check}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = self_test::run_checks(checks);
    const auto out = testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(out, "[PASS] first\n");
    EXPECT_NE(err.find("assertion failed: 1 + 1 == 3"), std::string::npos) << err;
    EXPECT_EQ(runs, (std::vector<std::string>{"pass", "fail"}));
    const auto left = roots();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("vlx_selftest_", 0), 0u);
    // The name is the prefix followed by exactly 8 characters.
    EXPECT_EQ(left[0].size(), std::string("vlx_selftest_").size() + 8);
}

// Puts the number of recorded calls into its line, which shows when it ran: after "pass" and
// "silent" the size is 2, hence "worded 2".
std::optional<std::string> worded_check(self_test::Context&) { return "worded " + std::to_string(RunChecksTest::runs.size()); }
std::optional<std::string> silent_check(self_test::Context&) {
    RunChecksTest::runs.push_back("silent");
    return std::nullopt;
}

TEST_F(RunChecksTest, a_check_may_word_its_own_line_or_print_none) {
    // A check that words its own line leaves the second member null and goes in the third.
    // Returning nullopt prints nothing and does not count as a failure.
    const self_test::SelfTestCheck checks[] = {
        {"first", passing_check}, {"silent", nullptr, silent_check}, {"worded", nullptr, worded_check}};
    testing::internal::CaptureStdout();
    const int code = self_test::run_checks(checks);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[PASS] first\n[PASS] worded 2\n");
    EXPECT_EQ(code, 0);
}

TEST_F(RunChecksTest, answers_1_when_the_test_pdf_cannot_be_written) {
    tmpdir.reset();
    tmpdir.emplace("TMPDIR", (tmp / "missing/deeper").string());
    // "missing" is a regular file, so the folder "missing/deeper" that TMPDIR names cannot be
    // created. The run must end with 1 before the first check starts.
    test_support::write_file(tmp / "missing", "a file where a folder should be");
    const self_test::SelfTestCheck checks[] = {{"first", passing_check}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = self_test::run_checks(checks);
    const auto out = testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("[FAIL] create minimal pdf: ", 0), 0u) << err;
    EXPECT_TRUE(runs.empty());
}

}  // namespace
