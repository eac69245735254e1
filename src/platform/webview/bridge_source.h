#pragma once
// The text of bridge.js, built into the program.

#include <string_view>

namespace platform::webview {

/// The bridge script; "__KESTROVA_WINDOW_LABEL__" stands for the window label.
std::string_view bridge_source();

}  // namespace platform::webview
