#include "platform/webview/bridge_source.h"

// The script is carried verbatim; KV_BRIDGE_JS_PATH is set by the build.
__asm__(".section .rodata\n"
        ".global kv_bridge_js_begin\n"
        "kv_bridge_js_begin:\n"
        ".incbin \"" KV_BRIDGE_JS_PATH "\"\n"
        ".global kv_bridge_js_end\n"
        "kv_bridge_js_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char kv_bridge_js_begin[];
extern "C" const char kv_bridge_js_end[];

namespace platform::webview {

std::string_view bridge_source() {
    return std::string_view(kv_bridge_js_begin, static_cast<std::size_t>(kv_bridge_js_end - kv_bridge_js_begin));
}

}  // namespace platform::webview
