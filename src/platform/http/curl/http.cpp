// The HTTP engine over libcurl: a module library, loaded at the first
// request. platform/http/client.cpp checks every request before it gets here.

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "platform/http/engine.h"
#include "platform/http/http.h"
#include "platform/loader/loader.h"

namespace platform::http {
namespace {

// One whole request's state. It sits on the stack of send, and on_body and on_header reach it
// through curl's user pointer, so it has to live until curl_easy_perform returns.
struct Transfer {
    Response response;
    std::uint64_t limit = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = size * count;
    // The limit itself still fits: with a limit of 10 and 8 bytes held, a piece of 2 is kept and a
    // piece of 3 is refused. Testing before the append keeps the body from growing past the limit.
    if (t->response.body.size() + n > t->limit) {
        t->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = size * count;
    std::string_view line(data, n);
    // A new status line starts the headers of the next answer (redirects,
    // "100 Continue"); only the final answer's headers are kept.
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped. It still reports n,
    // because a smaller count would make curl fail the transfer.
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    // Splits at the first colon: "ETag: a:b\r\n" is stored as ("etag", "a:b"). A repeated name
    // adds another entry, in the order received.
    t->response.headers.emplace_back(common::ascii_lower(line.substr(0, colon)), std::string(value));
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::function<bool()>*>(user);
    return (*stop)() ? 1 : 0;  // non-zero makes curl abort with CURLE_ABORTED_BY_CALLBACK
}

void global_init() {
    static std::once_flag once;
    // curl_easy_init would otherwise do the global set-up itself, and two threads sending their
    // first request could then run it at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The options shared by whole and streamed requests: address, schemes,
// trust, redirects, headers and the connect bound.
HeaderList configure(CURL* h, const Request& request, char* error_buf) {
    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    HeaderList headers(header_list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // No other scheme, not even through a redirect (file://, gopher://...).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // https_only narrows redirects here; the list above still lets the first address be http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads call this; signals must not be used for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const auto connect = request.connect_timeout.value_or(request.timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect.count())));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buf);
    // curl keeps the pointer and does not copy the list, so the caller must hold the returned
    // HeaderList until the transfer is over.
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.should_stop) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.should_stop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    return headers;
}

std::string range_text(const Request& request) {
    if (!request.range) return {};
    std::string text = std::to_string(request.range->first) + "-";
    // The last byte is included: (0, 499) gives "0-499", the first 500 bytes, while (500, unset)
    // gives "500-", the rest.
    if (request.range->second) text += std::to_string(*request.range->second);
    return text;
}

common::Error curl_failure(CURLcode rc, const char* error_buf) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return common::Error{std::string(kStoppedMessage), static_cast<int>(rc)};
    // curl does not fill the buffer for every failure, so an empty one falls back to the general
    // text for the code. This relies on the callers zeroing the buffer first.
    return common::Error{error_buf[0] ? std::string(error_buf) : std::string(curl_easy_strerror(rc)), static_cast<int>(rc)};
}

struct StreamTransfer {
    CURL* handle = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool started = false;
    bool stopped = false;
    long status = 0;

    bool start() {
        started = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        StreamStart s;
        s.status = status;
        curl_off_t length = -1;
        // curl reports -1 when the answer announces no length, and s.length then stays unset. An
        // announced length of 0 is passed on as 0.
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            s.length = static_cast<std::uint64_t>(length);
        return !handlers->on_start || handlers->on_start(s);
    }
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const auto n = size * count;
    if (!t->started && !t->start()) {
        t->stopped = true;
        return 0;
    }
    if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, n))) {
        t->stopped = true;
        return 0;
    }
    return n;
}

common::Result<Response> send(const Request& request) {
    global_init();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return common::Error{"Could not create the HTTP client."};
    CURL* h = curl.get();

    Transfer transfer;
    transfer.limit = request.max_body_bytes;
    char error_buf[CURL_ERROR_SIZE] = {0};
    const HeaderList headers = configure(h, request, error_buf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl reads the body from this pointer during the transfer without copying it, so the
        // request must outlive curl_easy_perform. The explicit size below lets a body with zero
        // bytes in it go out whole.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const std::string range = range_text(request);
    if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    const CURLcode rc = curl_easy_perform(h);
    // Tested before rc: the refusal in on_body reaches here as CURLE_WRITE_ERROR, whose text would
    // not tell the caller about the limit.
    if (transfer.too_large)
        return common::Error{"The response is larger than " + std::to_string(request.max_body_bytes) + " bytes."};
    if (rc != CURLE_OK) return curl_failure(rc, error_buf);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(transfer.response);
}

common::Result<StreamEnd> stream(const Request& request, const StreamHandlers& handlers) {
    global_init();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return common::Error{"Could not create the HTTP client."};
    CURL* h = curl.get();

    StreamTransfer transfer;
    transfer.handle = h;
    transfer.handlers = &handlers;
    char error_buf[CURL_ERROR_SIZE] = {0};
    const HeaderList headers = configure(h, request, error_buf);
    // A stall, not a slow whole transfer, is what fails: less than one byte
    // a second for the whole bound.
    const long stall_secs = static_cast<long>(std::max<long long>(1, (request.timeout.count() + 999) / 1000));
    // The time-out is rounded up to whole seconds, as curl counts this bound in seconds: 1500 ms
    // becomes 2, and 0 becomes 1, since 0 would switch the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_secs);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(handlers.chunk_bytes, 1024, 512 * 1024)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    const std::string range = range_text(request);
    if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    const CURLcode rc = curl_easy_perform(h);
    // A false from a handler also makes curl report a write error, so this test has to come before
    // rc. A stop through should_stop does not set the flag and ends as an error instead.
    if (transfer.stopped) return StreamEnd{transfer.status, true};
    if (rc != CURLE_OK) return curl_failure(rc, error_buf);
    // An answer without body never reached the write callback.
    if (!transfer.started && !transfer.start()) return StreamEnd{transfer.status, true};
    return StreamEnd{transfer.status, false};
}

// The order must match the fields of Engine. The table has static storage, so its address stays
// valid for as long as the library is loaded.
constexpr Engine kEngine{send, stream};

}  // namespace

}  // namespace platform::http

// Hands out the engine's table by name. The ids are compared as text, so table_id must be a
// non-null C string; another id, such as one ending in "/2", gets null. The caller has to cast the
// result back to const Engine*.
KESTROVA_MODULE_ENTRY const void* kestrova_module_table(const char* table_id) {
    using platform::http::Engine;
    return std::string_view(table_id) == Engine::kTableId ? &platform::http::kEngine : nullptr;
}
