/*
 * Checks the rules by which a text from outside becomes a path: trimming, decoding of file
 * addresses, limits on length and NUL bytes, link resolution with a lexical fallback, and the
 * choice of the home folder. resolve_path_arg is tested end to end, its kind of steps also singly
 * through percent_decode, absolutize_path and canonical_or_absolute, largely by tables of input
 * and expected text. Relative inputs and HOME depend on process-wide state, which the tests change
 * through the scoped helpers CwdGuard and ScopedEnv. A TempDir has to be declared before the
 * CwdGuard that enters it, so that the guard is destroyed first.
 */
#include <gtest/gtest.h>
#include <climits>
#include <pwd.h>
#include <unistd.h>

#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Runs the body with the working folder set to `dir`, restoring it after.
struct CwdGuard {
    // The old folder is read in the initialiser, before the body switches. If `dir` cannot be
    // entered, the constructor throws and the working folder stays as it was.
    explicit CwdGuard(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard() { fs::current_path(old); }
    fs::path old;
};

TEST(resolve_path_arg, gives_none_for_values_that_are_not_usable_texts) {
    // Values of another type are not converted: 42 does not become the path "42", and a list is
    // not unpacked even when it holds one good path. The last text has an ideographic space, so
    // blank means Unicode white space, not just ASCII.
    const std::vector<json> cases = {nullptr, 42, true, json::array({"/tmp"}), "", "   \t\n", "\u3000 "};
    EXPECT_FALSE(state::resolve_path_arg(nullptr));
    for (const auto& v : cases) EXPECT_FALSE(state::resolve_path_arg(v)) << v.dump();
}

// Covers both ways to a NUL: an escape that decodes to one, and a raw one in the text. The raw
// text is built with an explicit length because a string made from the bare literal would end at
// its first NUL.
TEST(resolve_path_arg, refuses_texts_that_would_hold_a_nul_byte) {
    // A NUL would cut the path short at the system call; refuse it instead.
    for (const json& v : {json("file:///tmp/a%00.pdf"), json(std::string("/tmp/a\0b.pdf", 13))}) {
        EXPECT_FALSE(state::resolve_path_arg(v)) << v.dump();
        EXPECT_TRUE(state::path_arg_refused(&v)) << v.dump();
    }
    const json plain = "/tmp/a%00.pdf";  // no scheme: not decoded, no NUL
    EXPECT_FALSE(state::path_arg_refused(&plain));
    EXPECT_EQ(state::resolve_path_arg(plain)->native(), "/tmp/a%00.pdf");
}

TEST(resolve_path_arg, refuses_texts_longer_than_a_path_can_be) {
    // Refused before the text is split into components: a huge path of
    // tiny parts would cost time and memory far out of proportion.
    const std::string longest = "/" + std::string(PATH_MAX - 2, 'a');
    // 1 + (PATH_MAX - 2) characters leave one place for the closing NUL: with a PATH_MAX of 4096,
    // a text of 4095 is accepted.
    EXPECT_TRUE(state::resolve_path_arg(json(longest)));
    const std::vector<json> cases = {json(longest + "b"), json(std::string(20'000'000, '/') + "x"),
                                     json("file://" + std::string(PATH_MAX, 'a'))};
    for (const auto& v : cases) {
        // Prints the size, as the text itself can be 20 MB.
        EXPECT_FALSE(state::resolve_path_arg(v)) << v.get<std::string>().size();
        EXPECT_TRUE(state::path_arg_refused(&v));
    }
    const json plain = longest;
    EXPECT_FALSE(state::path_arg_refused(&plain));
}

TEST(resolve_path_arg, decodes_file_addresses_only) {
    TempDir tmp;
    test_support::write_file(tmp / "My Paper.pdf", "x");
    // Existing paths come back with links resolved, so the expected values hold only while the
    // temporary folder's own path has no link in it.
    const auto root = tmp.path().native();
    CwdGuard cwd(tmp.path());
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"file://" + root + "/My%20Paper.pdf", root + "/My Paper.pdf"},
        {"  file://" + root + "/My%20Paper.pdf \n", root + "/My Paper.pdf"},
        {root + "/My%20Paper.pdf", root + "/My%20Paper.pdf"},  // no scheme: escape kept
        {"file://tmp/x.pdf", root + "/tmp/x.pdf"},              // no host: relative
        {"FILE://x", root + "/FILE:/x"},                        // scheme is case-sensitive
        {"file://", root},                                      // empty path: the current folder
        {"docs/../a.pdf", root + "/a.pdf"},
    };
    for (const auto& c : cases) {
        const auto got = state::resolve_path_arg(json(c.input));
        // Must stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(got) << c.input;
        EXPECT_EQ(got->native(), c.expected) << c.input;
    }
}

TEST(resolve_path_arg, resolves_symbolic_links_of_existing_paths) {
    TempDir tmp;
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(state::resolve_path_arg(json((tmp / "link").native()))->native(), (tmp / "real").native());
    // A missing path below the link is only made absolute, not resolved.
    EXPECT_EQ(state::resolve_path_arg(json((tmp / "link/x/../y.pdf").native()))->native(),
              (tmp / "link/y.pdf").native());
}

// An escape needs two hex digits. In "%%41" the first percent sign has none, so it is kept and
// reading goes on at the next character, which gives "%A". The three bytes of "%E4%B8%AD" form one
// character, so UTF-8 can be judged only after decoding; a lone 0xFF then becomes U+FFFD.
TEST(percent_decode, decodes_valid_escapes_and_keeps_the_rest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b", "a b"},     {"100%", "100%"},        {"%zz", "%zz"},
        {"%41%4", "A%4"},     {"%E4%B8%AD", "\u4E2D"}, {"%4", "%4"},
        {"%%41", "%A"},       {"%ff", "\uFFFD"},       {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(state::percent_decode(in), out) << in;
}

// In "/a/../../b" the first ".." removes "a" and the second has nothing left to remove at the
// root, so it is dropped. A trailing slash goes too, which std::filesystem's lexically_normal
// would keep.
TEST(absolutize_path, rebuilds_components_lexically) {
    TempDir tmp;
    CwdGuard cwd(tmp.path());
    const auto root = tmp.path().native();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b//c/", "/a/b/c"}, {"/..", "/"}, {"/a/../../b", "/b"},
        {"docs/../a.pdf", root + "/a.pdf"}, {".", root}, {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(state::absolutize_path(in).native(), out) << in;
}

TEST(canonical_or_absolute, falls_back_to_the_lexical_form_for_missing_paths) {
    TempDir tmp;
    // "nope" does not exist, so the path cannot be resolved on disk; "nope/.." cancels out by text
    // alone.
    EXPECT_EQ(state::canonical_or_absolute(tmp / "nope/../x").native(), (tmp / "x").native());
    EXPECT_EQ(state::path_to_string(tmp.path() / "."), tmp.path().native());
}

// A trailing slash does not hide the last name: "/tmp/x.d/" gives ".d", where fs::path::filename
// would be empty. A leading dot starts a name, not an extension, and a name that is not UTF-8
// gives none.
TEST(lowercase_extension, takes_the_last_name_in_lower_case) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Paper.PDF", ".pdf"}, {"archive.tar.GZ", ".gz"}, {"Makefile", ""}, {"name.", "."},
        {".bashrc", ""},       {"/tmp/x.d/", ".d"},       {"/", ""},        {"a/..", ""},
        {"bad.\xff", ""},      {"x.\xC3\x89", ".\xC3\x89"},  // only ASCII letters are lowered
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(state::lowercase_extension(in), out) << in;
}

TEST(rel_path_within_root, compares_whole_components) {
    struct Case {
        std::string root, path;
        // A value means success is expected, and may be empty when the path is the root itself;
        // nullopt means the call must fail with `error`.
        std::optional<std::string> rel;
        std::string error;
    };
    // "/p2/a.tex" starts with the text "/p", but its first component differs. "/p/../x" does match
    // the root's component and fails later, on the ".." in the remainder, hence the other message.
    const std::vector<Case> cases = {
        {"/p", "/p/sec/a.tex", "sec/a.tex", ""},
        {"/p", "/p", "", ""},
        {"/p/", "/p/a.tex", "a.tex", ""},
        {"/p", "/p2/a.tex", std::nullopt, "Path escapes project directory."},
        {"/p/a", "/p/ab/x", std::nullopt, "Path escapes project directory."},
        {"/p", "/p/../x", std::nullopt, "Invalid relative path component."},
    };
    for (const auto& c : cases) {
        const auto got = state::rel_path_within_root(c.root, c.path);
        if (c.rel) {
            ASSERT_TRUE(got.ok()) << c.path << ": " << got.message();
            EXPECT_EQ(got.value(), *c.rel);
        } else {
            ASSERT_FALSE(got.ok()) << c.path;
            EXPECT_EQ(got.message(), c.error);
        }
    }
}

// Eight bytes are written as 16 lower-case hex digits. Empty input is not an error and has a
// digest of its own.
TEST(content_digest_hex, gives_the_first_eight_bytes_of_sha256) {
    EXPECT_EQ(state::content_digest_hex("abc").value(), "ba7816bf8f01cfea");
    EXPECT_EQ(state::content_digest_hex("").value(), "e3b0c44298fc1c14");
}

TEST(home_dir, uses_home_untrimmed_else_the_password_database_and_never_the_current_folder) {
    struct Case {
        const char* variable;
        std::optional<std::string> password_home;
        std::optional<std::string> expected;
    };
    // Trimming serves only to detect a blank HOME; a usable value keeps its trailing space. A
    // blank, unset or non-UTF-8 HOME passes the choice to the password entry, which must be
    // absolute.
    const std::vector<Case> cases = {
        {"/Users/user ", "/home/db", "/Users/user "},
        {"  ", "/home/db", "/home/db"},
        {nullptr, "/home/db", "/home/db"},
        {"\xff", "/home/db", "/home/db"},
        // No home anywhere: refused, instead of "." (the folder we run in).
        {nullptr, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {nullptr, "relative/home", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = state::choose_home_dir(c.variable, c.password_home);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.variable ? c.variable : "(unset)");
        if (got) {
            EXPECT_EQ(got->native(), *c.expected);
        }
    }
    test_support::ScopedEnv env("HOME", "/Users/user ");
    EXPECT_EQ(state::home_dir(), std::optional<std::filesystem::path>("/Users/user "));
}

TEST(user_home_dir, never_falls_back_to_the_working_folder) {
    TempDir tmp;
    // Makes "." an existing folder that differs from the account's home, so that accepting it
    // would show.
    CwdGuard cwd(tmp.path());
    // What the password database says, when that is a usable folder.
    std::optional<fs::path> account_home;
    // The entry may be missing or unusable; the expected answer is then no home at all.
    if (const auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && fs::path(pw->pw_dir).is_absolute() &&
                                                  fs::is_directory(pw->pw_dir))
        account_home = fs::path(pw->pw_dir);

    // Being absolute is not enough here: "missing" is not there and "file" is no folder. The list
    // holds just the paths, so the file can be written after it, before the loop.
    const std::vector<std::optional<std::string>> unusable = {
        std::nullopt, "", "   ", "relative/home", ".", (tmp / "missing").native(), (tmp / "file").native()};
    test_support::write_file(tmp / "file", "x");
    for (const auto& home : unusable) {
        test_support::ScopedEnv env("HOME", home);
        EXPECT_EQ(state::user_home_dir(), account_home) << home.value_or("(unset)");
    }
    test_support::ScopedEnv env("HOME", tmp.path().native());
    EXPECT_EQ(state::user_home_dir(), tmp.path());
}

// Each function leaves the other end alone. White space includes the ideographic space and, in the
// second case, the no-break space.
TEST(trim_start_and_trim_end, remove_unicode_white_space_on_one_side) {
    EXPECT_EQ(state::trim_start(" \u3000\n a b \t"), "a b \t");
    EXPECT_EQ(state::trim_end(" \u3000\n a b \t\u00a0"), " \u3000\n a b");
    EXPECT_EQ(state::trim_end("\n\n"), "");
    EXPECT_EQ(state::trim_start(""), "");
}

}  // namespace
