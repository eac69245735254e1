#pragma once
// A small blocking HTTP client over libcurl: GET and POST with headers, a
// time-out, an optional byte range, and the status with the body.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace platform::http {

/// One request. Only http:// and https:// addresses are sent, and
/// redirects are followed only to such addresses.
struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent for POST
    std::chrono::milliseconds timeout{30000};
    /// Bytes [first, last] (last included); no `last` means to the end.
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;
    /// A larger body fails the request rather than filling memory.
    std::uint64_t max_body_bytes = 256ull * 1024 * 1024;
    bool follow_redirects = true;
    /// Refuse http:// for the address and every redirect.
    bool https_only = false;
    /// A CA bundle trusted instead of the system's (empty: the system's).
    std::string ca_file;
    /// Bound of making the connection; `timeout` when unset.
    std::optional<std::chrono::milliseconds> connect_timeout;
    /// Polled while the request runs; returning true abandons it with the
    /// error `kStoppedMessage`.
    std::function<bool()> should_stop;
};

/// The error of a request abandoned through `Request::should_stop`.
inline constexpr std::string_view kStoppedMessage = "The request was stopped.";

struct Response {
    long status = 0;
    std::string body;
    /// Response headers of the final answer, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;

    /// The first header of that name (lower case), if any.
    std::optional<std::string> header(std::string_view lower_name) const;
};

/// True for addresses that start with "http://" or "https://" (any case).
bool is_http_url(std::string_view url);

/// The standard reason phrase of a status code ("Too Many Requests" for
/// 429); "<unknown status code>" for a code without one.
std::string_view reason_phrase(long status);

/// Sends the request and waits for the whole answer. Any status is a
/// response; only failures to get one (bad address, refused, time-out, TLS,
/// too large a body, a scheme other than http/https, a stop, a header that
/// holds a line break or another control character) are errors.
common::Result<Response> send(const Request& request);

/// What `stream` knows of the final answer before its body.
struct StreamStart {
    long status = 0;
    /// The body's length when the answer announces it.
    std::optional<std::uint64_t> length;
};

/// The callbacks of `stream`. Returning false from either ends the transfer
/// early; that is reported as `StreamEnd::stopped`, not as an error.
struct StreamHandlers {
    /// Once, for the final answer, before any of its body (also for an
    /// answer without body).
    std::function<bool(const StreamStart&)> on_start;
    /// Each piece of the body as it arrives, at most `chunk_bytes` long.
    std::function<bool(std::string_view)> on_data;
    std::size_t chunk_bytes = 128 * 1024;
};

/// How a stream ended.
struct StreamEnd {
    long status = 0;
    bool stopped = false;
};

/// Sends a GET and hands its body over piece by piece instead of keeping
/// it, for downloads larger than memory should hold. `request.timeout`
/// bounds each wait (for the answer, for more of the body), not the whole
/// transfer. The body is taken as sent, without content decoding, so its
/// length is the announced one. `max_body_bytes` does not apply.
common::Result<StreamEnd> stream(const Request& request, const StreamHandlers& handlers);

common::Result<Response> get(const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

common::Result<Response> post(const std::string& url, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace platform::http
