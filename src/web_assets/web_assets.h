#pragma once
// The built pages (dist-web) carried inside the executable. The table is
// generated at build time; the bytes are linked in as they are, uncompressed.

#include <cstddef>
#include <span>
#include <string_view>

namespace web_assets {

/// One embedded file. `path` is its URL path and begins with "/"
/// ("/index.html", "/api/katex/fonts/KaTeX_Main-Regular.woff2").
struct EmbeddedFile {
    const char* path;
    const unsigned char* data;
    std::size_t size;
};

/// Every embedded file, sorted by path. Empty when the pages were not built.
extern const std::span<const EmbeddedFile> kAssets;

/// The file stored under exactly `path` (no decoding, no fallback), or null.
const EmbeddedFile* find(std::string_view path);

/// Same as kAssets, for callers that prefer a function.
std::span<const EmbeddedFile> all();

}  // namespace web_assets
