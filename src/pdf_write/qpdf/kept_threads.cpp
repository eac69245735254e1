#include "pdf_write/qpdf/kept_threads.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace pdf_write {

namespace {

class KeptThreads {
public:
    std::size_t run(std::vector<std::function<void()>>& tasks) {
        std::size_t started = 0;
        bool queued = false;
        {
            std::lock_guard lock(m_mutex);
            // Each queued task has an idle thread of its own waiting for it.
            // A task that cannot be queued or given a thread is not run,
            // nor is any after it.
            try {
                for (; started < tasks.size() && m_tasks.size() < m_idle; ++started, queued = true)
                    m_tasks.push_back(std::move(tasks[started]));
                for (; started < tasks.size(); ++started)
                    std::thread([this, first = std::move(tasks[started])]() mutable { serve(std::move(first)); })
                        .detach();
            } catch (const std::exception&) {
            }
        }
        // One wake-up for all: waking idle threads one by one under the lock
        // cost a few hundredths of a millisecond each.
        if (queued) m_wake.notify_all();
        return started;
    }

private:
    void serve(std::function<void()> task) {
        for (;;) {
            task();
            task = nullptr;
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_tasks.empty(); });
            --m_idle;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_idle = 0;
};

}  // namespace

std::size_t run_on_kept_threads(std::vector<std::function<void()>> tasks) {
    // Never destroyed: its threads may still wait on it while the program
    // ends.
    static auto* threads = new KeptThreads;
    return threads->run(tasks);
}

}  // namespace pdf_write
