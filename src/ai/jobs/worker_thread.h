#pragma once
// The detached threads that AI work runs on.

#include <functional>

#include "common/result.h"

namespace ai {

/// Starts `body` on a detached thread with the workers' 2 MiB stack (one
/// that finished a body and waits for the next, else a new one); nothing it
/// throws escapes. Fails with the system's text.
common::Status launch_worker_thread(std::function<void()> body);

}  // namespace ai
