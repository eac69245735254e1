// The reader of the "synctex" program's answers: any bytes, any key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "latex/synctex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view key : {"Page", "x", "y", "h", "v", "W", "H", "Line", "Column"})
        (void)latex::synctex_output_number(text, key);
    // The first line may also name the key, so that odd keys are tried too.
    const auto nl = text.find('\n');
    if (nl != std::string_view::npos) (void)latex::synctex_output_number(text.substr(nl + 1), text.substr(0, nl));
    (void)latex::hint_words(text);
    return 0;
}
