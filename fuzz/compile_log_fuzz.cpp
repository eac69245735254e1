// The reader of TeX's terminal output and log: any bytes give at most the
// bounded lists of messages, and those can be written as JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "latex/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto found = latex::parse_compile_diagnostics(text, "main.tex");
    if (found.errors.size() > 40 || found.warnings.size() > 40) std::abort();
    nlohmann::json j = {{"errors", found.errors}, {"warnings", found.warnings}};
    (void)j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
