// The guarded reader of outside JSON: never throws, never recurses past its
// limit, and its two forms agree on what they accept.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto quiet = common::parse_json(text);
    const auto reporting = common::parse_json_reporting(text);
    if (quiet.has_value() != reporting.ok()) std::abort();
    if (!quiet) return 0;
    if (*quiet != reporting.value()) std::abort();
    if (text.find('\0') != std::string_view::npos) std::abort();
    // What was accepted writes out as JSON the reader takes back.
    if (!common::parse_json(quiet->dump())) std::abort();
    return 0;
}
