// Entry point: settles the data folder and the command line, then runs the
// self test, the MCP server or the desktop workbench.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "mcp_stdio/mcp_stdio.h"
#include "platform/process/process.h"
#include "self_test/self_test.h"
#include "state/text.h"

#ifdef KESTROVA_HAVE_WEBVIEW
#include "desktop/desktop.h"
#endif

#if !defined(KESTROVA_HAVE_WEBVIEW) && defined(KESTROVA_DESKTOP_EXE)
namespace {

// Replaces this process with the desktop executable beside it, with the same
// arguments and environment.
int exec_desktop(char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto desktop = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / KESTROVA_DESKTOP_EXE;
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr, "error while running Vorlith: cannot start %s: %s\n", desktop.c_str(), std::strerror(errno));
    return 101;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef KESTROVA_SUPERVISOR_EXE
    // WebKit's libraries make this executable slow to start: the small one
    // beside it supervises the children.
    {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) platform::process::supervise_with(self.parent_path() / KESTROVA_SUPERVISOR_EXE);
    }
#endif
    // A child that closes its end early must give EPIPE on write, not end us.
    ::signal(SIGPIPE, SIG_IGN);
    // MCP clients stop their servers with SIGTERM, often in the middle of a
    // compile: TeX and every other helper must go with us.
    platform::process::end_children_on_termination_signals();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (!state::is_valid_utf8(argv[i])) {
            std::fprintf(stderr, "kestrova: argument %d is not valid UTF-8\n", i);
            return 2;
        }
        args.emplace_back(argv[i]);
    }
    const auto settings = startup::parse_command_line(args);

    if (settings.self_test) return self_test::run_self_test();
    if (settings.data_dir.empty()) {
        std::fprintf(stderr, "kestrova: no home folder to keep the data folder in; pass --data-dir or set VORLITH_DATA_DIR\n");
        return 2;
    }
    if (settings.mcp) {
        mcp_stdio::run_server(settings.data_dir);
        return 0;
    }
#ifdef KESTROVA_HAVE_WEBVIEW
    return desktop::run(argc, argv, settings);
#elif defined(KESTROVA_DESKTOP_EXE)
    return exec_desktop(argv);
#else
    std::fprintf(stderr, "kestrova: the desktop window is not built; use --mcp to serve agents.\n");
    return 1;
#endif
}
