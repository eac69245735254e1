// Entry point: settles the data folder and the command line, then runs the
// self test, the MCP server or the desktop workbench.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/startup/startup.h"
#include "mcp_stdio/mcp_stdio.h"
#include "self_test/self_test.h"
#include "state/text.h"

#ifdef KESTROVA_HAVE_WEBVIEW
#include "main/desktop/desktop.h"
#endif

int main(int argc, char** argv) {
    // A child that closes its end early must give EPIPE on write, not end us.
    ::signal(SIGPIPE, SIG_IGN);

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
    if (settings.mcp) {
        mcp_stdio::run_server(settings.data_dir);
        return 0;
    }
#ifdef KESTROVA_HAVE_WEBVIEW
    return desktop::run(argc, argv, settings);
#else
    std::fprintf(stderr, "kestrova: the desktop window is not built yet; use --mcp to serve agents.\n");
    return 1;
#endif
}
