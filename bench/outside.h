#pragma once
// Outside programs that the benchmarks measure against, run and read the
// way the benchmark's own client reads the MCP server. They start with
// posix_spawn, as a shell would start them: a fork of the benchmark's own
// large process would add the copying of its page tables to each peer's
// time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

namespace detail {

// Starts `program args...` with its standard output on `out_fd` (the write
// end of a pipe) or, when it is -1, on /dev/null; exits on failure.
inline pid_t spawn_peer(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    std::vector<std::string> store = {program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", program.c_str());
        std::exit(1);
    }
    return pid;
}

inline void wait_for_success(pid_t pid, const std::string& program) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s failed\n", program.c_str());
        std::exit(1);
    }
}

}  // namespace detail

/// Runs `program args...` and reads its standard output to the end, in
/// reads of 1 MiB as the MCP client reads (each into the same buffer: the
/// client keeps no more than a reply); returns the number of bytes it
/// wrote. Exits on failure.
inline std::size_t read_output_of(const std::string& program, const std::vector<std::string>& args) {
    static std::string buffer(1 << 20, '\0');
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("bench: pipe");
        std::exit(1);
    }
    const pid_t pid = detail::spawn_peer(program, args, fds[1]);
    ::close(fds[1]);
    constexpr std::size_t kRead = 1 << 20;
    std::size_t total = 0;
    for (;;) {
        const auto n = ::read(fds[0], buffer.data(), kRead);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    detail::wait_for_success(pid, program);
    return total;
}

/// Runs `program args...` to its end, its output discarded. Exits on failure.
inline void run_quietly(const std::string& program, const std::vector<std::string>& args) {
    detail::wait_for_success(detail::spawn_peer(program, args, -1), program);
}

}  // namespace bench
