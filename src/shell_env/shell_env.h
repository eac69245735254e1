#pragma once
// The environment of child processes: the login shell's PATH, the extended
// PATH built from it, the one constructor of child commands, and the
// Terminal launcher.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/process/process.h"

namespace shell_env {

/// Runs the login shell once (bounded to 4 s) and keeps its PATH. Does
/// nothing when "TERM" is set. Reports nothing.
void capture_login_shell_path();

/// Body of the detached start-up thread.
void capture_path_thread();

/// The PATH text the last successful capture found, if any.
std::optional<std::string> captured_login_path();

/// Replaces the held text (tests).
void set_captured_login_path(std::optional<std::string> path);

/// The login shell: "SHELL" when set and not blank, else the password
/// database's shell, else "/bin/sh".
std::string login_shell();

/// Process PATH, captured PATH, user tool folders and nvm's Node versions,
/// each folder once; relative folders are left out. None when a folder
/// contains ":".
std::optional<std::string> extended_path();

/// Sort key of an nvm version folder ("v20.11.1" -> {20, 11, 1}).
std::vector<std::uint32_t> node_version_key(const std::filesystem::path& path);

/// A command for the program with PATH set to the extended PATH.
platform::process::Command command_with_path(const std::string& program);

/// Runs a prepared command to its end with null standard input; an error
/// text from its standard error, "exit status N" or "signal: N (NAME)".
common::Status run_checked(const platform::process::Command& cmd);

/// The text as one single-quoted shell word; a quote inside is written '\''.
std::string single_quoted(std::string_view text);

/// Writes a one-shot script and runs it in a new terminal window. An
/// emulator that fails within its first moments is reported with what it
/// wrote on standard error; one that keeps running is left to run.
common::Status open_in_terminal(const std::string& title, const std::string& command);

/// The terminal emulator command used by `open_in_terminal`: the
/// "VLX_TERMINAL" variable (a program with optional arguments separated by
/// blanks), else the first of x-terminal-emulator, gnome-terminal, konsole,
/// xterm found on the extended PATH.
std::optional<std::vector<std::string>> terminal_command();

/// Replaces how the script is opened (tests): receives the script path.
using TerminalRunner = std::function<common::Status(const std::string& script_path)>;
void set_terminal_runner(TerminalRunner runner);

/// Opens a web address in the user's browser without waiting (xdg-open).
common::Status open_url(const std::string& url);

}  // namespace shell_env
