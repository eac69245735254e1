#pragma once
// The embedded pages: a table of {path, bytes} and the lookup rules the page
// scheme answers requests with.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webview {

/// One embedded file; `path` begins with "/". The bytes are not owned.
struct AssetEntry {
    std::string_view path;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

using AssetTable = std::vector<AssetEntry>;

/// A found asset with the content type it is answered with.
struct AssetAnswer {
    std::string_view path;  // the key that matched
    std::string_view bytes;
    std::string content_type;
};

/// The request path (query and fragment allowed) to an entry: one trailing
/// "/" dropped, percent-decoded, then tried as the name, name + ".html",
/// name + "/index.html", and finally "/index.html". None only when even the
/// index page is missing.
std::optional<AssetAnswer> lookup_asset(const AssetTable& table, std::string_view request_path);

/// From the content where it is recognisable (HTML, WOFF fonts), else from
/// the name's extension.
std::string content_type_for(std::string_view name, std::string_view bytes);

}  // namespace platform::webview
