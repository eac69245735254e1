#include "self_test/checks.h"

namespace self_test {

// The dispatcher refuses a name outside its table with an ordinary tool
// answer, not a failure of the call.
void check_unknown_tool_guard(Context& ctx) {
    const auto answer = call_tool(ctx, "nonexistent_tool", json::object());
    require(strict_equal(member(answer, "isError"), true), "unknown tool should return isError");
}

}  // namespace self_test
