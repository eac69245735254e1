#include "latex/diagnostics.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <tuple>

#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

constexpr std::size_t kMaxDiagnostics = 40;
// Lines after an error searched for its "l.N" context line: the message may
// run over several lines, then help text and the upper context lines come.
constexpr std::size_t kContextLookahead = 20;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits read as a signed 64-bit number; 0 when too large.
std::int64_t digits_value(std::string_view digits) {
    const std::string text(digits);
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

bool has_project_text_extension(std::string_view file_part) {
    const std::string lower = state::ascii_lower(file_part);
    for (const auto& ext : PROJECT_TEXT_EXTENSIONS)
        if (lower.ends_with(ext)) return true;
    return false;
}

struct FileLineError {
    std::string file;
    std::int64_t line;
    std::string message;
};

std::optional<FileLineError> file_line_error(const std::string& t) {
    const auto sep = t.find(": ");
    if (sep == std::string::npos) return std::nullopt;
    const std::string_view head = std::string_view(t).substr(0, sep);
    const auto colon = head.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto digits = head.substr(colon + 1);
    const auto file_part = head.substr(0, colon);
    if (!all_digits(digits) || !has_project_text_extension(file_part)) return std::nullopt;
    std::string file(file_part);
    for (auto& c : file)
        if (c == '\\') c = '/';
    file = state::trim(file);
    while (file.starts_with("./")) file.erase(0, 2);
    return FileLineError{file, digits_value(digits), state::trim(std::string_view(t).substr(sep + 2))};
}

bool is_warning_line(const std::string& t) {
    return t.find("Warning:") != std::string::npos &&
           (t.starts_with("LaTeX") || t.starts_with("Package ") || t.starts_with("Class "));
}

struct ErrorStart {
    std::string file;  // empty for a "!" error
    std::int64_t line = 0;
    std::string message;
};

std::optional<ErrorStart> error_start(const std::string& t) {
    if (t.starts_with("!")) {
        const auto first = t.find_first_not_of('!');
        return ErrorStart{{}, 0, first == std::string::npos ? std::string() : state::trim(std::string_view(t).substr(first))};
    }
    if (auto e = file_line_error(t)) return ErrorStart{std::move(e->file), e->line, std::move(e->message)};
    return std::nullopt;
}

// Where TeX stood at an error, from its "l.N" context line.
struct ErrorContext {
    std::int64_t line = 0;
    std::string text;   // the source line up to the point TeX had read
    std::string file;   // from a file:line: "Emergency stop." passed on the way
    std::string top;    // the first line after the message: TeX's innermost context
};

// TeX aborts a prompt it cannot ask in nonstop mode (LaTeX's "File not
// found" asks for another name) with an emergency stop that shows the
// context the prompt's message left out; the search goes through it.
bool is_emergency_stop(const ErrorStart& e) { return e.message == "Emergency stop."; }

ErrorContext context_of(const std::vector<std::string_view>& lines, std::size_t i) {
    ErrorContext c;
    for (std::size_t k = i + 1; k < lines.size() && k <= i + kContextLookahead; ++k) {
        const std::string t = state::trim(lines[k]);
        if (c.top.empty() && !t.empty()) c.top = t;
        if (t.starts_with("l.")) {
            std::size_t end = 2;
            while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
            if (end == 2) continue;
            c.line = digits_value(std::string_view(t).substr(2, end - 2));
            c.text = state::trim(std::string_view(t).substr(end));
            return c;
        }
        if (auto next = error_start(t)) {
            if (!is_emergency_stop(*next)) break;
            if (!next->file.empty()) c.file = next->file;
            c.top.clear();
        }
    }
    return ErrorContext{};
}

// The control sequence TeX read last: the end of its innermost context line.
std::string last_control_sequence(std::string_view top) {
    while (!top.empty() && (top.back() == ' ' || top.back() == '\t')) top.remove_suffix(1);
    std::size_t start = top.size();
    while (start > 0 && (std::isalpha(static_cast<unsigned char>(top[start - 1])) || top[start - 1] == '@')) --start;
    if (start > 0 && top[start - 1] == '\\' && start < top.size()) return std::string(top.substr(start - 1));
    if (top.size() >= 2 && top[top.size() - 2] == '\\') return std::string(top.substr(top.size() - 2));
    return {};
}

std::string with_subject(std::string message, const ErrorContext& c) {
    if (message != "Undefined control sequence.") return message;
    const auto cs = last_control_sequence(c.top);
    return cs.empty() ? message : "Undefined control sequence: " + cs;
}

}  // namespace

void to_json(nlohmann::json& j, const CompileDiagnostic& d) {
    j = nlohmann::json{{"file", d.file}, {"line", d.line}, {"message", d.message}};
    if (!d.context.empty()) j["context"] = d.context;
}

CompileDiagnostics parse_compile_diagnostics(std::string_view text, std::string_view main_rel) {
    CompileDiagnostics out;
    std::set<std::tuple<std::string, std::int64_t, std::string>> seen_errors;
    std::set<std::string> seen_warnings;
    const std::string main_file(main_rel);
    auto add_error = [&](std::string file, std::int64_t line, std::string message, std::string context) {
        if (seen_errors.emplace(file, line, message).second)
            out.errors.push_back(CompileDiagnostic{std::move(file), line, std::move(message), std::move(context)});
    };

    const auto lines = state::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = state::trim(lines[i]);
        if (auto e = error_start(t)) {
            const ErrorContext c = context_of(lines, i);
            std::string file = !e->file.empty() ? e->file : !c.file.empty() ? c.file : main_file;
            const std::int64_t line = e->line > 0 ? e->line : c.line;
            add_error(std::move(file), line, with_subject(std::move(e->message), c), c.text);
        } else if (is_warning_line(t)) {
            if (seen_warnings.insert(t).second) out.warnings.push_back(CompileDiagnostic{main_file, 0, t, {}});
        }
    }
    if (out.errors.size() > kMaxDiagnostics) out.errors.resize(kMaxDiagnostics);
    if (out.warnings.size() > kMaxDiagnostics) out.warnings.resize(kMaxDiagnostics);
    return out;
}

}  // namespace latex
