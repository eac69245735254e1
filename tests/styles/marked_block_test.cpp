/*
 * Checks replace_marked_block, which puts a block between two markers into a user's text, replaces
 * it there, or takes it out when given nullopt. A table fixes the result of single calls, and a
 * second test repeats one call on a settled file. The last test drives random user texts through a
 * first sync, an addition below the block, twelve more syncs and a clearing. Its expected file is
 * rebuilt each time from the trimmed user parts, so any drift between syncs shows up.
 */
#include <gtest/gtest.h>

#include <random>

#include "state/state.h"
#include "styles/styles.h"

namespace {

using styles::replace_marked_block;

const std::string S(styles::kBlockStartMarker);
const std::string E(styles::kBlockEndMarker);

// The block with LF breaks and no break after the end marker; the expected texts add what follows
// it themselves.
std::string marked(const std::string& b) { return S + "\n" + b + "\n" + E; }

TEST(replace_marked_block, follows_the_rules_of_the_block) {
    const std::string user = "# Existing User Codex Rules\nKeep me intact.\n";
    struct Case {
        const char* what;
        std::string text;
        // nullopt asks for removal, and so does a block of nothing but white space.
        std::optional<std::string> block;
        std::string expected;
    };
    // A block runs from the nearest start marker before an end marker to that end marker. In "S
    // mine S old E" it is therefore just "S old E", and "mine" stays with the user. White space
    // next to the block is not kept as it was: a replacement leaves one blank line at each seam.
    const std::vector<Case> cases = {
        {"empty text gets the block", "", "B", marked("B") + "\n"},
        {"the block is trimmed", "", "  B \n\n", marked("B") + "\n"},
        {"a user's file gets the block after a blank line", user, "B", user + "\n" + marked("B") + "\n"},
        {"taking it out again gives the user's text back", user + "\n" + marked("B") + "\n", std::nullopt, user},
        {"only a block, taken out, leaves nothing", marked("old") + "\n", std::nullopt, ""},
        {"a blank block counts as none", "a\n\n" + marked("old") + "\n", " \n\t", "a\n"},
        {"one blank line at each seam after a replacement", "before\n\n\n\n" + marked("old") + "\n\n\n\nafter\n", "new",
         "before\n\n" + marked("new") + "\n\nafter\n"},
        {"one blank line between the two sides after a removal", "before\n\n\n" + marked("old") + "\n\n\nafter\n",
         std::nullopt, "before\n\nafter\n"},
        {"only the first of two blocks is replaced", marked("one") + "\n\nmid\n\n" + marked("two") + "\n", "new",
         marked("new") + "\n\nmid\n\n" + marked("two") + "\n"},
        {"taking the block out takes out every block", "a\n\n" + marked("one") + "\n\nmid\n\n" + marked("two") + "\n\nz\n",
         std::nullopt, "a\n\nmid\n\nz\n"},
        {"a stray end marker between two blocks stays", marked("one") + "\n" + E + "\n" + marked("two") + "\n", std::nullopt,
         E + "\n"},
        // A CRLF file keeps CRLF in all that is added, the last line break too.
        {"a CRLF file gets the block with CRLF", "a\r\nb\r\n", "B\nC",
         "a\r\nb\r\n\r\n" + S + "\r\nB\r\nC\r\n" + E + "\r\n"},
        {"a CRLF file gets its text back", "a\r\n\r\n" + S + "\r\nB\r\n" + E + "\r\n", std::nullopt, "a\r\n"},
        {"a CRLF file without a final line break gets a CRLF one", S + "\r\nold\r\n" + E + "\r\n\r\ntail", "new",
         S + "\r\nnew\r\n" + E + "\r\n\r\ntail\r\n"},
        {"an end marker before the start marker is not a block", E + "\nx\n" + S + "\nold\n" + E + "\n", "new",
         E + "\nx\n\n" + marked("new") + "\n"},
        {"a stray start marker alone stays when nothing is written", "a\n" + S + "\nb\n", std::nullopt,
         "a\n" + S + "\nb\n"},
        {"a stray start marker alone: the block is appended after it", "a\n" + S + "\nb\n", "B",
         "a\n" + S + "\nb\n\n" + marked("B") + "\n"},
        {"a text without a block is returned unchanged", "  keep  \n\n", std::nullopt, "  keep  \n\n"},
        // The user's text between a stray start marker and the program's
        // block is theirs: it stays when the block is replaced or removed.
        {"a stray start marker before the block keeps the text after it",
         "a\n" + S + "\nmine\n\n" + marked("old") + "\n", "new", "a\n" + S + "\nmine\n\n" + marked("new") + "\n"},
        {"the same when the block is removed", "a\n" + S + "\nmine\n\n" + marked("old") + "\n", std::nullopt,
         "a\n" + S + "\nmine\n"},
        // Text after the block keeps its own ending: nothing is added on
        // every sync.
        {"text after the block ending in a line break", marked("old") + "\n\ntail\n", "new",
         marked("new") + "\n\ntail\n"},
        {"text after the block without a final line break gets one", marked("old") + "\n\ntail", "new",
         marked("new") + "\n\ntail\n"},
        {"markers inside the block text are dropped", "", "x " + E + " y\n" + S, marked("x  y") + "\n"},
    };
    for (const auto& c : cases) {
        // The conditional keeps an empty optional from being dereferenced. The view points into c,
        // which outlives the call.
        const auto got = replace_marked_block(c.text, c.block ? std::optional<std::string_view>(*c.block) : std::nullopt);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(replace_marked_block, does_not_grow_a_file_with_text_after_the_block) {
    // This text already has the form a sync produces, with one blank line at each seam and a final
    // line break, so five more syncs must leave it identical.
    std::string file = "head\n\n" + marked("B") + "\n\ntail\n";
    const auto first = file;
    for (int i = 0; i < 5; ++i) file = replace_marked_block(file, "B");
    EXPECT_EQ(file, first);
}

// Random user texts: words, Unicode, runs of white space and stray markers.
// Start markers never precede an end marker in the user's text, since such a
// pair is indistinguishable from the program's own block.
class UserTexts {
public:
    // The caller's fixed seed makes the sequence of texts repeatable, so a failing round can be
    // run again.
    explicit UserTexts(unsigned seed) : m_rng(seed) {}

    std::string text(bool ends_allowed, bool starts_allowed) {
        static const std::vector<std::string> pieces = {
            "rule", "Keep me intact.", "数学", " ", "  ", "\t", "\n", "\n\n", "\r\n", "\u3000", "# Heading", "-", "---"};
        std::string out;
        bool started = false;
        // Zero pieces are possible, so empty user texts are covered too.
        const int n = pick(0, 14);
        for (int i = 0; i < n; ++i) {
            // Each marker has one chance in ten per piece. A marker that is not allowed at this
            // point falls through to an ordinary piece, so the text still grows.
            const int kind = pick(0, 9);
            if (kind == 0 && ends_allowed && !started) out += E;
            else if (kind == 1 && starts_allowed) { out += S; started = true; }
            else out += pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
        }
        return out;
    }
    std::string block() {
        static const std::vector<std::string> pieces = {"### Guide", "\n", "- rule one", "文本", " ", "\n\n---\n\n"};
        // The fixed first words keep the block from being blank, which would turn the sync into a
        // removal.
        std::string out = "## Guides";
        for (int i = pick(1, 6); i > 0; --i) out += pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
        return out;
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

private:
    std::mt19937 m_rng;
};

// An empty text stays empty: clearing a file that held nothing but the block must not leave a lone
// line break. The empty check also guards back().
std::string ended(std::string t, const std::string& eol) {
    if (!t.empty() && t.back() != '\n') t += eol;
    return t;
}

// The line break of a text's first line.
std::string first_break(const std::string& t) {
    // at > 0 keeps t[at - 1] in range when the text opens with a line break. A text without any
    // break counts as LF.
    const auto at = t.find('\n');
    return at != std::string::npos && at > 0 && t[at - 1] == '\r' ? "\r\n" : "\n";
}

// Expects LF input; a "\r\n" passed with a CRLF eol would come out as "\r\r\n". The generated
// blocks hold no "\r".
std::string with_breaks(const std::string& t, const std::string& eol) {
    std::string out;
    for (char c : t) {
        if (c == '\n') out += eol;
        else out += c;
    }
    return out;
}

TEST(replace_marked_block, keeps_random_user_text_byte_for_byte_over_many_syncs) {
    UserTexts gen(20240611);
    for (int round = 0; round < 400; ++round) {
        // Stray end markers are allowed above the block but not below it. Once the block is
        // cleared, a start marker left in before and an end marker in after would form a pair, and
        // the second clearing below would remove the user's text between them.
        const auto before = gen.text(true, true);
        const auto after = gen.text(false, true);
        const auto kept_before = state::trim_end(before);
        const auto kept_after = state::trim_start(after);
        // The style of break is read from before alone. Even if before is all white space and gets
        // trimmed away, the block's own lines carry that break on to later syncs.
        const auto eol = first_break(before), seam = eol + eol;

        // The first sync appends the block; then the user writes below it.
        std::string file = replace_marked_block(before, gen.block());
        file += after;
        for (int sync = 0; sync < 12; ++sync) {
            const auto block = gen.block();
            file = replace_marked_block(file, block);
            const auto again = replace_marked_block(file, block);
            ASSERT_EQ(again, file) << "a repeated sync changed the file (round " << round << ")";
            std::string expected = kept_before.empty() ? "" : kept_before + seam;
            // Only the block is converted to the file's breaks; the user's parts are compared with
            // whatever mix they came with.
            expected += with_breaks(marked(state::trim(block)), eol);
            if (!kept_after.empty()) expected += seam + kept_after;
            ASSERT_EQ(file, ended(expected, eol)) << "round " << round << " sync " << sync;
        }
        const auto cleared = replace_marked_block(file, std::nullopt);
        std::string expected = kept_before;
        // The blank line is there to part two texts, so it is left out when one side is empty.
        if (!kept_before.empty() && !kept_after.empty()) expected += seam;
        expected += kept_after;
        ASSERT_EQ(cleared, ended(expected, eol)) << "round " << round;
        // Clearing a file without the program's block changes nothing.
        ASSERT_EQ(replace_marked_block(cleared, std::nullopt), cleared);
    }
}

}  // namespace
