// Where the provider tools are: the configured path, the tool PATH, the
// places their installers and editor extensions use, and a bounded walk.
// On Linux the tools are plain "codex", "claude", "gemini" and "agy"
// executables; no ".exe" or ".cmd" names are tried, and macOS application
// bundles are not searched, since what they hold cannot run here.

#include <array>

#include "agy_install/agy_install.h"
#include "cli_providers/cli_providers.h"
#include "cli_providers/file_walk.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace cli_providers {

namespace {

constexpr std::array<std::string_view, 1> kCodexNames = {"codex"};
constexpr std::array<std::string_view, 1> kClaudeNames = {"claude"};
constexpr std::array<std::string_view, 1> kGeminiNames = {"gemini"};
constexpr std::array<std::string_view, 1> kAgyNames = {"agy"};

constexpr std::array<const char*, 4> kEditorFolders = {".vscode", ".vscode-insiders", ".cursor", ".windsurf"};

// The Codex editor extension keeps one binary per platform; this
// machine's own comes first, since the other cannot run here.
#if defined(__aarch64__)
constexpr std::array<const char*, 2> kCodexExtensionPlatforms = {"linux-aarch64", "linux-x86_64"};
#else
constexpr std::array<const char*, 2> kCodexExtensionPlatforms = {"linux-x86_64", "linux-aarch64"};
#endif

// The folders of the tool PATH that a child would search: empty and
// relative entries name whatever folder we run in (an opened project may
// hold a "claude"), so they are never searched.
std::vector<fs::path> tool_path_folders() {
    std::vector<fs::path> folders;
    const auto path = shell_env::extended_path();
    if (!path) return folders;
    std::size_t start = 0;
    for (;;) {
        const auto colon = path->find(':', start);
        const std::string entry = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

std::optional<std::string> first_executable(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates)
        if (detail::is_executable_file(c)) return state::path_to_string(c);
    return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && state::ascii_lower(a) == state::ascii_lower(b);
}

// Stage 3 of Codex: the binaries of the OpenAI editor extension, newest first.
std::optional<fs::path> codex_in_editor_extensions(const fs::path& home) {
    std::vector<TimedPath> found;
    for (const char* editor : kEditorFolders) {
        const fs::path extensions = home / editor / "extensions";
        std::error_code ec;
        fs::directory_iterator it(extensions, ec);
        if (ec) continue;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = state::lossy_utf8(it->path().filename().native());
            if (name.rfind("openai.chatgpt-", 0) != 0) continue;
            for (const char* platform : kCodexExtensionPlatforms) {
                const fs::path candidate = it->path() / "bin" / platform / "codex";
                if (!detail::is_executable_file(candidate)) continue;
                found.push_back({detail::entry_time(candidate).value_or(FileTime{}), candidate});
            }
        }
    }
    sort_by_mtime_desc(found);
    if (found.empty()) return std::nullopt;
    return found.front().path;
}

}  // namespace

std::optional<fs::path> scan_for_cli_binary(const ScanRoot& first, const ScanRoot& second,
                                            std::span<const std::string_view> names) {
    std::vector<TimedPath> found;
    for (const ScanRoot* root : {&first, &second}) {
        if (!detail::is_folder(root->folder)) continue;
        detail::walk_below(root->folder, root->max_depth, [&](const fs::path& path, const struct stat& st) {
            if (!S_ISREG(st.st_mode)) return;
            const std::string name = state::lossy_utf8(path.filename().native());
            bool matches = false;
            for (auto n : names) matches = matches || equals_ignoring_ascii_case(name, n);
            if (matches && detail::is_executable_file(path)) found.push_back({detail::file_time(st), path});
        });
    }
    sort_by_mtime_desc(found);
    if (found.empty()) return std::nullopt;
    return found.front().path;
}

std::optional<std::string> resolve_cli_path(std::string_view configured_path, std::span<const std::string_view> names,
                                            const std::vector<fs::path>& extra_candidates) {
    // A configured path is the user's own choice and is taken as written,
    // relative to the current folder when it is relative; when it names a
    // tool, the tool PATH is not worked out.
    if (auto configured = state::trim(configured_path); !configured.empty())
        if (detail::is_executable_file(configured)) return state::path_to_string(fs::path(configured));
    std::vector<fs::path> candidates;
    for (const auto& folder : tool_path_folders())
        for (auto name : names) candidates.push_back(folder / name);
    candidates.insert(candidates.end(), extra_candidates.begin(), extra_candidates.end());
    return first_executable(candidates);
}

std::optional<std::string> find_gemini_cli(std::string_view configured_path) {
    std::vector<fs::path> extra;
    if (const auto home = state::home_dir()) extra.push_back(*home / ".local" / "bin" / "gemini");
    return resolve_cli_path(configured_path, kGeminiNames, extra);
}

std::optional<std::string> find_claude_cli(std::string_view configured_path) {
    const auto home = state::home_dir();
    std::vector<fs::path> extra;
    if (home) {
        extra.push_back(*home / ".local" / "bin" / "claude");
        extra.push_back(*home / ".claude" / "local" / "claude");
        extra.push_back(*home / ".claude" / "bin" / "claude");
    }
    if (auto found = resolve_cli_path(configured_path, kClaudeNames, extra)) return found;
    if (!home) return std::nullopt;
    const auto scanned =
        scan_for_cli_binary({*home / ".claude", 5}, {*home / ".vscode" / "extensions", 5}, kClaudeNames);
    if (!scanned) return std::nullopt;
    return state::path_to_string(*scanned);
}

std::optional<std::string> find_codex_cli(std::string_view configured_path) {
    const auto home = state::home_dir();
    std::vector<fs::path> extra;
    if (home) extra.push_back(*home / ".local" / "bin" / "codex");
    if (auto found = resolve_cli_path(configured_path, kCodexNames, extra)) return found;
    if (!home) return std::nullopt;
    if (auto in_extension = codex_in_editor_extensions(*home)) return state::path_to_string(*in_extension);
    if (auto in_codex_folders = first_executable({*home / ".codex" / "plugins" / ".plugin-appserver" / "codex",
                                                  *home / ".codex" / ".sandbox-bin" / "codex"}))
        return in_codex_folders;
    const auto scanned = scan_for_cli_binary({*home / ".codex", 4}, {*home / ".vscode" / "extensions", 5}, kCodexNames);
    if (!scanned) return std::nullopt;
    return state::path_to_string(*scanned);
}

std::optional<std::string> find_agy_cli(std::string_view configured_path) {
    std::vector<fs::path> extra;
    if (auto installed = agy_install::default_agy_path()) extra.push_back(*installed);
    return resolve_cli_path(configured_path, kAgyNames, extra);
}

}  // namespace cli_providers
