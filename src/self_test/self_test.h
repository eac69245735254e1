#pragma once
// The "--self-test" mode.

#include <span>

#include "self_test/harness.h"

namespace self_test {

/// Builds a throw-away workspace, runs every check, prints one "[PASS] "
/// line per check, and returns the exit status: 0 when all passed, 1 when
/// the test PDF could not be written, 101 when a check failed (its report
/// on standard error; the workspace is then left in place).
int run_self_test();

/// The same run over the given checks (tests).
int run_checks(std::span<const SelfTestCheck> checks);

}  // namespace self_test
