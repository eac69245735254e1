// Terminal control sequences out of what a provider tool printed.

#include "cli_providers/cli_providers.h"

namespace cli_providers {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\a';

// Every character that matters here is ASCII, and no byte of a multi-byte
// UTF-8 sequence is, so the text can be walked byte by byte.
bool is_csi_final(char c) { return c >= 0x40 && c <= 0x7E; }

// The index just past a control sequence whose parameters start at `i`.
std::size_t skip_csi(std::string_view text, std::size_t i) {
    while (i < text.size() && !is_csi_final(text[i])) ++i;
    return i < text.size() ? i + 1 : text.size();
}

// The index just past an operating-system command (title, hyperlink)
// whose body starts at `i`: it ends at a bell or at escape + backslash.
std::size_t skip_osc(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        if (text[i] == kBell) return i + 1;
        if (text[i] == kEscape && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
        ++i;
    }
    return text.size();
}

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r') {
            ++i;
        } else if (c == kEscape && i + 1 < text.size() && text[i + 1] == '[') {
            i = skip_csi(text, i + 2);
        } else if (c == kEscape && i + 1 < text.size() && text[i + 1] == ']') {
            i = skip_osc(text, i + 2);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace cli_providers
