#include "latex/diagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <tuple>

#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

constexpr std::size_t kMaxDiagnostics = 40;
constexpr int kContextLookahead = 6;  // lines after "!" searched for "l.N"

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

std::int64_t context_line(const std::vector<std::string_view>& lines, std::size_t i) {
    for (std::size_t k = i + 1; k < lines.size() && k <= i + kContextLookahead; ++k) {
        const std::string t = state::trim(lines[k]);
        if (!t.starts_with("l.")) continue;
        std::size_t end = 2;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        if (end > 2) return digits_value(std::string_view(t).substr(2, end - 2));
    }
    return 0;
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

}  // namespace

void to_json(nlohmann::json& j, const CompileDiagnostic& d) {
    j = nlohmann::json{{"file", d.file}, {"line", d.line}, {"message", d.message}};
}

CompileDiagnostics parse_compile_diagnostics(std::string_view text, std::string_view main_rel) {
    CompileDiagnostics out;
    std::set<std::tuple<std::string, std::int64_t, std::string>> seen_errors;
    std::set<std::string> seen_warnings;
    const std::string main_file(main_rel);
    auto add_error = [&](std::string file, std::int64_t line, std::string message) {
        if (seen_errors.emplace(file, line, message).second)
            out.errors.push_back(CompileDiagnostic{std::move(file), line, std::move(message)});
    };

    const auto lines = state::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = state::trim(lines[i]);
        if (t.starts_with("!")) {
            const auto first = t.find_first_not_of('!');
            add_error(main_file, context_line(lines, i),
                      first == std::string::npos ? std::string() : state::trim(std::string_view(t).substr(first)));
        } else if (auto e = file_line_error(t)) {
            add_error(e->file.empty() ? main_file : e->file, e->line, std::move(e->message));
        } else if (is_warning_line(t)) {
            if (seen_warnings.insert(t).second) out.warnings.push_back(CompileDiagnostic{main_file, 0, t});
        }
    }
    if (out.errors.size() > kMaxDiagnostics) out.errors.resize(kMaxDiagnostics);
    if (out.warnings.size() > kMaxDiagnostics) out.warnings.resize(kMaxDiagnostics);
    return out;
}

}  // namespace latex
