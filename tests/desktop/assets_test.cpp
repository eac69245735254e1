/*
 * Checks how a request path finds an embedded asset, and which content type goes with it. A small
 * table plays the part of the built-in files, and lookup_asset is asked for paths that match
 * directly, after decoding or trimming, or only through a fallback. The choice of type is then
 * tested alone, on pairs of path and bytes.
 */
#include <gtest/gtest.h>

#include "platform/webview/assets.h"

namespace {

using platform::webview::AssetEntry;
using platform::webview::AssetTable;
using platform::webview::lookup_asset;

// Keeps a pointer to the caller's bytes without copying them, so they must outlive the entry. The
// callers here pass string literals.
AssetEntry entry(std::string_view path, std::string_view bytes) {
    return {path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

const AssetTable& table() {
    // The font entry states its length of 8 because its bytes contain zeros, at the first of which
    // a plain literal would end.
    static const AssetTable t = {
        entry("/index.html", "<!DOCTYPE html><html>index</html>"),
        entry("/app.embedded.js", "export const app = 1;"),
        entry("/present-audience.html", "\n  <!doctype html><html lang=\"zh-CN\">audience</html>"),
        entry("/api/katex/fonts/KaTeX_Main-Regular.woff2", std::string_view("wOF2\0\1\0\0", 8)),
        entry("/guide/index.html", "<html>guide</html>"),
        entry("/data.bin", "\x01\x02"),
    };
    return t;
}

TEST(AssetLookup, finds_entries_by_the_fallback_order) {
    struct Case {
        std::string_view request;
        std::string_view key;
        std::string_view type;
    };
    // Query, fragment and trailing slash are dropped and %61 is decoded to "a". A path without a
    // match is tried with ".html" and as a folder with its own index page, and the main index page
    // answers last, even for the broken escape %zz. The type belongs to the entry found, not to
    // the request: /missing.css gets text/html.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/app.embedded.js?v=2", "/app.embedded.js", "text/javascript"},
        {"/app.embedded.js#top", "/app.embedded.js", "text/javascript"},
        {"/present-audience.html/", "/present-audience.html", "text/html"},
        {"/present-audience", "/present-audience.html", "text/html"},
        {"/%61pp.embedded.js", "/app.embedded.js", "text/javascript"},
        {"/api/katex/fonts/KaTeX_Main-Regular.woff2", "/api/katex/fonts/KaTeX_Main-Regular.woff2",
         "application/font-woff"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/guide/", "/guide/index.html", "text/html"},
        {"/missing.css", "/index.html", "text/html"},
        {"/%zz", "/index.html", "text/html"},
        {"/data.bin", "/data.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const auto answer = lookup_asset(table(), c.request);
        ASSERT_TRUE(answer) << c.request;
        EXPECT_EQ(answer->path, c.key) << c.request;
        EXPECT_EQ(answer->content_type, c.type) << c.request;
    }
}

TEST(AssetLookup, answers_nothing_when_even_the_index_page_is_missing) {
    // Without an index page the last fallback has nothing to give, while direct matches still
    // work.
    const AssetTable no_index = {entry("/app.embedded.js", "x")};
    EXPECT_FALSE(lookup_asset(no_index, "/missing"));
    EXPECT_TRUE(lookup_asset(no_index, "/app.embedded.js"));
}

TEST(AssetLookup, content_type_prefers_recognised_content_over_the_extension) {
    using platform::webview::content_type_for;
    EXPECT_EQ(content_type_for("/page.js", "<!DOCTYPE html>"), "text/html");
    EXPECT_EQ(content_type_for("/font.bin", std::string_view("wOFF\0\1", 6)), "application/font-woff");
    // The explicit length is needed because the content starts with a zero byte.
    EXPECT_EQ(content_type_for("/engine.wasm", std::string_view("\0asm", 4)), "application/wasm");
    // The only dot is in a folder name and the bytes have no known signature, so the default type
    // answers.
    EXPECT_EQ(content_type_for("/dir.v2/file", "plain"), "application/octet-stream");
}

}  // namespace
