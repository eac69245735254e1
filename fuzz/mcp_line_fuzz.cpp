// The MCP server's reading of its input: any bytes, split into lines and
// answered by the real loop, give replies that are each one JSON-RPC
// object on one line. Lines that would call a tool are left out: a tool
// acts on the files its arguments name, and a fuzzer must not.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/text.h"
#include "dispatch/dispatch.h"
#include "mcp_stdio/mcp_stdio.h"
#include "state/app_state.h"

namespace {

// Whether the server would run a tool for this line (as it trims it).
bool calls_a_tool(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!common::is_valid_utf8(line)) return false;
    const auto message = common::parse_json(common::trim(line));
    if (!message || !message->is_object()) return false;
    const auto method = message->find("method");
    if (method == message->end() || *method != "tools/call") return false;
    // Without a tool name the server answers an error and runs nothing.
    const auto params = message->find("params");
    if (params == message->end() || !params->is_object()) return false;
    const auto name = params->find("name");
    return name != params->end() && name->is_string() && !name->get_ref<const std::string&>().empty();
}

std::string without_tool_calls(std::string_view input) {
    std::string kept;
    for (std::size_t start = 0; start <= input.size();) {
        auto nl = input.find('\n', start);
        const bool last = nl == std::string_view::npos;
        if (last) nl = input.size();
        const auto line = input.substr(start, nl - start);
        if (!calls_a_tool(line)) kept.append(line);
        if (!last) kept.push_back('\n');
        start = nl + 1;
    }
    return kept;
}

int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("mcp", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string read_all(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

const state::AppStatePtr& app() {
    static const state::AppStatePtr instance = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova-fuzz-XXXXXX";
        if (!::mkdtemp(folder.data())) std::abort();
        return state::AppState::create(std::filesystem::path(folder) / "data", std::nullopt);
    }();
    return instance;
}

}  // namespace

// The server's loop is built into this target without the tool table: a
// line that reaches a tool has slipped past the filter above.
nlohmann::json dispatch_tool_call_with_blobs(const state::AppStatePtr&, std::string_view, const nlohmann::json&) {
    std::abort();
}

// A large line may name a tool before it is read whole, even one that is
// not JSON at all: the hint is taken and nothing is done with it.
void prepare_tool_call(std::string_view, const std::string&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = without_tool_calls(std::string_view(reinterpret_cast<const char*>(data), size));
    const int in = memory_file(input);
    const int out = memory_file("");
    mcp_stdio::serve(app(), in, out);
    const auto replies = read_all(out);
    ::close(in);
    ::close(out);
    for (std::size_t start = 0; start < replies.size();) {
        const auto nl = replies.find('\n', start);
        if (nl == std::string::npos) std::abort();  // every reply ends its line
        const auto reply = common::parse_json(std::string_view(replies).substr(start, nl - start));
        if (!reply || !reply->is_object() || reply->value("jsonrpc", "") != "2.0" || !reply->contains("id") ||
            (reply->contains("result") == reply->contains("error")))
            std::abort();
        start = nl + 1;
    }
    return 0;
}
