/*
 * Finds an embedded page by binary search, which works only while the table stays sorted by path
 * in byte order; a miss gives null.
 */
#include "web_assets/web_assets.h"

#include <algorithm>

namespace web_assets {

const EmbeddedFile* find(std::string_view path) {
    auto it = std::lower_bound(kAssets.begin(), kAssets.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
    if (it == kAssets.end() || std::string_view(it->path) != path) return nullptr;
    return &*it;
}

std::span<const EmbeddedFile> all() { return kAssets; }

}  // namespace web_assets
