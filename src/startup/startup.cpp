/*
 * Works out the start-up settings from the environment and the arguments. The parser begins with
 * the default data folder, lets options override it, and checks the disk before it takes a plain
 * argument as the first target.
 */
#include "startup/startup.h"

#include <cstdlib>

#include "state/paths.h"
#include "state/text.h"

namespace startup {

namespace fs = std::filesystem;

std::optional<fs::path> default_data_dir() {
    if (const char* v = std::getenv("VORLITH_DATA_DIR"); v && state::is_valid_utf8(v)) {
        const auto trimmed = state::trim(v);
        if (!trimmed.empty()) return fs::path(trimmed);
    }
    const auto home = state::home_dir();
    if (!home) return std::nullopt;
    return *home / ".gemini" / "antigravity" / "plugin_data" / "vorlith";
}

bool is_valid_initial_target(const std::string& path) {
    // A path with a NUL inside would be cut there by the system call, so a different file from the
    // one named would be checked.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec) return false;
    if (fs::is_directory(st)) return true;
    if (!fs::is_regular_file(st)) return false;
    const auto ext = state::lowercase_extension(path);
    return ext == ".pdf" || ext == ".tex";
}

Settings parse_command_line(const std::vector<std::string>& args) {
    Settings s;
    s.data_dir = default_data_dir().value_or(fs::path());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--self-test") {
            s.self_test = true;
        } else if (a == "--mcp") {
            s.mcp = true;
        } else if (a == "--data-dir" || a == "--data_dir") {
            // The index moves past the value so that it is not read again as an option or target;
            // with no value following, the folder set so far stays.
            if (i + 1 < args.size()) s.data_dir = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            // Unknown options are ignored.
        } else if (!s.initial_target && is_valid_initial_target(a)) {
            s.initial_target = state::canonical_or_absolute(a);
        }
    }
    return s;
}

}  // namespace startup
