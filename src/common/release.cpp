#include "common/release.h"

#include <vector>

namespace common {

namespace {
thread_local std::vector<std::function<void()>>* t_pending = nullptr;
}  // namespace

void after_answer(std::function<void()> work) {
    if (!work) return;
    if (t_pending) {
        try {
            t_pending->push_back(std::move(work));
            return;
        } catch (const std::bad_alloc&) {
            // No room to queue it: it runs now instead.
        }
    }
    work();
}

AnswerScope::AnswerScope() : m_outer(t_pending) { t_pending = &m_work; }

AnswerScope::~AnswerScope() {
    t_pending = m_outer;
    // Work queued by work that runs here goes to the outer scope, or runs at once.
    for (auto& work : m_work) {
        try {
            work();
        } catch (...) {
            // Freeing and closing are all that waits here; none of it may end the program.
        }
    }
}

}  // namespace common
