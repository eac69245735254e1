#pragma once
// Finding the programs of the local TeX installation and running them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace latex {

namespace fs = std::filesystem;

/// Where a TeX program was found.
struct TexBinary {
    fs::path path;        // the file found, absolute; started under this name, never its link target
    std::string bin_dir;  // its folder as text
};

/// How one TeX program run ended.
struct TexToolRun {
    int exit_code = -1;      // -1 when ended by a signal (a time-out included)
    std::string output;      // standard output, then "\n" and standard error when there is any
    bool timed_out = false;  // killed with its process group after the bound
};

/// Looks a TeX program up: the PATH folders (absolute ones only), then
/// TinyTeX in the home folder, the usual system folders and every TeX Live
/// year under /usr/local/texlive, newest first. None when not installed.
std::optional<TexBinary> find_tex_binary(std::string_view name);

/// The bound on one compile or SyncTeX query: "VLX_TEX_TIMEOUT_SECS" when it
/// holds a positive whole number, else 300 s.
std::chrono::milliseconds tex_run_timeout();

/// Runs `program` (a `TexBinary` path) with `args` in `cwd`: standard input
/// null, "openout_any" set to "p", `bin_dir` first on PATH, both streams
/// captured, killed after `timeout`. Fails only when it cannot be started
/// ("Failed spawning {}: {}").
common::Result<TexToolRun> run_tex_tool(const fs::path& program, const std::vector<std::string>& args,
                                        const fs::path& cwd, std::string_view bin_dir,
                                        std::chrono::milliseconds timeout);

}  // namespace latex
