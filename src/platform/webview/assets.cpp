/*
 * Turns a request path into bytes from an in-memory table, plus a content type. The path is cut at
 * the query or fragment, decoded and normalised to a key; a fixed list of candidate keys is then
 * searched in order, and the first hit is typed by its leading bytes or else by its extension.
 * Nothing is copied but the type string, so an answer's views stay valid only as long as the
 * table's data.
 */
#include "platform/webview/assets.h"

#include <cctype>

#include "common/text.h"

namespace platform::webview {

namespace {

const AssetEntry* find(const AssetTable& table, std::string_view key) {
    for (const auto& e : table)
        if (e.path == key) return &e;
    return nullptr;
}

// `prefix` is lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix gives a shorter substr, which compares unequal.
    return common::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

bool looks_like_html(std::string_view bytes) {
    // A UTF-8 byte order mark may come before the markup; left in place, it would hide the tag
    // from the prefix tests.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    while (!bytes.empty() && std::isspace(static_cast<unsigned char>(bytes.front()))) bytes.remove_prefix(1);
    return starts_with_nocase(bytes, "<!doctype html") || starts_with_nocase(bytes, "<html") ||
           starts_with_nocase(bytes, "<head") || starts_with_nocase(bytes, "<body");
}

std::string extension_of(std::string_view name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return common::ascii_lower(name.substr(dot + 1));
}

}  // namespace

std::string content_type_for(std::string_view name, std::string_view bytes) {
    if (looks_like_html(bytes)) return "text/html";
    if (bytes.substr(0, 4) == "wOF2" || bytes.substr(0, 4) == "wOFF") return "application/font-woff";
    static const std::pair<std::string_view, std::string_view> kByExtension[] = {
        {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
        {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},      {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
        {"ico", "image/x-icon"},      {"woff2", "font/woff2"},       {"woff", "font/woff"},
        {"ttf", "font/ttf"},          {"txt", "text/plain"},         {"map", "application/json"},
        {"pdf", "application/pdf"},
    };
    const auto ext = extension_of(name);
    for (const auto& [e, type] : kByExtension)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

std::optional<AssetAnswer> lookup_asset(const AssetTable& table, std::string_view request_path) {
    // The cut comes before decoding, so an encoded "%3F" stays part of the name.
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::string decoded = common::percent_decode(path);

    // Keys always carry the leading "/", whatever the request had.
    std::string name = decoded.empty() ? "index.html" : decoded.substr(1);
    if (decoded.empty() || decoded.front() != '/') name = decoded.empty() ? "index.html" : decoded;
    const std::string key = "/" + name;
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    // Order decides: "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
    // An unknown name therefore gets the index page, typed from the matched entry and not from the
    // request.
    for (const auto& candidate : candidates) {
        if (const auto* e = find(table, candidate)) {
            std::string_view bytes(reinterpret_cast<const char*>(e->data), e->size);
            return AssetAnswer{e->path, bytes, content_type_for(e->path, bytes)};
        }
    }
    return std::nullopt;
}

}  // namespace platform::webview
