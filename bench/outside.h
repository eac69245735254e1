#pragma once
// Outside programs that the benchmarks measure against, run and read the
// way the benchmark's own client reads the MCP server.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace bench {

/// Runs `program args...` and reads its standard output to the end, in
/// reads of 1 MiB as the MCP client reads (each into the same buffer: the
/// client keeps no more than a reply); returns the number of bytes it
/// wrote. Exits on failure.
inline std::size_t read_output_of(const std::string& program, const std::vector<std::string>& args) {
    static std::string buffer(1 << 20, '\0');
    platform::process::Command c;
    c.program = program;
    c.args = args;
    c.out = platform::process::Stdio::Pipe;
    c.err = platform::process::Stdio::Inherit;
    auto started = platform::process::spawn(c);
    if (!started.ok()) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", program.c_str(), started.message().c_str());
        std::exit(1);
    }
    auto child = started.release_value();
    constexpr std::size_t kRead = 1 << 20;
    std::size_t total = 0;
    for (;;) {
        const auto n = ::read(child.stdout_fd(), buffer.data(), kRead);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    if (!child.wait().success()) {
        std::fprintf(stderr, "bench: %s failed\n", program.c_str());
        std::exit(1);
    }
    return total;
}

/// Runs `program args...` to its end, its output discarded. Exits on failure.
inline void run_quietly(const std::string& program, const std::vector<std::string>& args) {
    platform::process::Command c;
    c.program = program;
    c.args = args;
    c.out = platform::process::Stdio::Null;
    c.err = platform::process::Stdio::Inherit;
    auto done = platform::process::run(c);
    if (!done.ok() || !done->success()) {
        std::fprintf(stderr, "bench: %s failed\n", program.c_str());
        std::exit(1);
    }
}

}  // namespace bench
