// The HTTP client's checks and shortcuts. The transfers themselves run in
// the libcurl engine (curl/http.cpp), a module library loaded at the first
// request that passes the checks, so that a run which sends nothing never
// loads libcurl and its dependencies.

#include <string>

#include "common/text.h"
#include "platform/http/engine.h"
#include "platform/http/http.h"
#include "platform/loader/loader.h"

namespace platform::http {
namespace {

// A line break in a header would start another header (or the body) of
// the caller's choosing; values such as API keys come from outside.
bool is_clean_header_text(std::string_view text) {
    // Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, do not turn
    // negative and fail the test for values below 0x20. Tab is the one control character let
    // through.
    for (const unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// A header name fit for a message: control characters shown as "?".
std::string printable_name(std::string_view name) {
    std::string out;
    for (const unsigned char c : name.substr(0, 64)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return "\"" + out + "\"";
}

// The address and the header texts every request passes before anything is sent.
common::Status check_request(const Request& request) {
    // The scheme is tested first, so the later https test only has to tell the two accepted
    // schemes apart.
    if (!is_http_url(request.url)) return common::Error{"Unsupported address (only http:// and https://): " + request.url};
    if (request.https_only && common::ascii_lower(request.url.substr(0, 8)) != "https://")
        return common::Error{"Only https:// addresses are allowed: " + request.url};
    // One bad header refuses the whole request. A colon is refused in the name, where it would end
    // the name early, but allowed in the value.
    for (const auto& [k, v] : request.headers) {
        // The value is left out of the message: it may be a secret.
        if (!is_clean_header_text(k) || !is_clean_header_text(v) || k.find(':') != std::string::npos)
            return common::Error{"The header " + printable_name(k) + " holds a line break or another control character."};
    }
    return {};
}

// A failed load comes back as an error, which send and stream pass on to their caller through TRY.
common::Result<const Engine*> engine() { return loader::load<Engine>("http_curl"); }

}  // namespace

std::optional<std::string> Response::header(std::string_view lower_name) const {
    // The comparison is exact, so a lower-case argument finds only names stored in lower case.
    // When a name occurs more than once, the first value is returned.
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

// The phrases are string literals, so the returned view never dangles. A code without an entry,
// such as 299, gives the placeholder text rather than an empty view or an error.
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
    // The match is case-sensitive, so "get" is refused. This comes before engine() so that a
    // refused method does not load the library.
    if (request.method != "GET" && request.method != "POST")
        return common::Error{"Unsupported HTTP method: " + request.method};
    const auto* curl = TRY(engine());
    return curl->send(request);
}

// Runs the same address and header checks as send, but takes no method other than GET. The
// handlers are handed to the engine unchanged, and a refused request returns its error without
// calling them.
common::Result<StreamEnd> stream(const Request& request, const StreamHandlers& handlers) {
    TRY_STATUS(check_request(request));
    if (request.method != "GET") return common::Error{"Only GET requests can be streamed."};
    const auto* curl = TRY(engine());
    return curl->stream(request, handlers);
}

common::Result<Response> get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                             std::chrono::milliseconds timeout) {
    // The method and https_only keep the defaults of Request. A caller that needs https enforced
    // has to fill in a Request and call send itself.
    Request r;
    r.url = url;
    r.headers = std::move(headers);
    r.timeout = timeout;
    return send(r);
}

// The body and headers are taken by value and moved into the request, so a caller that moves them
// in avoids a copy. No header is added here: a content type has to come from the caller. The
// checks are left to send, so a bad address or header comes back as its error.
common::Result<Response> post(const std::string& url, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers,
                              std::chrono::milliseconds timeout) {
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.timeout = timeout;
    return send(r);
}

}  // namespace platform::http
