// The annotation list read from a store's text alone gives, for any text,
// exactly what the store parsed whole gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "annotations/shown_records.h"
#include "annotations/store.h"
#include "common/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string key = "/a.pdf";
    const auto store = common::parse_json(text);
    for (const bool only_pending : {false, true}) {
        const auto want = annotations::shown_records(annotations::records_under(store ? &*store : nullptr, key), only_pending);
        const auto got = annotations::shown_records_from_text(text, key, only_pending);
        if (got.text != want.text || got.count != want.count || got.total != want.total) std::abort();
    }
    return 0;
}
