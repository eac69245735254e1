#pragma once
// Threads kept from one marks write to the next: starting a thread costs
// a fifth of a millisecond in a large process, more than the share of the
// pages it would read.

#include <cstddef>
#include <functional>
#include <vector>

namespace pdf_write {

/// Runs each of `tasks` at once on a kept thread: an idle one, or one
/// started for it. Never queued behind other tasks, so that tasks that
/// wait for each other all run. Returns how many of them, from the first,
/// were started; the rest could not be (no thread could be started). The
/// caller waits for its tasks to end before what they use goes: the threads
/// are never joined, and idle ones are simply left at exit.
std::size_t run_on_kept_threads(std::vector<std::function<void()>> tasks);

}  // namespace pdf_write
