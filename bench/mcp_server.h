#pragma once
// A running "--mcp" server for the benchmarks: one child kept alive, as an
// agent keeps it, answering tools/call lines in turn.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "state/state.h"

namespace bench {

class McpServer {
public:
    explicit McpServer(const std::filesystem::path& data_dir,
                       std::map<std::string, std::optional<std::string>> env = {}) {
        platform::process::Command c;
        c.program = KESTROVA_EXE;
        c.args = {"--mcp", "--data-dir", data_dir.string()};
        c.env = std::move(env);
        c.in = platform::process::Stdio::Pipe;
        c.out = platform::process::Stdio::Pipe;
        c.err = platform::process::Stdio::Inherit;
        auto started = platform::process::spawn(c);
        if (!started.ok()) fail("cannot start the MCP server: " + started.message());
        m_child = started.release_value();
    }
    ~McpServer() {
        m_child.close_stdin();
        m_child.wait();
    }
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    /// The "result" of one tools/call.
    nlohmann::json call(const std::string& tool, const nlohmann::json& args) {
        const nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", "tools/call"},
                                    {"params", {{"name", tool}, {"arguments", args}}}};
        const std::string line = req.dump() + "\n";
        for (std::size_t done = 0; done < line.size();) {
            const auto n = ::write(m_child.stdin_fd(), line.data() + done, line.size() - done);
            if (n <= 0) fail("write to the MCP server failed");
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            if (const auto nl = m_buf.find('\n'); nl != std::string::npos) {
                const std::string reply = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                auto parsed = state::parse_json(reply);
                if (!parsed) fail("bad reply: " + reply);
                return (*parsed)["result"];
            }
            char chunk[65536];
            const auto n = ::read(m_child.stdout_fd(), chunk, sizeof chunk);
            if (n <= 0) fail("the MCP server closed its output");
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "bench: %s\n", why.c_str());
        std::exit(1);
    }

    platform::process::Child m_child;
    std::string m_buf;
    int m_id = 0;
};

}  // namespace bench
