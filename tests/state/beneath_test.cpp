// Reads and writes below a folder through its descriptor, with openat2 and
// with the walk that stands in for it on older kernels.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>

#include "state/state.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Runs each test once per way of opening.
class Beneath : public ::testing::TestWithParam<bool> {
protected:
    // Declaration order matters here: root and outside are built from tmp, and members are
    // initialised in the order they are declared.
    TempDir tmp;
    fs::path root = tmp / "project";
    fs::path outside = tmp / "outside";

    // Plants four links below root: out (a folder) and abs.tex lead outside by absolute targets,
    // up.tex climbs out through "..", and alias.tex stays inside. The outside file shares the name
    // a.tex but holds "secret", so a read that slips through shows up as wrong bytes.
    void SetUp() override {
        state::detail::use_openat2(GetParam());
        test_support::write_file(root / "sub/a.tex", "inside");
        test_support::write_file(outside / "a.tex", "secret");
        fs::create_directory_symlink(outside, root / "out");
        fs::create_symlink(outside / "a.tex", root / "abs.tex");
        fs::create_symlink("../outside/a.tex", root / "up.tex");
        fs::create_symlink("sub/a.tex", root / "alias.tex");
    }
    // The switch is set through a free function and outlives the fixture, so it goes back to true
    // for whatever test runs next.
    void TearDown() override { state::detail::use_openat2(true); }
    bool openat2() const { return GetParam(); }
};

TEST_P(Beneath, reads_stay_inside_the_folder) {
    struct Case {
        const char* rel;
        const char* bytes;  // "" when refused
        const char* error;
    };
    // Refusals come in two kinds. A path with ".." or an empty component is refused for its form,
    // whereas a well-formed path that meets a link leading out is reported as an escape. Ordinary
    // failures keep the system's error text.
    const std::vector<Case> cases = {
        {"sub/a.tex", "inside", ""},
        {"out/a.tex", "", "Path escapes project directory."},
        {"abs.tex", "", "Path escapes project directory."},
        {"up.tex", "", "Path escapes project directory."},
        {"../outside/a.tex", "", "Invalid relative path."},
        {"sub//a.tex", "", "Invalid relative path."},
        {"sub/missing.tex", "", "No such file or directory (os error 2)"},
        {"sub", "", "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const auto read = state::read_file_beneath(root, c.rel);
        EXPECT_EQ(read.ok() ? *read : std::string(), c.bytes);
        EXPECT_EQ(read.ok() ? std::string() : read.message(), c.error);
    }
    // A link that stays inside is followed by the kernel's own check; the
    // walk follows no link at all.
    const auto alias = state::read_file_beneath(root, "alias.tex");
    if (openat2()) EXPECT_EQ(alias.ok() ? *alias : alias.message(), "inside");
    else EXPECT_EQ(alias.message(), "Path escapes project directory.");
    // The limit is 2 and the file holds six bytes; a result of just two would look like a file
    // that fits exactly.
    EXPECT_GT(state::read_file_beneath(root, "sub/a.tex", 2).value().size(), 2u);  // enough to see it is too large
    const auto st = state::stat_beneath(root, "sub");
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->directory);
}

TEST_P(Beneath, writes_make_folders_inside_and_never_pass_a_link) {
    ASSERT_TRUE(state::write_file_atomic_beneath(root, "new/deeper/b.tex", "b").ok());
    EXPECT_EQ(test_support::read_file(root / "new/deeper/b.tex"), "b");
    // The link stands as the direct parent, above a folder still to be made, and as a link to a
    // file used like a folder. Just the first has its message fixed, below.
    for (const char* rel : {"out/b.tex", "out/deeper/b.tex", "abs.tex/x.tex"}) {
        const auto written = state::write_file_atomic_beneath(root, rel, "x");
        EXPECT_FALSE(written.ok()) << rel;
    }
    EXPECT_EQ(state::write_file_atomic_beneath(root, "out/b.tex", "x").message(), "Path escapes project directory.");
    // A link at the file's own name is replaced, never written through.
    ASSERT_TRUE(state::write_file_atomic_beneath(root, "abs.tex", "replaced").ok());
    EXPECT_FALSE(fs::is_symlink(root / "abs.tex"));
    EXPECT_EQ(test_support::read_file(outside / "a.tex"), "secret");
    // Listing the outside folder catches what the refused writes might have left there: b.tex, the
    // folder deeper or a temporary file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().native());
    EXPECT_EQ(names, std::vector<std::string>{"a.tex"});
}

TEST_P(Beneath, folders_and_removals) {
    ASSERT_TRUE(state::make_folder_beneath(root, "made/here").ok());
    EXPECT_TRUE(fs::is_directory(root / "made/here"));
    // Making an existing folder again succeeds by default; with true as the third argument the
    // same call fails with EEXIST.
    EXPECT_TRUE(state::make_folder_beneath(root, "made/here").ok());
    EXPECT_EQ(state::make_folder_beneath(root, "made/here", true).error().code, EEXIST);
    // out points to a real folder, yet it doesn't count as one that already exists: a link is
    // refused even as the last component.
    EXPECT_EQ(state::make_folder_beneath(root, "out").message(), "Path escapes project directory.");
    EXPECT_EQ(state::make_folder_beneath(root, "out/x").message(), "Path escapes project directory.");
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_EQ(state::make_folder_beneath(root, "sub/a.tex").message(), "Not a directory (os error 20)");

    // Removal takes files and links but no folders, and a link among the parents is refused before
    // anything outside is touched.
    EXPECT_EQ(state::remove_file_beneath(root, "sub").message(), "Is a directory (os error 21)");
    EXPECT_EQ(state::remove_file_beneath(root, "out/a.tex").message(), "Path escapes project directory.");
    ASSERT_TRUE(state::remove_file_beneath(root, "abs.tex").ok());  // the link, not its target
    EXPECT_TRUE(fs::exists(outside / "a.tex"));
    ASSERT_TRUE(state::remove_file_beneath(root, "sub/a.tex").ok());
    EXPECT_FALSE(fs::exists(root / "sub/a.tex"));
}

// The lambda turns the parameter into the test's suffix, so a failure in the fallback reads
// OpenWays/Beneath.folders_and_removals/walk.
INSTANTIATE_TEST_SUITE_P(OpenWays, Beneath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
