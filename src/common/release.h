#pragma once
// Freeing a large structure walks memory long out of cache. Where a caller
// waits for an answer, a thread of its own drops the last references (the
// lambda's captures go with it), so the answer does not wait for the free.

#include <system_error>
#include <thread>
#include <utility>

namespace common {

/// Frees `value` on a detached thread; the caller must hold nothing that
/// still refers into it.
template <class T>
void release_elsewhere(T&& value) {
    try {
        std::thread([held = std::forward<T>(value)] {}).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the value goes here, when this returns.
    }
}

}  // namespace common
