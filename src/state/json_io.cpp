// JSON documents: read leniently, moved aside when unreadable before a
// rewrite, written whole.

#include "state/json_io.h"

#include <cstdio>
#include <system_error>

#include "state/ids.h"
#include "state/text.h"

namespace state {

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::optional<json> read_json_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return std::nullopt;
    return parse_json(bytes.value());
}

std::optional<fs::path> move_aside_as_corrupt(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    const std::string base = path.native() + ".corrupt-" + std::to_string(now_unix());
    fs::path aside = base;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) aside = base + "-" + std::to_string(n);
    fs::rename(path, aside, ec);
    if (ec) {
        std::fprintf(stderr, "kestrova: could not move aside the unreadable %s: %s\n", lossy_utf8(path.native()).c_str(),
                     os_error_text(ec).c_str());
        return std::nullopt;
    }
    return aside;
}

json read_json_object(const fs::path& path, DocumentRead mode) {
    auto doc = read_json_file(path);
    if (doc && doc->is_object()) return std::move(*doc);
    if (mode == DocumentRead::ForRewrite) (void)move_aside_as_corrupt(path);
    return json::object();
}

common::Status write_json_atomic(const fs::path& path, const json& value) {
    // A unique sibling per write: the window and an agent's MCP server share
    // the data folder, and a shared temporary name would let one writer
    // rename the other's half-written file into place.
    return write_file_atomic(path, dump_pretty(value));
}

}  // namespace state
