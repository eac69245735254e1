// The text-match guess of an inverse search: the project line that best
// matches the text near the point, used where SyncTeX cannot answer.

#include "latex/synctex.h"

#include <algorithm>
#include <cctype>

#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

constexpr std::size_t kMatchSnippetChars = 180;
constexpr std::size_t kHeadNeedleChars = 72;
// The needle and word minimums count bytes, not characters: three accented letters of two bytes
// each already reach 6.
constexpr std::size_t kMinNeedleBytes = 6;
constexpr std::size_t kMinWordBytes = 5;
constexpr std::size_t kMaxWords = 6;

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Runs of Unicode white space become one blank; none at the ends.
std::string collapse_white_space(std::string_view s) {
    std::string out;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t length = 0;
        const char32_t cp = state::utf8_decode_at(s, i, length);
        const std::size_t from = i;
        i += length;
        if (state::is_unicode_white_space(cp)) {
            // A blank is only noted here and written before the next visible character. That drops
            // blanks at the start, where `out` is still empty, and at the end, where no character
            // follows.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(s.substr(from, length));
    }
    return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Source line text with TeX markup removed: control words dropped, math
// shifts, braces and ties turned to blanks.
std::string strip_markup(std::string_view t) {
    // Working byte by byte is fine for UTF-8, since the ASCII characters tested here do not occur
    // inside a multi-byte sequence.
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // Drops the backslash with the letters and stars after it, but keeps the arguments:
        // "\emph{big} word" becomes "big word". After a backslash before another character, as in
        // "\%", that character stays.
        if (c == '\\') {
            while (i + 1 < t.size() && (is_ascii_letter(t[i + 1]) || t[i + 1] == '*')) ++i;
            continue;
        }
        out += (c == '$' || c == '{' || c == '}' || c == '~') ? ' ' : c;
    }
    return state::ascii_lower(collapse_white_space(out));
}

// A text to look for in a source line, and the score the line gains when it contains it.
struct Needle {
    std::string text;
    std::size_t weight;
};

// Longer context weighs more: the head of the hint counts three times its bytes, a piece between
// punctuation twice, a word once. For "see section two, then stop" that is 78 for the head, 30 and
// 18 for the pieces and 7 for "section". A line with just the first piece scores 30 + 7 = 37.
std::vector<Needle> build_needles(const std::string& h) {
    std::vector<Needle> needles;
    const std::string head = state::utf8_prefix(h, kHeadNeedleChars);
    if (head.size() >= kMinNeedleBytes) needles.push_back({head, 3 * head.size()});
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others.
    for (std::size_t i = 0; i <= h.size(); ++i) {
        if (i < h.size() && !contains("(),.:;[]", std::string_view(&h[i], 1))) continue;
        const std::string piece = state::trim(std::string_view(h).substr(start, i - start));
        if (piece.size() >= kMinNeedleBytes) needles.push_back({piece, 2 * piece.size()});
        start = i + 1;
    }
    for (const auto& w : hint_words(h)) needles.push_back({w, w.size()});
    // A short hint such as "f(x)" yields no head, piece or word long enough, so the whole hint is
    // searched for instead.
    if (needles.empty()) needles.push_back({h, h.size()});
    return needles;
}

}  // namespace

std::vector<std::string> hint_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The index equal to the size counts as a separator and flushes the last word. The 0x80
        // test keeps out bytes that isalnum might accept under some locales.
        const bool alnum = i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])) &&
                           static_cast<unsigned char>(text[i]) < 0x80;
        if (alnum) { current += text[i]; continue; }
        if (current.size() >= kMinWordBytes) words.push_back(current);
        current.clear();
    }
    // The sort must be stable to keep equally long words in order of appearance, which also
    // decides which ones survive the cut to six.
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    if (words.size() > kMaxWords) words.resize(kMaxWords);
    return words;
}

std::optional<SyncTexInverseResult> synctex_text_match(std::string_view hint, const fs::path& pdf) {
    const std::string collapsed = collapse_white_space(state::lossy_utf8(hint));
    if (state::utf8_length(collapsed) < 3) return std::nullopt;
    // Source lines are lowered the same way before the search, so both sides must keep using the
    // same function.
    const std::string h = state::ascii_lower(collapsed);
    const auto needles = build_needles(h);

    const ProjectFileList list = list_project_text_files(pdf);
    const fs::path root = list.project_root;
    struct Best {
        std::string rel;
        std::int64_t line;
        std::string snippet;
        std::size_t score;
    };
    std::optional<Best> best;
    for (const auto& entry : list.files) {
        const std::string& rel = entry.rel_path;
        // The lowered copy serves the extension test alone; reading the file and the answer need
        // the path's real spelling.
        const std::string lower = state::ascii_lower(rel);
        if (rel.empty() || !(lower.ends_with(".tex") || lower.ends_with(".tikz"))) continue;
        // A file that cannot be read or is not valid UTF-8 is skipped, so one bad file does not
        // end the search.
        auto bytes = state::read_file_beneath(root, rel);
        if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) continue;
        const auto lines = state::split_lines(bytes.value());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string t = state::trim(lines[i]);
            if (t.empty() || t.front() == '%') continue;
            const std::string plain = state::ascii_lower(t);
            const std::string stripped = strip_markup(t);
            std::size_t score = 0;
            // The plain form matches hints that contain markup characters, the stripped form
            // matches text as typeset. A needle adds its weight once per line, however often it
            // occurs.
            for (const auto& n : needles)
                if (contains(plain, n.text) || contains(stripped, n.text)) score += n.weight;
            // On equal scores the earlier line stays, so the result depends on the order of the
            // file list.
            if (score == 0 || (best && score <= best->score)) continue;
            // Line numbers count from 1, and the snippet comes from the trimmed line with its
            // original case and markup.
            best = Best{rel, static_cast<std::int64_t>(i + 1), state::utf8_prefix(t, kMatchSnippetChars), score};
        }
    }
    if (!best) return std::nullopt;
    SyncTexInverseResult match;
    match.found = true;
    match.rel_path = best->rel;
    match.line = best->line;
    match.snippet = best->snippet;
    match.text_fallback = true;
    return match;
}

}  // namespace latex
