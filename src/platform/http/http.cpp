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
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->response.headers.emplace_back(common::ascii_lower(line.substr(0, colon)), std::string(value));
    return n;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

bool is_http_url(std::string_view url) {
    const auto l = common::ascii_lower(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

common::Result<Response> send(const Request& request) {
    if (!is_http_url(request.url)) return common::Error{"Unsupported address (only http:// and https://): " + request.url};
    if (request.https_only && common::ascii_lower(request.url.substr(0, 8)) != "https://")
        return common::Error{"Only https:// addresses are allowed: " + request.url};
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return common::Error{"Could not create the HTTP client."};
    CURL* h = curl.get();

    Transfer transfer;
    transfer.limit = request.max_body_bytes;
    char error_buf[CURL_ERROR_SIZE] = {0};

    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(header_list, curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // No other scheme, not even through a redirect (file://, gopher://...).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads call this; signals must not be used for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        return common::Error{"Unsupported HTTP method: " + request.method};
    }
    std::string range_text;
    if (request.range) {
        range_text = std::to_string(request.range->first) + "-";
        if (request.range->second) range_text += std::to_string(*request.range->second);
        curl_easy_setopt(h, CURLOPT_RANGE, range_text.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.too_large)
        return common::Error{"The response is larger than " + std::to_string(request.max_body_bytes) + " bytes."};
    if (rc != CURLE_OK) {
        std::string text = error_buf[0] ? error_buf : curl_easy_strerror(rc);
        return common::Error{text, static_cast<int>(rc)};
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

common::Result<Response> get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                             std::chrono::milliseconds timeout) {
    Request r;
    r.url = url;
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
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.timeout = timeout;
    return send(r);
}

}  // namespace platform::http
