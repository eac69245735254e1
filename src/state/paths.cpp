/*
 * Turns path texts into absolute paths, project-relative names and the user's folders. A path
 * argument is first checked as text, then resolved through the file system if it exists and by its
 * components alone if not. The home lookups try HOME before the password database and differ in
 * how strictly they check what they find. File system queries use error codes, so a failed query
 * becomes a fallback or a plain false instead of an exception.
 */
#include "state/paths.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "state/text.h"

namespace state {

namespace {

// The text a path argument names: trimmed, a "file://" address decoded.
// None for a value that is not a non-blank text, or whose path would hold
// a NUL byte (the system call would cut it short) or be longer than any
// path the system takes; such texts are refused before anything splits
// them into components, which for a text of millions of parts would cost
// seconds and gigabytes.
std::optional<std::string> path_arg_text(const nlohmann::json* value, bool& refused) {
    // Set on every call, so that the caller can tell a refused text from an absent or blank one;
    // both return none.
    refused = false;
    if (!value || !value->is_string()) return std::nullopt;
    const auto& raw = value->get_ref<const std::string&>();
    auto text = trim(raw);
    if (text.empty()) return std::nullopt;
    if (text.starts_with("file://")) text = percent_decode(std::string_view(text).substr(7));
    // Checked after decoding, since "%00" turns into a NUL only there. PATH_MAX counts the closing
    // NUL, so a text of exactly that length is already too long.
    if (text.find('\0') != std::string::npos || text.size() >= PATH_MAX) {
        refused = true;
        return std::nullopt;
    }
    return text;
}

}  // namespace

bool path_arg_refused(const nlohmann::json* value) {
    bool refused = false;
    (void)path_arg_text(value, refused);
    return refused;
}

std::optional<fs::path> resolve_path_arg(const nlohmann::json* value) {
    bool refused = false;
    const auto text = path_arg_text(value, refused);
    if (!text) return std::nullopt;
    fs::path p(*text);
    // Existence follows links, so a dangling link takes the lexical way and keeps its own name.
    if (path_exists(p)) return canonical_or_absolute(p);
    return absolutize_path(p);
}

std::optional<fs::path> resolve_path_arg(const nlohmann::json& value) { return resolve_path_arg(&value); }

// Works on the components alone: "/a/./b/../c" gives "/a/c". Links are not looked at, so ".."
// after a linked folder drops the link's name and does not lead to the parent of its target.
fs::path absolutize_path(const fs::path& path) {
    fs::path base;
    if (!path.is_absolute()) {
        std::error_code ec;
        base = fs::current_path(ec);
        // The current folder may have been deleted. The result then stays relative.
        if (ec) base = ".";
    }
    const fs::path joined = path.is_absolute() ? path : base / path;
    fs::path out;
    for (const auto& part : joined) {
        const auto s = part.native();
        if (s == "/") { out = "/"; continue; }
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            // The root has no relative part, so ".." there changes nothing: "/../a" gives "/a".
            if (out.has_relative_path()) out = out.parent_path();
            else if (!out.is_absolute() && !out.empty()) out = out.parent_path();
            continue;
        }
        out /= part;
    }
    if (out.empty()) out = joined.is_absolute() ? fs::path("/") : fs::path(".");
    return out;
}

fs::path canonical_or_absolute(const fs::path& path) {
    // The system call would stop at the NUL and resolve a different, shorter path.
    if (path.native().find('\0') == std::string::npos) {
        std::error_code ec;
        auto c = fs::canonical(path, ec);
        if (!ec) return c;
    }
    return absolutize_path(path);
}

std::string path_to_string(const fs::path& path) { return lossy_utf8(canonical_or_absolute(path).native()); }

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// Uses the last non-empty component, so a trailing slash does not hide the name. Only the last dot
// counts: "a.tar.GZ" gives ".gz", and ".bashrc" has no extension because its dot comes first.
std::string lowercase_extension(const fs::path& path) {
    std::string name;
    for (const auto& part : path) {
        const auto& s = part.native();
        if (s.empty() || s == "/") continue;
        name = s;
    }
    if (name.empty() || name == "." || name == "..") return "";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    const auto ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return "";
    return "." + ascii_lower(ext);
}

// Compares whole components, so root "/p" does not take in "/pq/a.tex". Nothing is resolved here:
// both paths should already be in the same absolute form. Equal paths give an empty text.
common::Result<std::string> rel_path_within_root(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    auto skip_empty = [](fs::path::iterator& it, const fs::path& whole) {
        while (it != whole.end() && it->native().empty()) ++it;
    };
    for (;;) {
        skip_empty(r, root);
        skip_empty(p, path);
        if (r == root.end()) break;
        if (p == path.end() || *r != *p) return common::Error{"Path escapes project directory."};
        ++r;
        ++p;
    }
    std::string out;
    for (; p != path.end(); ++p) {
        const auto& s = p->native();
        if (s.empty()) continue;
        // A ".." left after the root could climb back out of it, so it is refused rather than
        // resolved.
        if (s == "/" || s == "." || s == "..") return common::Error{"Invalid relative path component."};
        if (!out.empty()) out += '/';
        out += lossy_utf8(s);
    }
    return out;
}

std::optional<fs::path> choose_home_dir(const char* home_variable, const std::optional<std::string>& password_home) {
    if (home_variable && is_valid_utf8(home_variable) && !is_blank(home_variable)) return fs::path(home_variable);
    if (password_home && !password_home->empty() && password_home->front() == '/') return fs::path(*password_home);
    return std::nullopt;
}

namespace {

std::optional<std::string> password_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The buffer was too small for the entry. It doubles up to 1 MiB, so from 16384 bytes
        // there are at most six more tries.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A return code of 0 with `found` null means that the user has no entry.
        if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
        // The entry's texts lie inside `buffer`, so the home is copied before the buffer goes
        // away.
        return std::string(found->pw_dir);
    }
}

}  // namespace

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    // The HOME rule of `choose_home_dir`, tested first so that the password database is asked only
    // when HOME does not serve.
    if (home && is_valid_utf8(home) && !is_blank(home)) return fs::path(home);
    return choose_home_dir(nullptr, password_database_home());
}

namespace {

std::optional<fs::path> usable_home(const char* text) {
    if (!text || !is_valid_utf8(text) || is_blank(text)) return std::nullopt;
    fs::path home(text);
    if (!home.is_absolute() || !is_dir(home)) return std::nullopt;
    return home;
}

}  // namespace

// A HOME that is relative or names no existing folder falls through to the account's home here,
// whereas `home_dir` would return it.
std::optional<fs::path> user_home_dir() {
    if (auto home = usable_home(std::getenv("HOME"))) return home;
    const auto account = password_database_home();
    return account ? usable_home(account->c_str()) : std::nullopt;
}

// A status that cannot be determined counts as absent, so false does not prove that nothing is
// there.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// TMPDIR is taken as it stands, without a check that the folder exists.
fs::path temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && !is_blank(t)) return fs::path(t);
    return fs::path("/tmp");
}

}  // namespace state
