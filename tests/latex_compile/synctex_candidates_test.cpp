// Which input names forward search asks the synctex program about, and how
// it reads the answer, with a fake synctex that records its queries.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "latex/latex.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Answers only a query whose input contains $WANT; logs every query text.
const char* kFakeSynctex =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$3\" >> \"$SYNCTEX_LOG\"\n"
    "case \"$3\" in\n"
    "  *\"$WANT\"*) printf 'SyncTeX result begin\\nOutput:main.pdf\\nPage:2.5\\nx:1.5\\ny:2\\nh:3\\nv:4\\nH:5\\n"
    "SyncTeX result end\\nSyncTeX result begin\\nPage:9\\n' ;;\n"
    "  *) printf 'SyncTeX result begin\\nSyncTeX result end\\n' ;;\n"
    "esac\n";

// Gives the finished lines of the query log. A log that does not exist yields an empty list, which
// matters because it is removed before a case and comes back with the fake's first query. Text
// after the last newline would be dropped; the script ends its entries with one.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    if (!fs::exists(file)) return out;
    std::string text = test_support::read_file(file), line;
    for (char c : text) {
        if (c == '\n') { out.push_back(line); line.clear(); }
        else line += c;
    }
    return out;
}

TEST(SynctexForward, asks_recorded_names_first_then_fixed_path_forms) {
    TempDir dir;
    // Queries are compared as plain text, so links in the temporary path are resolved before a
    // name is built from it.
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "bin" / "synctex", kFakeSynctex);
    ::chmod((root / "bin" / "synctex").c_str(), 0755);
    write_file(root / "p" / "main.tex", "\\documentclass{article}\n");
    write_file(root / "p" / "chapters" / "intro.tex", "Intro.\n");
    write_file(root / "p" / "main.pdf", test_support::minimal_pdf());
    // Input 2 differs from chapters/intro.tex in case, slashes and folder, yet it is the recorded
    // name expected first. Input 9 ends in the right path but stands after the page content has
    // begun, and no query is expected for it.
    write_file(root / "p" / "main.synctex",
               "SyncTeX Version:1\n"
               "Input:1:/elsewhere/p/./main.tex\n"
               "Input:2:/Users/a/p/./Chapters\\Intro.TEX\n"
               "Output:pdf\n"
               "{1\n"
               "Input:9:/late/chapters/intro.tex\n");
    const fs::path log = root / "queries.log";
    const std::string p = (root / "p").string();
    const std::string recorded = "/Users/a/p/./Chapters\\Intro.TEX";
    // The order is part of the contract: a case with n queries must have sent exactly the first n
    // of these.
    const std::vector<std::string> all_forms = {
        recorded,          p + "/chapters/intro.tex", p + "/./chapters/intro.tex",
        "chapters/intro.tex", "./chapters/intro.tex", "chapters\\intro.tex",
    };

    test_support::ScopedEnv env;
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("SYNCTEX_LOG", log.string());

    struct Case {
        const char* want;
        // Counts the queries up to and including the hit, since the search stops there. For
        // "1:0:./chapters/intro.tex" that is 5: the third form also contains
        // "./chapters/intro.tex", but an absolute path stands between it and "1:0:", so the fake
        // does not answer it.
        std::size_t queries;
        bool found;
    };
    const std::vector<Case> cases = {
        {"Chapters\\Intro.TEX", 1, true},  // the name as recorded, not normalised
        {"1:0:./chapters/intro.tex", 5, true},
        {"1:0:chapters\\intro.tex", 6, true},
        {"no such input", 6, false},       // a block without "Page:" is no hit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The fake appends to its log, so queries of the previous case would be counted again.
        fs::remove(log);
        env.set("WANT", c.want);
        const json r = latex::synctex_forward_search(root / "p" / "main.pdf", "chapters/intro.tex", 0, -5);
        const auto queries = lines_of(log);
        // Stops here on a wrong count, because the loop below uses the same index for all_forms,
        // which has six entries.
        ASSERT_EQ(queries.size(), c.queries);
        for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(queries[i], "1:0:" + all_forms[i]);
        if (!c.found) {
            EXPECT_EQ(r, json({{"found", false},
                               {"error", "No SyncTeX mapping found for this line (recompile with -synctex=1)."}}));
            continue;
        }
        // The first record counts; a page of 2.5 rounds up; no "W:" gives null.
        EXPECT_EQ(r, json({{"found", true}, {"page", 3}, {"x", 1.5}, {"y", 2.0}, {"h", 3.0}, {"v", 4.0},
                           {"width", nullptr}, {"height", 5.0}}));
    }
}

}  // namespace
