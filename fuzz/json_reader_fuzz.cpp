// The guarded reader of outside JSON: never throws, never recurses past its
// limit, its two forms agree on what they accept, and its quick reader
// makes exactly the library's value of every text it takes. The hints read
// ahead of a whole text stay inside it, whatever the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"

using json = nlohmann::json;
using common::detail::same_as_stored;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto quiet = common::parse_json(text);
    const auto reporting = common::parse_json_reporting(text);
    if (quiet.has_value() != reporting.ok()) std::abort();
    if (quiet && !same_as_stored(*quiet, reporting.value())) std::abort();
    if (quiet && text.find('\0') != std::string_view::npos) std::abort();

    // The quick reader against the library itself, on texts shallow enough
    // for the library to read without the guard.
    if (common::within_json_limits(text)) {
        const auto library = json::parse(text.begin(), text.end(), nullptr, false);
        const auto quick = common::detail::read_quickly(text);
        if (quick && (library.is_discarded() || !same_as_stored(*quick, library))) std::abort();
        if (quiet.has_value() == library.is_discarded()) std::abort();
    }

    for (const auto& hint :
         common::peek_json_strings(text, {{"method"}, {"params", "name"}, {"params", "arguments", "path"}}))
        if (hint && (hint->data() < text.data() || hint->data() + hint->size() > text.data() + text.size())) std::abort();

    // What was accepted writes out as JSON the reader takes back.
    if (quiet && !common::parse_json(quiet->dump())) std::abort();
    return 0;
}
