// The page scheme: the embedded pages, and the IPC commands whose answers
// are bytes (script-message replies carry only text).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "platform/webview/internal.h"

namespace platform::webview::detail {

namespace {

using json = nlohmann::json;

// Takes over the caller's reference to gbytes: the stream holds its own, so that one is dropped
// here and the data lives until the stream is done with it.
void finish_scheme_bytes(WebKitURISchemeRequest* request, int status, const std::string& type, GBytes* gbytes) {
    const gsize size = g_bytes_get_size(gbytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Error");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Headers replace what set_content_type gave, so they carry the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The bytes are still read after this returns, so they move into a heap string that the GBytes
// wraps without a copy and deletes with its last reference.
void finish_scheme(WebKitURISchemeRequest* request, int status, const std::string& type, std::string bytes) {
    auto* owned = new std::string(std::move(bytes));
    finish_scheme_bytes(request, status, type,
                        g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

// Returns the first value of key, or an empty string when the key is missing, has no "=" or its
// value is wrongly escaped. Splitting comes before decoding, so an escaped "&" stays inside its
// value. With "a=1&args=%7B%7D" and key "args", the part "a=1" is passed over and "%7B%7D" gives
// "{}".
std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        auto part = query.substr(0, amp);
        const auto eq = part.find('=');
        if (part.substr(0, eq) == key && eq != std::string_view::npos) {
            std::string raw(part.substr(eq + 1));
            // Done before unescaping, so that a real plus, sent as %2B, survives.
            std::replace(raw.begin(), raw.end(), '+', ' ');
            gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
            std::string out = decoded ? decoded : "";
            g_free(decoded);
            return out;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Requests outside the origin end with an error, accepted IPC calls are answered later by a posted
// job, and the rest are looked up in the page table at once.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin(kOrigin);
    if (uri.rfind(origin, 0) != 0) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string rest = uri.size() > origin.size() ? uri.substr(origin.size()) : std::string("/");
    constexpr std::string_view kIpc = "/__ipc/";
    if (rest.rfind(kIpc, 0) == 0) {
        Window* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
        // It is the asking page's address that is tested, not the request's, which lies in this
        // origin already.
        if (!w || !is_own_origin(webkit_web_view_get_uri(w->view))) {
            finish_scheme(request, 403, "text/plain", "IPC is only available to the application's pages");
            return;
        }
        const auto q = rest.find('?');
        // For "/__ipc/read?args=..." the prefix is 7 long and q is 11, so 4 characters, "read",
        // are taken. With no query q is npos, and the huge count left after the subtraction just
        // means up to the end.
        gchar* cmd = g_uri_unescape_string(rest.substr(kIpc.size(), q - kIpc.size()).c_str(), nullptr);
        std::string command = cmd ? cmd : "";
        g_free(cmd);
        json args = q == std::string::npos
                        ? json::object()
                        : common::parse_json(query_value(std::string_view(rest).substr(q + 1), "args")).value_or(json());
        // A null and text that does not parse both become {} here; other values, such as a list,
        // are refused below.
        if (args.is_null()) args = json::object();
        if (!args.is_object()) {
            finish_scheme(request, 400, "text/plain", "IPC arguments must be an object");
            return;
        }
        // Keeps the request alive until the posted job has finished it and drops this reference.
        g_object_ref(request);
        run_app_command(IpcCall{w->label, command, std::move(args)}, [request, command](IpcAnswer a) {
            // Back to the main thread for WebKit; mutable, so that a.bytes can be moved out
            // instead of copied.
            post_main([request, command, a = std::move(a)]() mutable {
                switch (a.kind) {
                    case IpcAnswer::Kind::Bytes: finish_scheme(request, 200, "application/octet-stream", std::move(a.bytes)); break;
                    case IpcAnswer::Kind::Json:
                        finish_scheme(request, 200, "application/json", common::dump_compact_json(a.value));
                        break;
                    case IpcAnswer::Kind::Reject: finish_scheme(request, 500, "text/plain", a.error); break;
                    case IpcAnswer::Kind::NoSuchCommand:
                        finish_scheme(request, 404, "text/plain", "Command " + command + " not found");
                        break;
                }
                g_object_unref(request);
            });
        });
        return;
    }
    const auto asset = lookup_asset(g_app->config.assets, rest);
    if (!asset) {
        finish_scheme(request, 404, "text/plain", "Not found");
        return;
    }
    // The page table lives as long as the program: answered without a copy.
    finish_scheme_bytes(request, 200, asset->content_type, g_bytes_new_static(asset->bytes.data(), asset->bytes.size()));
}

}  // namespace

// run() calls this before it creates a window, so the first page load already finds the handler.
// The secure mark lets WebKit treat the pages as a secure context, much like https ones.
void register_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

}  // namespace platform::webview::detail
