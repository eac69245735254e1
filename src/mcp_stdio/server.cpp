#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/release.h"
#include "common/version.h"
#include "dispatch/dispatch.h"
#include "mcp_stdio/mcp_stdio.h"
#include "state/state.h"

namespace mcp_stdio {
namespace {

using json = nlohmann::json;

// What the pipes of requests and replies are asked to hold: the default
// limit an unprivileged process may ask for.
constexpr int kPipeBytes = 1 << 20;

// The JSON-RPC 2.0 error codes this server answers with.
constexpr int kParseError = -32700;      // the line is not one JSON value
constexpr int kMethodNotFound = -32601;  // a method other than the four served
constexpr int kInvalidParams = -32602;   // "tools/call" without a tool name

// The longest request line read. A longer one is answered with a parse
// error and skipped to its line break without being held: a client, or
// junk on the pipe, must not make the server take memory without bound.
constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

std::string parse_error(const std::string& why) { return "Parse error: " + why; }

// One reply: the request's "id" with a result, or a JSON-RPC error.
struct Reply {
    json id;
    json result;
    int code = 0;  // an error when not 0
    std::string message;
};

Reply error_reply(const json& id, int code, std::string message) { return Reply{id, nullptr, code, std::move(message)}; }

Reply result_reply(const json& id, json result) { return Reply{id, std::move(result), 0, {}}; }

// Replies are written member by member: their three members are already in
// key order, and a wrapper object would copy the whole result. A large
// result goes out piece by piece as it is written, its blobs encoded in
// place.
void write_reply(common::JsonSink& out, const Reply& r) {
    if (r.code != 0) {
        out.append(R"({"error":{"code":)");
        out.append(std::to_string(r.code));
        out.append(R"(,"message":)");
        common::write_compact_json(out, json(r.message));
        out.append(R"(},"id":)");
        common::write_compact_json(out, r.id);
        out.append(R"(,"jsonrpc":"2.0"})");
        return;
    }
    out.append(R"({"id":)");
    common::write_compact_json(out, r.id);
    out.append(R"(,"jsonrpc":"2.0","result":)");
    common::write_compact_json(out, r.result);
    out.append('}');
}

// Writes the reply and its line break to the descriptor; false when a
// write failed.
bool send_reply(int out_fd, const Reply& r) {
    common::JsonSink out([out_fd](std::string_view piece) { return state::write_fd_all(out_fd, piece).ok(); });
    write_reply(out, r);
    out.append('\n');
    return out.flush();
}

// Trims Unicode white space without copying in the usual case of a line
// with plain ASCII ends.
std::string_view trim_view(std::string_view text, std::string& storage) {
    auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
        return text;
    storage = state::trim(text);
    return storage;
}

json initialize_result() {
    return {{"protocolVersion", "2024-11-05"},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "kestrova"}, {"version", common::kAppVersion}}}};
}


}  // namespace

namespace {

std::optional<Reply> reply_to_message(const state::AppStatePtr& app, const json& message) {
    // Only objects with an "id" are requests; everything else is a
    // notification (or a batch) and gets no reply.
    if (!message.is_object()) return std::nullopt;
    const auto id_it = message.find("id");
    if (id_it == message.end()) return std::nullopt;
    const json& id = *id_it;
    const auto mit = message.find("method");
    const std::string_view method =
        mit != message.end() && mit->is_string() ? std::string_view(mit->get_ref<const std::string&>()) : std::string_view();

    if (method == "initialize") return result_reply(id, initialize_result());
    if (method == "ping") return result_reply(id, json::object());
    if (method == "tools/list") return result_reply(id, json{{"tools", tool_list()}});
    if (method == "tools/call") {
        static const json empty_args = json::object();
        const auto pit = message.find("params");
        std::string_view name;
        const json* args = &empty_args;
        if (pit != message.end() && pit->is_object()) {
            if (auto n = pit->find("name"); n != pit->end() && n->is_string()) name = n->get_ref<const std::string&>();
            if (auto a = pit->find("arguments"); a != pit->end()) args = &*a;
        }
        if (name.empty()) return error_reply(id, kInvalidParams, "Missing tool name");
        return result_reply(id, dispatch_tool_call_with_blobs(app, name, *args));
    }
    return error_reply(id, kMethodNotFound, "Method not found: " + std::string(method));
}

// A request this long (a thousand marks, a whole file's text) is freed on
// a thread of its own, so that its reply does not wait for the free.
constexpr std::size_t kFreeElsewhereBytes = 64 * 1024;

// A large call's tool may start on its file while the rest of the line
// is read: the line's own reading alone says what the call is.
void prepare_large_call(std::string_view text) {
    const auto hints = common::peek_json_strings(text, {{"method"}, {"params", "name"}, {"params", "arguments", "path"}});
    if (hints[0] == "tools/call" && hints[1] && hints[2]) prepare_tool_call(*hints[1], std::string(*hints[2]));
}

std::optional<Reply> reply_to(const state::AppStatePtr& app, std::string_view raw) {
    // A line that is not text is answered like any other line that is not
    // JSON, so one bad line does not end the session.
    if (!state::is_valid_utf8(raw)) return error_reply(nullptr, kParseError, parse_error("the line is not valid UTF-8"));
    std::string storage;
    const auto text = trim_view(raw, storage);
    if (text.empty()) return std::nullopt;
    if (text.size() >= kFreeElsewhereBytes) prepare_large_call(text);
    auto parsed = common::parse_json_reporting(text);
    if (!parsed) return error_reply(nullptr, kParseError, parse_error(parsed.message()));
    json message = parsed.release_value();
    auto reply = reply_to_message(app, message);
    if (text.size() >= kFreeElsewhereBytes) common::release_elsewhere(std::move(message));
    return reply;
}

}  // namespace

std::optional<std::string> handle_line(const state::AppStatePtr& app, std::string_view raw) {
    auto reply = reply_to(app, raw);
    if (!reply) return std::nullopt;
    common::JsonSink out;
    write_reply(out, *reply);
    return out.take_text();
}

void serve(const state::AppStatePtr& app, int in_fd, int out_fd) {
    std::string buffer;
    std::size_t start = 0;  // first unconsumed byte
    std::size_t scan = 0;   // where to look for the next line break
    bool skipping = false;  // inside a line already refused as too long
    char chunk[65536];
    bool eof = false;
    const auto too_long = error_reply(nullptr, kParseError,
                                      parse_error("line longer than " + std::to_string(kMaxLineBytes) + " bytes"));
    for (;;) {
        const auto nl = buffer.find('\n', scan);
        if (nl == std::string::npos && !eof) {
            // Drop consumed bytes before growing, so a long session stays small.
            if (start > 0) {
                buffer.erase(0, start);
                start = 0;
            }
            if (skipping) {
                buffer.clear();
            } else if (buffer.size() > kMaxLineBytes) {
                if (!send_reply(out_fd, too_long)) return;
                buffer.clear();
                skipping = true;
            }
            scan = buffer.size();
            const auto n = ::read(in_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) eof = true;
            else buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string_view line;
        if (nl != std::string::npos) {
            line = std::string_view(buffer).substr(start, nl - start);
            start = nl + 1;
        } else {
            if (start >= buffer.size()) return;  // end of input
            line = std::string_view(buffer).substr(start);
            start = buffer.size();
        }
        scan = start;
        if (skipping) {
            // The rest of the refused line, already answered.
            skipping = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) {
            if (!send_reply(out_fd, too_long)) return;
            continue;
        }
        // What a tool left to free waits until its reply is out.
        common::AnswerScope answering;
        if (auto reply = reply_to(app, line); reply && !send_reply(out_fd, *reply)) return;
    }
}

void run_server(const std::filesystem::path& data_dir) {
    auto app = state::AppState::create(data_dir, std::nullopt);
    // Replies get a private copy of standard output, and descriptor 1 goes
    // to standard error: a stray print, or a child process that inherits
    // standard output, must not interleave bytes with the replies.
    int out_fd = ::dup(STDOUT_FILENO);
    if (out_fd >= 0) {
        ::fcntl(out_fd, F_SETFD, FD_CLOEXEC);
        if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            ::close(out_fd);
            out_fd = STDOUT_FILENO;
        }
    } else {
        out_fd = STDOUT_FILENO;
    }
    // A reply of a PDF chunk runs to megabytes: a pipe larger than the
    // default 64 KiB lets each drained piece go across in one write
    // instead of a write and a wake-up of the client per 64 KiB. Where the
    // system refuses (a limit, not a pipe), the default stands.
    ::fcntl(out_fd, F_SETPIPE_SZ, kPipeBytes);
    // The same for requests: a thousand marks make a line of some 200 KB,
    // which the client then writes without waiting for each 64 KiB read.
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes);
    serve(app, STDIN_FILENO, out_fd);
    if (out_fd != STDOUT_FILENO) ::close(out_fd);
}

}  // namespace mcp_stdio
