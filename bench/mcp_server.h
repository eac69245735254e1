#pragma once
// A running "--mcp" server for the benchmarks: one child kept alive, as an
// agent keeps it, answering tools/call lines in turn.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "state/state.h"

namespace bench {

class McpServer {
public:
    /// `exe` is the program to start: this build's, or another to compare with.
    explicit McpServer(const std::filesystem::path& data_dir,
                       std::map<std::string, std::optional<std::string>> env = {}, std::string exe = KESTROVA_EXE) {
        platform::process::Command c;
        c.program = std::move(exe);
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
        auto parsed = state::parse_json(call_raw(tool, args));
        if (!parsed) fail("bad reply");
        return (*parsed)["result"];
    }

    /// The reply line of one tools/call as it came, without its newline and
    /// unparsed, the way a client that hands it on sees it. Valid until the
    /// next call.
    std::string_view call_raw(const std::string& tool, const nlohmann::json& args) { return send(request(tool, args)); }

    /// The line of one tools/call, to send later: a benchmark builds its
    /// large requests before the clock starts, as the peers' command lines
    /// are.
    std::string request(const std::string& tool, const nlohmann::json& args) {
        const nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", "tools/call"},
                                    {"params", {{"name", tool}, {"arguments", args}}}};
        return req.dump() + "\n";
    }

    /// Sends a line made by `request` and answers the reply line, as
    /// `call_raw` does.
    std::string_view send(const std::string& line) {
        for (std::size_t done = 0; done < line.size();) {
            const auto n = ::write(m_child.stdin_fd(), line.data() + done, line.size() - done);
            if (n <= 0) fail("write to the MCP server failed");
            done += static_cast<std::size_t>(n);
        }
        // The bytes after the last reply move to the front; the buffer keeps
        // its size, so reading never fills new memory first.
        std::copy(m_buf.begin() + static_cast<std::ptrdiff_t>(m_taken),
                  m_buf.begin() + static_cast<std::ptrdiff_t>(m_len), m_buf.begin());
        m_len -= m_taken;
        m_taken = 0;
        std::size_t searched = 0;
        for (;;) {
            if (const auto nl = std::string_view(m_buf.data(), m_len).find('\n', searched); nl != std::string::npos) {
                m_taken = nl + 1;
                return std::string_view(m_buf.data(), nl);
            }
            searched = m_len;
            constexpr std::size_t kRead = 1 << 20;
            if (m_buf.size() < m_len + kRead) m_buf.resize(std::max(2 * m_buf.size(), m_len + kRead));
            const auto n = ::read(m_child.stdout_fd(), m_buf.data() + m_len, kRead);
            if (n <= 0) fail("the MCP server closed its output");
            m_len += static_cast<std::size_t>(n);
        }
    }

private:
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "bench: %s\n", why.c_str());
        std::exit(1);
    }

    platform::process::Child m_child;
    std::string m_buf;
    std::size_t m_len = 0;    // the bytes of m_buf read so far
    std::size_t m_taken = 0;  // the bytes of the last reply, dropped at the next call
    int m_id = 0;
};

}  // namespace bench
