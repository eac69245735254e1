/*
 * Turns a request, its annotations, the project files and the chat history into the plain text
 * parts of a prompt. The builders share no state and can be called in any order; a builder that
 * has nothing to tell returns an empty string. JSON fields of the wrong type are read as missing,
 * so a damaged record loses a line of text instead of failing the job. Two kinds of limit apply:
 * files are packed from the front of the list until a budget is used up, while messages are picked
 * from the newest backwards.
 */
#include "ai/jobs/prompt.h"

#include "latex/latex.h"
#include "state/beneath.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

constexpr std::size_t kHistoryBudget = 20000;
constexpr std::size_t kHistoryMinRemaining = 200;
constexpr std::size_t kHistoryMessageChars = 4000;
constexpr std::size_t kHistoryMessages = 12;

// In nlohmann::json an unsigned value also counts as an integer, so the two kinds are told apart
// first: an unsigned value above INT64_MAX would turn negative in the cast and gives nullopt
// instead. A float such as 3.0 gives nullopt too.
std::optional<std::int64_t> whole_number(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    const auto& v = object[key];
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

std::string text_of(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
    return object[key].get<std::string>();
}

std::string pdf_name(const fs::path& pdf) {
    const auto name = pdf.filename();
    if (name.empty() || name == "." || name == ".." || !state::is_valid_utf8(name.native())) return "document.pdf";
    return name.native();
}

}  // namespace

std::string format_annotations_for_prompt(const fs::path& pdf, const json& annotations, std::string_view message,
                                          const std::map<std::string, std::string>& screenshots) {
    const auto list = annotations.is_array() ? annotations : json::array();
    if (message.empty() && list.empty()) return "";
    const auto name = pdf_name(pdf);
    std::vector<std::string> lines;
    if (!message.empty()) lines.push_back("User request about `" + name + "`: " + std::string(message) + "\n");
    if (!list.empty()) lines.push_back("Attached " + std::to_string(list.size()) + " PDF annotation(s) on `" + name + "`:");
    std::size_t n = 0;
    for (const auto& a : list) {
        ++n;
        const auto id = text_of(a, "id");
        const auto page = whole_number(a, "page").value_or(1);
        lines.push_back(std::to_string(n) + ". [Page " + std::to_string(page) + "] (id=" + id + ")");
        if (a.is_object()) {
            const auto source = state::trim(text_of(a, "sourceFile"));
            if (const auto line = whole_number(a, "sourceLine"); !source.empty() && line)
                lines.push_back("   Source: `" + source + ":" + std::to_string(*line) + "`");
        }
        if (const auto it = screenshots.find(id); it != screenshots.end())
            lines.push_back("   Screenshot file: `" + it->second + "`");
        if (!a.is_object()) continue;
        if (const auto quote = state::trim(text_of(a, "quote")); !quote.empty())
            lines.push_back(
                "   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): `" +
                quote + "`");
        if (const auto comment = state::trim(text_of(a, "comment")); !comment.empty())
            lines.push_back("   Comment: " + comment);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string append_project_files(const fs::path& path, std::size_t budget) {
    const auto list = latex::list_project_text_files(path);
    const fs::path root = list.project_root;
    std::string out;
    std::size_t expected = 0;
    // The 20 is the fixed part of a section header: 13 bytes before the path and 7 after it. The
    // sum is only a reservation; the budget is enforced in the loop.
    for (const auto& entry : list.files) expected += entry.size + entry.rel_path.size() + 20;
    out.reserve(std::min(expected, budget));
    for (const auto& entry : list.files) {
        auto bytes = state::read_file_beneath(root, entry.rel_path);
        if (!bytes.ok() || !state::is_valid_utf8(*bytes)) continue;
        const std::string header = "\n===== FILE: " + entry.rel_path + " =====\n";
        // The first file that does not fit is cut and ends the loop, so a smaller file after it is
        // not tried. With 100 bytes left, the cut may still add 100 three-byte characters, so the
        // result can be longer in bytes than the budget.
        if (out.size() + header.size() + bytes->size() > budget) {
            // The sizes are compared in bytes, the cut is made in characters.
            if (out.size() < budget) out += state::utf8_prefix(header + *bytes, budget - out.size());
            break;
        }
        out += header;
        out += *bytes;
    }
    return out;
}

std::string format_chat_history(const json& messages) {
    if (!messages.is_array()) return "";
    std::vector<std::string> entries;
    std::size_t used = 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const auto& m = *it;
        if (!m.is_object()) continue;
        if (m.contains("isError") && m["isError"] == true) continue;
        const auto text = state::trim(text_of(m, "text"));
        if (text.empty()) continue;
        const std::string label = m.contains("role") && m["role"] == "assistant" ? "Assistant" : "User";
        // `used` can pass the budget, because the label, the "..." and the separators are added
        // after the cut; without this test the unsigned subtraction would wrap to a huge number.
        const std::size_t remaining = used >= kHistoryBudget ? 0 : kHistoryBudget - used;
        if (remaining < kHistoryMinRemaining) break;
        const std::size_t limit = std::min(remaining, kHistoryMessageChars);
        auto body = state::utf8_prefix(text, limit);
        if (state::utf8_length(text) > limit) body += "...";
        entries.push_back(label + ": " + body);
        if (entries.size() == kHistoryMessages) break;
        // The 4 covers the ": " and the blank line between entries. Long user messages cost 4 +
        // 4003 + 4 = 4011 each, so after four of them 3956 characters remain for the fifth, and
        // the sixth ends the loop.
        used += label.size() + state::utf8_length(body) + 4;
    }
    std::string out;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!out.empty()) out += "\n\n";
        out += *it;
    }
    return out;
}

}  // namespace ai
