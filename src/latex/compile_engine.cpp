// The engine of a compile: the one asked for, a "% !TEX program" comment,
// or the one the document's packages call for.

#include "latex/compile_engine.h"

#include <optional>

#include "latex/compile.h"
#include "state/state.h"

namespace latex {

namespace {

// Settles which TeX program runs a compile. The caller's request is tried first, then a magic
// comment near the top of the main file, then the packages the text names, and the first source to
// give a known engine wins. An unknown name in the request or the comment is passed over, not
// reported, so the answer is a known name in the end.
constexpr std::size_t kMagicCommentLines = 35;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string ltrim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\f' || s[i] == '\v' || s[i] == '\r')) ++i;
    return std::string(s.substr(i));
}

std::optional<std::string> magic_comment_engine(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t n = 0; n < kMagicCommentLines && start < text.size(); ++n) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string t = ltrim(line);
        if (t.empty() || t.front() != '%') continue;
        const std::string rest = state::ascii_lower(ltrim(std::string_view(t).substr(1)));
        if (!rest.starts_with("!tex")) continue;
        const auto eq = rest.find('=');
        if (eq == std::string::npos) continue;
        // "% !TEX program = XeLaTeX -x" gives the value "xelatex -x" and the word "xelatex".
        // Without a blank, `end` is npos and the whole value is the word.
        const std::string value = state::trim(std::string_view(rest).substr(eq + 1));
        const auto end = value.find_first_of(" \t\r\f\v");
        const std::string word = value.substr(0, end);
        // An unlisted word, such as the file name in "% !TEX root = main.tex", does not end the
        // search, since a later line may still name an engine.
        if (is_known_engine(word)) return word;
    }
    return std::nullopt;
}

std::string package_engine(std::string_view text) {
    for (std::string_view p : {"{xeCJK}", "{ctex}", "{fontspec}", "\\documentclass{ctex"})
        if (contains(text, p)) return "xelatex";
    if (contains(text, "\\usepackage[") &&
        (contains(text, "xeCJK") || contains(text, "ctex") || contains(text, "fontspec")))
        return "xelatex";
    return "pdflatex";
}

}  // namespace

const std::vector<std::string>& known_engines() {
    static const std::vector<std::string> engines = {"pdflatex", "xelatex", "lualatex", "latexmk"};
    return engines;
}

bool is_known_engine(std::string_view name) {
    for (const auto& e : known_engines())
        if (e == name) return true;
    return false;
}

std::string choose_engine(std::string_view requested, std::string_view main_text) {
    const std::string wanted = state::ascii_lower(state::trim(requested));
    if (is_known_engine(wanted)) return wanted;
    if (auto magic = magic_comment_engine(main_text)) return *magic;
    return package_engine(main_text);
}

}  // namespace latex
