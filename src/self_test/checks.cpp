#include "self_test/checks.h"

namespace self_test {
namespace {

// The run order is part of the contract: later checks use what earlier
// ones left in the workspace. Add a check by writing its function in a file
// of its own and listing it here at its place.
constexpr SelfTestCheck kChecks[] = {
    {"unknown tool guard", check_unknown_tool_guard},
};

}  // namespace

std::span<const SelfTestCheck> all_checks() { return kChecks; }

}  // namespace self_test
