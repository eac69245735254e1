/*
 * Checks HTTP requests and runs them through libcurl, blocking the calling thread until the answer
 * is complete or the transfer ends early. get and post fill in a Request and pass it to send; send
 * and stream both check it, create a fresh curl handle, and let configure set the options they
 * share. During curl_easy_perform, curl calls back into the functions above, which collect the
 * answer in memory or hand it to the caller's handlers. A callback that ends a transfer leaves a
 * flag behind, and that flag is read before curl's own result code.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace platform::http {
namespace {

struct Transfer {
    Response response;
    std::uint64_t limit = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = size * count;
    // Counts what is already held plus the new piece, so the bound covers the bytes received and
    // not an announced length. An answer without a Content-Length is therefore bounded too.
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
        // After a redirect from A to B, the entries collected from A are dropped here, so a lookup
        // cannot return a header of A that B did not send.
        t->response.headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->response.headers.emplace_back(common::ascii_lower(line.substr(0, colon)), std::string(value));
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::function<bool()>*>(user);
    // curl calls this while data moves and about once a second when nothing does, so a stop also
    // takes effect during a stall. The predicate runs on the thread that called send or stream,
    // and should return quickly.
    return (*stop)() ? 1 : 0;  // non-zero makes curl abort with CURLE_ABORTED_BY_CALLBACK
}

// A line break in a header would start another header (or the body) of
// the caller's choosing; values such as API keys come from outside.
bool is_clean_header_text(std::string_view text) {
    // The bytes are read as unsigned so that UTF-8 text passes: as a signed char, 0xC3 would be
    // negative and count as below 0x20. Tab is allowed, "\n" (0x0a) and 0x7f are not, and an empty
    // text passes.
    for (const unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// A header name fit for a message: control characters shown as "?".
std::string printable_name(std::string_view name) {
    std::string out;
    // Cut to 64 bytes so that a long name cannot flood the message. "X\nY" becomes "X?Y"; a tab is
    // also shown as "?", although it is allowed in a header.
    for (const unsigned char c : name.substr(0, 64)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return "\"" + out + "\"";
}

void global_init() {
    static std::once_flag once;
    // Concurrent first callers wait here until the one set-up has finished, so none of them
    // creates a handle too early.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The address and the header texts every request passes before anything is sent.
common::Status check_request(const Request& request) {
    if (!is_http_url(request.url)) return common::Error{"Unsupported address (only http:// and https://): " + request.url};
    if (request.https_only && common::ascii_lower(request.url.substr(0, 8)) != "https://")
        return common::Error{"Only https:// addresses are allowed: " + request.url};
    // A colon in a name would move the split between name and value: the name "X: a" with the
    // value "b" would go out as the header X with the value "a: b".
    for (const auto& [k, v] : request.headers) {
        // The value is left out of the message: it may be a secret.
        if (!is_clean_header_text(k) || !is_clean_header_text(v) || k.find(':') != std::string::npos)
            return common::Error{"The header " + printable_name(k) + " holds a line break or another control character."};
    }
    return {};
}

// The options shared by whole and streamed requests: address, schemes,
// trust, redirects, headers and the connect bound.
HeaderList configure(CURL* h, const Request& request, char* error_buf) {
    curl_slist* header_list = nullptr;
    // curl_slist_append copies the text, so the temporary string may die at once. It returns the
    // head of the list, starting a new one when given null.
    for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    HeaderList headers(header_list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // No other scheme, not even through a redirect (file://, gopher://...).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads call this; signals must not be used for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const auto connect = request.connect_timeout.value_or(request.timeout);
    // At least 1 ms, because curl reads 0 as its own default connect time-out and not as "at
    // once". With connect_timeout unset, the request's timeout is used.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect.count())));
    // curl writes into the caller's buffer during the transfer, so the buffer has to live in send
    // or stream and not in this function.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buf);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Calling an empty std::function would throw, so the callback is installed just for a request
    // that has one. curl leaves progress calls off by default, hence the NOPROGRESS option.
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
    if (request.range->second) text += std::to_string(*request.range->second);
    return text;
}

common::Error curl_failure(CURLcode rc, const char* error_buf) {
    // The fixed text lets callers tell a stop from a real failure. Both kinds of error carry the
    // curl code as their number.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return common::Error{std::string(kStoppedMessage), static_cast<int>(rc)};
    return common::Error{error_buf[0] ? std::string(error_buf) : std::string(curl_easy_strerror(rc)), static_cast<int>(rc)};
}

// State of one streamed request. The final answer's status and length are read from the handle
// when its first body piece arrives, or after the transfer if there was no body; status stays 0
// until then.
struct StreamTransfer {
    CURL* handle = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool started = false;
    bool stopped = false;
    long status = 0;

    bool start() {
        // Set before the handler runs, so that on_start is called once even when it returns false.
        started = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        StreamStart s;
        s.status = status;
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            s.length = static_cast<std::uint64_t>(length);
        // An empty on_start counts as consent, so a caller interested in the data alone can leave
        // it out.
        return !handlers->on_start || handlers->on_start(s);
    }
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const auto n = size * count;
    // The first piece triggers on_start, so the caller sees the status before any data. Error
    // answers such as a 404 also deliver their body to on_data; a caller who does not want it
    // returns false from on_start.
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

}  // namespace

// Compares exactly, which works because on_header stored the names in lower case; asking for
// "Content-Type" finds nothing. The value is returned as a copy and may outlive the response.
std::optional<std::string> Response::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

// The views point to string literals, so they stay valid for the whole program. Codes not listed,
// including the 0 of a Response that was not filled in, get the default text.
std::string_view reason_phrase(long status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

bool is_http_url(std::string_view url) {
    const auto l = common::ascii_lower(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

common::Result<Response> send(const Request& request) {
    TRY_STATUS(check_request(request));
    // The comparison is case-sensitive, so "get" is refused. Without this test, an unknown method
    // would go out as a GET, because the code below treats just POST specially.
    if (request.method != "GET" && request.method != "POST")
        return common::Error{"Unsupported HTTP method: " + request.method};
    global_init();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return common::Error{"Could not create the HTTP client."};
    CURL* h = curl.get();

    Transfer transfer;
    transfer.limit = request.max_body_bytes;
    char error_buf[CURL_ERROR_SIZE] = {0};
    const HeaderList headers = configure(h, request, error_buf);
    // Bounds the whole exchange, including connecting and redirects. The floor of 1 ms matters
    // because curl takes 0 to mean no time-out.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "POST") {
        // Unless the caller passes a Content-Type header, curl labels the body
        // application/x-www-form-urlencoded. An empty body is still sent as a POST, with length 0.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const std::string range = range_text(request);
    if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.too_large)
        return common::Error{"The response is larger than " + std::to_string(request.max_body_bytes) + " bytes."};
    if (rc != CURLE_OK) return curl_failure(rc, error_buf);
    // An answer such as 404 or 500 gets here with CURLE_OK, so the caller has to look at the
    // status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

common::Result<StreamEnd> stream(const Request& request, const StreamHandlers& handlers) {
    TRY_STATUS(check_request(request));
    if (request.method != "GET") return common::Error{"Only GET requests can be streamed."};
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
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_secs);
    // Keeps the buffer between 1 KiB and 512 KiB: 0 becomes 1024, and the default of 128 KiB
    // passes unchanged.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(handlers.chunk_bytes, 1024, 512 * 1024)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    const std::string range = range_text(request);
    if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

    const CURLcode rc = curl_easy_perform(h);
    // The status is the real one here, since start stored it before asking on_start.
    if (transfer.stopped) return StreamEnd{transfer.status, true};
    // Pieces handed over before the failure are not taken back, so a caller writing a file must
    // treat it as incomplete.
    if (rc != CURLE_OK) return curl_failure(rc, error_buf);
    // An answer without body never reached the write callback.
    if (!transfer.started && !transfer.start()) return StreamEnd{transfer.status, true};
    return StreamEnd{transfer.status, false};
}

common::Result<Response> get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                             std::chrono::milliseconds timeout) {
    Request r;
    r.url = url;
    // headers is a by-value copy, so it can be moved. The fields not set here keep their defaults:
    // GET, redirects followed, and a body limit of 256 MiB.
    r.headers = std::move(headers);
    r.timeout = timeout;
    return send(r);
}

common::Result<Response> post(const std::string& url, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers,
                              std::chrono::milliseconds timeout) {
    Request r;
    r.method = "POST";
    r.url = url;
    // Moved into the request, which lives until send returns; curl reads the body from there
    // during the transfer.
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.timeout = timeout;
    return send(r);
}

}  // namespace platform::http
