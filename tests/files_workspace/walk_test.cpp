// The shared directory walker: order, depth, skip rules, pruning, stopping.

#include <gtest/gtest.h>

#include <map>

#include "files/walk.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;
using files::WalkEntry;
using files::WalkStep;

// Records each entry before decide is asked, so an entry answered with Prune or Stop is still in
// the returned list. Without a decide the walk simply goes on.
std::vector<WalkEntry> walk(const fs::path& root, files::WalkOptions options,
                            const std::function<WalkStep(const WalkEntry&)>& decide = nullptr) {
    std::vector<WalkEntry> seen;
    files::walk_tree(root, options, [&](const WalkEntry& e) {
        seen.push_back(e);
        return decide ? decide(e) : WalkStep::Continue;
    });
    return seen;
}

// Works on the text of the paths alone, so a symlink keeps its own name instead of turning into
// its target.
std::string rel(const fs::path& root, const fs::path& p) { return p.lexically_relative(root).string(); }

TEST(Walk, folder_contents_follow_the_folder_depth_first) {
    TempDir tmp;
    for (const char* f : {"r/a/x.txt", "r/a/b/y.txt", "r/c/z.txt", "r/top.txt"}) test_support::write_file(tmp / f, "");
    const auto seen = walk(tmp / "r", {.max_depth = 10});
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < seen.size(); ++i) at[rel(tmp / "r", seen[i].path)] = i;
    // a, a/x.txt, a/b, a/b/y.txt, c, c/z.txt and top.txt: folders are reported as well as files,
    // the root itself is not.
    ASSERT_EQ(at.size(), 7u);
    // Everything below "a" sits right after "a", before any entry outside it.
    std::size_t last_in_a = at["a"];
    for (const auto& [name, i] : at)
        if (name.rfind("a/", 0) == 0) last_in_a = std::max(last_in_a, i);
    // Three entries lie below a (x.txt, b and b/y.txt), so an unbroken run ends at the index of a
    // plus 3. Whether x.txt or b comes first is left open.
    EXPECT_EQ(last_in_a, at["a"] + 3);
    for (const auto& [name, i] : at) {
        const bool inside_a = name.rfind("a/", 0) == 0;
        if (inside_a) {
            EXPECT_GT(i, at["a"]) << name;
        } else if (name != "a") {
            EXPECT_TRUE(i < at["a"] || i > last_in_a) << name;
        }
    }
    EXPECT_EQ(at["a/b"] + 1, at["a/b/y.txt"]);
    EXPECT_EQ(seen[at["a/b/y.txt"]].depth, 3);
    EXPECT_EQ(seen[at["top.txt"]].depth, 1);
}

TEST(Walk, honours_depth_skip_rules_prune_and_stop) {
    TempDir tmp;
    for (const char* f : {".root/d1/d2/deep.txt", ".root/.hidden/h.txt", ".root/node_modules/n.txt",
                          ".root/keep/k.txt", ".root/skipme/s.txt", ".root/Dist/kept.txt"})
        test_support::write_file(tmp / f, "");
    // Points at a folder: a walk that followed it would also report link/k.txt.
    fs::create_symlink(tmp / ".root/keep", tmp / ".root/link");

    auto names = [&](const std::vector<WalkEntry>& seen) {
        std::vector<std::string> out;
        for (const auto& e : seen) out.push_back(rel(tmp / ".root", e.path));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto seen = walk(tmp / ".root", {.max_depth = 2}, [](const WalkEntry& e) {
        return e.path.filename() == "skipme" ? WalkStep::Prune : WalkStep::Continue;
    });
    // Depth 2 lists d1/d2 but not deep.txt inside it, at depth 3. skipme is reported, its s.txt is
    // not. Dist is entered because the skipped name is the lower-case dist, and .root is walked
    // although its own name starts with a dot.
    EXPECT_EQ(names(seen), (std::vector<std::string>{"Dist", "Dist/kept.txt", "d1", "d1/d2", "keep", "keep/k.txt",
                                                     "link", "skipme"}));
    for (const auto& e : seen) {
        if (e.path.filename() == "link") {
            EXPECT_EQ(e.type, fs::file_type::symlink);
        }
    }

    // Without the skip rules hidden and build folders are entered.
    seen = walk(tmp / ".root", {.max_depth = 1, .skip_hidden_and_build = false});
    // d1, .hidden, node_modules, keep, skipme, Dist and link; depth 1 keeps their contents out.
    EXPECT_EQ(seen.size(), 7u);

    // Stop ends the whole walk at once.
    int visited = 0;
    EXPECT_FALSE(files::walk_tree(tmp / ".root", {.max_depth = 5}, [&](const WalkEntry&) {
        ++visited;
        return WalkStep::Stop;
    }));
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(walk(tmp / "missing", {.max_depth = 5}).empty());
}

}  // namespace
