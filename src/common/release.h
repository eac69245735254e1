#pragma once
// Freeing a large structure walks memory long out of cache. Where a caller
// waits for an answer, the free can wait until the answer is out: plain
// memory goes on a thread of its own, and what must be freed on the
// thread that made it waits until that thread has answered.

#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace common {

/// Frees `value` on a detached thread; the caller must hold nothing that
/// still refers into it. Only for plain memory: a value whose destructor
/// uses another library's static objects could run after they are gone.
template <class T>
void release_elsewhere(T&& value) {
    try {
        std::thread([held = std::forward<T>(value)] {}).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the value goes here, when this returns.
    }
}

/// Work that may wait until the answer in hand has gone out. Inside an
/// AnswerScope on this thread it runs when the scope closes, on this
/// thread; elsewhere it runs at once.
void after_answer(std::function<void()> work);

/// Where an answer is sent: the work given to `after_answer` on this
/// thread meanwhile runs when the scope closes, after the answer.
class AnswerScope {
public:
    AnswerScope();
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

private:
    std::vector<std::function<void()>> m_work;
    std::vector<std::function<void()>>* m_outer;
};

}  // namespace common
