#pragma once
// The process-wide status record and cancel flag, shared by the tools and
// the worker of this module only.

#include <functional>

#include "agy_install/agy_install.h"

namespace agy_install::progress {

/// Applies a change to the status under its mutex, creating an empty
/// status first when none exists yet. Never held during network, file or
/// child-process work.
void update(const std::function<void(AgyInstallStatus&)>& change);

/// True once "cancel_agy_install" asked and no start has cleared it since.
bool cancel_requested();

}  // namespace agy_install::progress
