// Reading the style assistant's replies: engines wrap what was asked for in
// fences, prose or other key names, or answer with a plain list, so the
// questions are taken from JSON where there is a usable object and from
// list lines otherwise.

#include "state/args.h"
#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kDefaultJsonIntro =
    "为了把你的想法打磨得更清晰可执行，请确认或补充以下细节（可点击快捷项或自由填写，不相关的可留空）：";
constexpr std::string_view kDefaultListIntro = "请针对以下问题补充你的偏好细节（可留空不填）：";
// Applies to JSON replies only; questions read from list lines have no limit.
constexpr std::size_t kMaxJsonQuestions = 6;
constexpr std::size_t kMaxOptions = 4;
constexpr std::string_view kIdeographicComma = "\xE3\x80\x81";  // U+3001

// "primary" when the object has that key, else "secondary".
const char* present_key(const json& object, const char* primary, const char* secondary) {
    // Presence decides, not content: an object with an empty "question" and a filled "q" gives no
    // question.
    return object.contains(primary) ? primary : secondary;
}

std::optional<ClarifyQuestion> question_of(const json& element) {
    // A bare string is a whole question, without a reason or options.
    if (element.is_string()) {
        auto text = state::trim(element.get<std::string>());
        if (text.empty()) return std::nullopt;
        return ClarifyQuestion{std::move(text), "", {}};
    }
    if (!element.is_object()) return std::nullopt;
    ClarifyQuestion q{state::trim(state::arg_string_or_empty(element, present_key(element, "question", "q"))),
                      state::trim(state::arg_string_or_empty(element, present_key(element, "why", "hint"))),
                      {}};
    if (q.question.empty()) return std::nullopt;
    const auto options = element.find("options");
    if (options != element.end() && options->is_array())
        for (const auto& option : *options) {
            // Only kept options count toward the limit. Blank ones and values that are not strings
            // take no place, unlike skipped questions in `from_json_object`.
            if (q.options.size() == kMaxOptions) break;
            if (!option.is_string()) continue;
            auto text = state::trim(option.get<std::string>());
            if (!text.empty()) q.options.push_back(std::move(text));
        }
    return q;
}

std::optional<ClarifyQuestions> from_json_object(const std::string& trimmed) {
    const auto first = trimmed.find('{'), last = trimmed.rfind('}');
    // Cutting from the first brace to the last drops prose and fences around the object: `Sure:
    // {"questions": []} Done` leaves only the object. Without such a pair the whole text is tried.
    const auto candidate = first != std::string::npos && last != std::string::npos && last > first
                               ? std::string_view(trimmed).substr(first, last - first + 1)
                               : std::string_view(trimmed);
    const auto value = state::parse_json(candidate);
    if (!value || !value->is_object()) return std::nullopt;

    ClarifyQuestions result;
    // "intro" wins over "summary" whenever it is present. If the chosen value is not a string, the
    // default text is used; a blank string stays blank.
    const char* intro_key = value->contains("intro") ? "intro" : value->contains("summary") ? "summary" : nullptr;
    const auto* intro = intro_key ? &value->at(intro_key) : nullptr;
    result.intro = intro && intro->is_string() ? state::trim(intro->get<std::string>()) : std::string(kDefaultJsonIntro);

    const auto questions = value->find("questions");
    // An empty result here, as below when no question is usable, sends the caller on to the list
    // reader.
    if (questions == value->end() || !questions->is_array()) return std::nullopt;
    // Elements that give no question still count toward the six examined.
    for (std::size_t i = 0; i < questions->size() && i < kMaxJsonQuestions; ++i)
        if (auto q = question_of((*questions)[i])) result.questions.push_back(std::move(*q));
    if (result.questions.empty()) return std::nullopt;
    return result;
}

// The item text of a list line ("- x", "* x", "1. x", "1) x", "1、x").
std::optional<std::string_view> list_item(std::string_view line) {
    // The caller passes a trimmed line, so a lone "-" has lost its space and is no item.
    if (line.starts_with("- ") || line.starts_with("* ")) return line.substr(2);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    const auto rest = line.substr(digits);
    if (rest.size() < 2) return std::nullopt;
    // The space is required, so "3.5 cm" is no item, while "12) x" gives "x".
    if (rest.starts_with(". ") || rest.starts_with(") ")) return rest.substr(2);
    // The ideographic comma takes three bytes in UTF-8 and needs no space after it.
    if (rest.size() >= 3 && rest.starts_with(kIdeographicComma)) return rest.substr(3);
    return std::nullopt;
}

ClarifyQuestions from_list_lines(const std::string& trimmed) {
    const auto body = strip_markdown_fence(trimmed);
    ClarifyQuestions result;
    std::vector<std::string> intro_lines;
    // Lines before the first item form the intro; later lines that are not items are dropped.
    // "Please say:", "1. A?", "note", "- B?" gives the intro "Please say:" and the questions "A?"
    // and "B?".
    for (auto raw : state::split_lines(body)) {
        const auto line = state::trim(raw);
        if (line.empty()) continue;
        if (const auto item = list_item(line)) {
            auto text = state::trim(*item);
            if (!text.empty()) result.questions.push_back({std::move(text), "", {}});
        } else if (result.questions.empty()) {
            intro_lines.push_back(line);
        }
    }
    // A reply without items becomes a single question, so its text still reaches the author. An
    // empty reply gives no questions.
    if (result.questions.empty() && !body.empty()) result.questions.push_back({body, "", {}});
    for (const auto& line : intro_lines) result.intro += (result.intro.empty() ? "" : " ") + line;
    if (intro_lines.empty()) result.intro = kDefaultListIntro;
    return result;
}

}  // namespace

// The JSON library finds these overloads by argument type. The one for the whole set relies on
// this one to convert its vector, and the worker relies on both.
void to_json(json& out, const ClarifyQuestion& q) {
    out = {{"question", q.question}, {"why", q.why}, {"options", q.options}};
}

void to_json(json& out, const ClarifyQuestions& qs) { out = {{"intro", qs.intro}, {"questions", qs.questions}}; }

// Returns either the inside of one wrapping fence or the whole trimmed text. "```md", "# A", "```"
// on three lines gives "# A".
std::string strip_markdown_fence(std::string_view text) {
    auto trimmed = state::trim(text);
    // A view into `trimmed`, which must stay unchanged while the views below are in use.
    const std::string_view t(trimmed);
    if (!t.starts_with(kFence)) return trimmed;
    const auto rest = t.substr(kFence.size());
    const auto newline = rest.find('\n');
    if (newline == std::string_view::npos) return trimmed;
    const auto info = state::ascii_lower(state::trim(rest.substr(0, newline)));
    // Other labels, such as "latex", mark a code block that is itself content, so its fence stays.
    if (!info.empty() && info != "md" && info != "markdown") return trimmed;
    const auto body = rest.substr(newline + 1);
    // The closing fence must end the text; with prose after it, nothing is stripped.
    if (body.size() < kFence.size() || !body.ends_with(kFence)) return trimmed;
    const auto inner = body.substr(0, body.size() - kFence.size());
    // Two fenced blocks side by side are not one wrapping fence.
    if (inner.find("\n```\n```") != std::string_view::npos) return trimmed;
    return state::trim(inner);
}

ClarifyQuestions parse_clarify_questions(std::string_view text) {
    const auto trimmed = state::trim(text);
    // JSON goes first because only it carries reasons and options; list lines give bare questions.
    if (auto parsed = from_json_object(trimmed)) return std::move(*parsed);
    return from_list_lines(trimmed);
}

}  // namespace styles
