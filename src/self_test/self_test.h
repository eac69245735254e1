#pragma once
// The "--self-test" mode.

namespace self_test {

/// Builds a throw-away workspace, runs every check, prints one "[PASS] "
/// line per check, and returns the exit status.
int run_self_test();

}  // namespace self_test
