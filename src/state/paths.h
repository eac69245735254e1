#pragma once
// Path arguments, canonical and project-relative paths.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/text.h"

namespace state {

namespace fs = std::filesystem;

/// A tool's "path" argument as a path: trimmed, "file://" removed and %XX
/// decoded, canonical when it exists, absolute otherwise. None for a value
/// that is not a non-blank text, or that `path_arg_refused`.
std::optional<fs::path> resolve_path_arg(const nlohmann::json* value);
std::optional<fs::path> resolve_path_arg(const nlohmann::json& value);

/// True when the value is a text that would make a path holding a NUL byte
/// or one of PATH_MAX bytes or more: such arguments are invalid paths, to be
/// refused rather than cut short by the system or taken for a missing one.
bool path_arg_refused(const nlohmann::json* value);

/// %XX escapes decoded; invalid escapes kept; lossy UTF-8.
using common::percent_decode;

/// Canonical form when the path exists, else `absolutize_path`.
fs::path canonical_or_absolute(const fs::path& path);

/// Lexically absolute: joined to the current folder, "." and ".." resolved.
fs::path absolutize_path(const fs::path& path);

/// `canonical_or_absolute` as lossy UTF-8 text.
std::string path_to_string(const fs::path& path);

/// The path as lossy UTF-8 text, unchanged otherwise.
std::string path_text(const fs::path& path);

/// ".pdf" for "Paper.PDF"; "" when there is no extension.
std::string lowercase_extension(const fs::path& path);

/// "sec/a.tex" for root /p and /p/sec/a.tex; errors "Path escapes project
/// directory." and "Invalid relative path component.".
common::Result<std::string> rel_path_within_root(const fs::path& root, const fs::path& path);

/// The user's home folder: HOME when set, valid UTF-8 and not blank (used
/// untrimmed), else the password database's home of the current user. None
/// when neither gives one: home-based files must then not be guessed at,
/// since a relative "." would put them into whatever folder we run in.
std::optional<fs::path> home_dir();

/// The rule of `home_dir` over given values: the HOME variable (null when
/// unset) and the password database's home (none when there is no entry).
/// The database's home counts only when it is an absolute path.
std::optional<fs::path> choose_home_dir(const char* home_variable, const std::optional<std::string>& password_home);

/// The user's home folder for files the program writes into the user's own
/// configuration, stricter than `home_dir`: HOME when it is set, valid, not
/// blank, absolute and an existing folder; otherwise the password database's
/// home when that is an existing absolute folder; otherwise none.
std::optional<fs::path> user_home_dir();

/// True when the path exists (following links).
bool path_exists(const fs::path& path);
bool is_file(const fs::path& path);
bool is_dir(const fs::path& path);

/// The user's temporary folder: TMPDIR when set and not blank, else /tmp.
fs::path temp_dir();

}  // namespace state
