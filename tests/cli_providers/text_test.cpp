// Output cleaning, command-line splitting and the custom command template.

#include <gtest/gtest.h>

#include "cli_providers/cli_providers.h"

namespace {

using cli_providers::expand_custom_cli_template;
using cli_providers::split_command_line;
using cli_providers::strip_ansi;
using Words = std::vector<std::string>;

// Three things go: a control sequence from ESC [ through its final letter, a command from ESC ]
// through a bell or ESC backslash, and carriage returns. An ESC inside a command ends nothing
// unless a backslash follows, so the command holding ESC x runs on to its bell. A sequence cut off
// by the end of the input is dropped with all that was read of it, while a lone ESC or ESC (
// stays.
TEST(strip_ansi, removes_control_sequences_and_carriage_returns_only) {
    const std::string esc = "\x1b";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The literal "\xc3\xa9" "1mX" is written in two pieces because a hex escape takes in all hex
    // digits that follow it; joined, the 1 would become part of the escape.
    const std::vector<Case> cases = {
        {"colours", esc + "[32mHello" + esc + "[0m " + esc + "[1;34mWorld" + esc + "[0m\r", "Hello World"},
        {"crlf keeps the line feed", "a\r\nb\rc", "a\nbc"},
        {"window title ended by bell", "x" + esc + "]0;title\ay", "xy"},
        {"hyperlink ended by escape backslash", esc + "]8;;http://h" + esc + "\\link" + esc + "]8;;" + esc + "\\.",
         "link."},
        {"escape inside a command that is not a terminator", esc + "]t" + esc + "x\adone", "done"},
        {"cut-off control sequence", "ok" + esc + "[31", "ok"},
        {"cut-off command", "ok" + esc + "]title", "ok"},
        {"character-set selection stays", esc + "(Bx", esc + "(Bx"},
        {"escape at the end stays", "x" + esc, "x" + esc},
        {"escape then carriage return", esc + "\rz", esc + "z"},
        {"non-ASCII inside a sequence does not end it", esc + "[3\xc3\xa9" "1mX", "X"},
        {"other control characters stay", "\t\x07\x08\n", "\t\x07\x08\n"},
        {"text outside ASCII stays", "\xe6\xb5\x8b\xe8\xaf\x95", "\xe6\xb5\x8b\xe8\xaf\x95"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.input), c.expected) << c.name;
}

// A failed start comes back as an ordinary result with launched false and the system's message, so
// a caller has to look at the fields.
TEST(launch_cli_sign_in, reports_a_program_that_cannot_start_inside_the_answer) {
    const auto r = cli_providers::launch_cli_sign_in("codex_cli", "/nonexistent/codex", {"login"});
    // Comparing the whole object also fixes the set of keys. found is true although the path does
    // not exist, so it says nothing about whether the program can be started.
    EXPECT_EQ(nlohmann::json(r), nlohmann::json({{"launched", false},
                                                 {"error", "Could not start /nonexistent/codex: No such file or "
                                                           "directory (os error 2)"},
                                                 {"directBrowser", true},
                                                 {"found", true},
                                                 {"kind", "codex_cli"}}));
    // /bin/true exits at once without signing in, and launched is still true: the field reports
    // the start, not the outcome.
    const auto started = cli_providers::launch_cli_sign_in("claude_cli", "/bin/true", {"auth", "login"});
    EXPECT_TRUE(started.launched);
    EXPECT_EQ(nlohmann::json(started)["error"], nullptr);
}

// Quotes join text to the word around them, so a"b c"d gives the single word ab cd. A backslash
// escapes only a quote or another backslash, and only inside double quotes; elsewhere it is plain
// text. Empty words vanish even when quoted, and an unclosed quote runs to the end of the line,
// less trailing blanks.
TEST(split_command_line, splits_like_a_shell_without_expanding) {
    // Most inputs are raw strings, so their backslashes are what the splitter sees, while the
    // expected words use normal escapes: "c\\d" on the left holds two backslashes and on the right
    // one.
    const std::vector<std::pair<std::string, Words>> cases = {
        {R"(aider --yes --model "o3-mini" --message-file {prompt_file})",
         {"aider", "--yes", "--model", "o3-mini", "--message-file", "{prompt_file}"}},
        {"  a \t\n b  ", {"a", "b"}},
        {"a\u3000b\u00a0c", {"a", "b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(--model="o3 mini")", {"--model=o3 mini"}},
        {R"("a\"b" "c\\d" "e\nf" "g\ h")", {"a\"b", "c\\d", "e\\nf", "g\\ h"}},
        {R"('a\"b' x\y)", {"a\\\"b", "x\\y"}},
        {R"('it''s' "it's")", {"its", "it's"}},
        {R"("" '' x)", {"x"}},
        {R"(run "a b)", {"run", "a b"}},
        {"run \"a b   ", {"run", "a b"}},
        {R"(x "tail\)", {"x", "tail\\"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(split_command_line(line), words) << line;
}

// A value with spaces stays one argument, as "two words" shows. A word that becomes empty is
// dropped on its own, so a blank model leaves -m behind without a value.
TEST(expand_custom_cli_template, fills_placeholders_once_and_drops_empty_words) {
    struct Case {
        std::string tmpl, prompt, model;
        std::string program;
        Words args;
        // True when the template names {prompt} or {prompt_file}, even if the prompt is empty and
        // its word is dropped.
        bool uses_prompt;
    };
    const std::vector<Case> cases = {
        {"my-cli run -f {prompt_file} -m {model}", "inline", "deepseek-r1", "my-cli",
         {"run", "-f", "/w/p.md", "-m", "deepseek-r1"}, true},
        {"stdin-agent --auto", "inline", "", "stdin-agent", {"--auto"}, false},
        {"t -m {model}", "p", "   ", "t", {"-m"}, false},
        {"t -m {model}", "p", "  m1 ", "t", {"-m", "m1"}, false},
        {"t {prompt}", "", "m", "t", {}, true},
        {"t --out={cwd}/x {prompt}", "two words", "", "t", {"--out=/p/q/x", "two words"}, true},
        {"t {unknown} {PROMPT}", "p", "", "t", {"{unknown}", "{PROMPT}"}, false},
        {"t {prompt}{prompt_file}", "a", "", "t", {"a/w/p.md"}, true},
        // A value holding a placeholder name reaches the tool as written.
        {"t {prompt} -m {model}", "say {model} and {cwd}", "m1", "t", {"say {model} and {cwd}", "-m", "m1"}, true},
        {"{model} run", "p", "tool", "tool", {"run"}, false},
    };
    for (const auto& c : cases) {
        // The prompt file and working folder are the same for each row, which is why
        // {prompt}{prompt_file} with prompt "a" must give a/w/p.md.
        const auto r = expand_custom_cli_template(c.tmpl, "/w/p.md", c.prompt, "/p/q", c.model);
        ASSERT_TRUE(r.ok()) << c.tmpl << ": " << r.message();
        EXPECT_EQ(r->program, c.program) << c.tmpl;
        EXPECT_EQ(r->args, c.args) << c.tmpl;
        EXPECT_EQ(r->uses_prompt_placeholder, c.uses_prompt) << c.tmpl;
    }
}

// The first message is for a template that splits into no words, the second for one whose words
// are there but fill in to nothing.
TEST(expand_custom_cli_template, refuses_templates_without_a_program) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \t ", "Custom CLI command template is empty. Enter a command in AI Settings."},
        {"\"\"", "Custom CLI command template is empty. Enter a command in AI Settings."},
        {"{model}", "Custom CLI command template produced no executable name."},
        {"{model} {prompt}", "Custom CLI command template produced no executable name."},
    };
    for (const auto& [tmpl, error] : cases) {
        // Prompt and model are empty so that the placeholders vanish; with a model of "tool",
        // {model} would name the program, as in the test above.
        const auto r = expand_custom_cli_template(tmpl, "/w/p.md", "", "/p", "");
        ASSERT_FALSE(r.ok()) << tmpl;
        EXPECT_EQ(r.message(), error) << tmpl;
    }
}

}  // namespace
