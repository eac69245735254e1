#pragma once
// One function per check, each in its own file; the order lives in checks.cpp.

#include "self_test/harness.h"

namespace self_test {

void check_unknown_tool_guard(Context& ctx);

}  // namespace self_test
