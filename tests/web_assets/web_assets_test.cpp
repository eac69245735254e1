/*
 * Checks the table of files built into the program: that the expected pages are there, that its
 * keys are sorted URL paths, and that find() matches them exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web_assets/web_assets.h"

namespace {

// Borrows the table's bytes. The length comes from size, so zero bytes in fonts and images do not
// end the view.
std::string_view bytes_of(const web_assets::EmbeddedFile& f) {
    return {reinterpret_cast<const char*>(f.data), f.size};
}

TEST(WebAssets, holds_the_pages_the_windows_load) {
    struct Case {
        const char* path;
        std::string_view starts_with;
    };
    // An empty prefix matches any content, so for the two scripts just presence and a size above
    // zero are checked.
    const Case cases[] = {
        {"/index.html", "<!DOCTYPE html>"},
        {"/present-audience.html", "<!DOCTYPE html>"},
        {"/app.embedded.js", ""},
        {"/pdf.worker.mjs", ""},
        {"/api/katex/fonts/KaTeX_Main-Regular.woff2", "wOF2"},
        // The program's window icon.
        {"/icons/icon.png", "\x89PNG"},
    };
    for (const auto& c : cases) {
        const auto* f = web_assets::find(c.path);
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_GT(f->size, 0u) << c.path;
        EXPECT_TRUE(bytes_of(*f).starts_with(c.starts_with)) << c.path;
    }
}

TEST(WebAssets, every_key_is_a_url_path_and_sorted_for_lookup) {
    ASSERT_FALSE(web_assets::kAssets.empty());
    std::string_view previous;
    for (const auto& f : web_assets::all()) {
        std::string_view path = f.path;
        EXPECT_TRUE(path.starts_with("/")) << path;
        EXPECT_EQ(path.find('\\'), std::string_view::npos) << path;
        // Strictly less, so a duplicate key fails as well as a wrong order; the empty start value
        // sorts before the first path.
        EXPECT_LT(previous, path);
        previous = path;
        EXPECT_EQ(web_assets::find(path), &f);
    }
}

TEST(WebAssets, lookup_is_exact) {
    for (const char* path : {"index.html", "/index", "/INDEX.HTML", "/index.html/", "", "/"}) {
        EXPECT_EQ(web_assets::find(path), nullptr) << path;
    }
}

TEST(WebAssets, index_page_loads_its_libraries_and_fonts_from_the_table) {
    const auto* index = web_assets::find("/index.html");
    ASSERT_NE(index, nullptr);
    const std::string page(bytes_of(*index));
    for (const char* ref : {"./lib/katex.js", "./lib/pdf.mjs", "./lib/editor.mjs", "./app.embedded.js"}) {
        ASSERT_NE(page.find(ref), std::string::npos) << ref;
        // ref + 2 skips the "./", so "./lib/katex.js" is looked up as "/lib/katex.js".
        std::string key = std::string("/") + (ref + 2);
        EXPECT_NE(web_assets::find(key), nullptr) << key;
    }
    // The math style sheet names its fonts by absolute path, WOFF2 only.
    EXPECT_NE(page.find("url(/api/katex/fonts/KaTeX_Main-Regular.woff2)"), std::string::npos);
    // The closing bracket keeps ".woff2)" from matching.
    EXPECT_EQ(page.find(".woff)"), std::string::npos);
    EXPECT_EQ(page.find(".ttf)"), std::string::npos);
}

}  // namespace
