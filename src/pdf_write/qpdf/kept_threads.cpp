#include "pdf_write/qpdf/kept_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace pdf_write {

namespace {

class KeptThreads {
public:
    bool run(std::function<void()> task) {
        std::unique_lock lock(m_mutex);
        // Each queued task has an idle thread of its own waiting for it.
        if (m_tasks.size() < m_idle) {
            m_tasks.push_back(std::move(task));
            m_wake.notify_one();
            return true;
        }
        try {
            std::thread([this, first = std::move(task)]() mutable { serve(std::move(first)); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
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

bool run_on_kept_thread(std::function<void()> task) {
    // Never destroyed: its threads may still wait on it while the program
    // ends.
    static auto* threads = new KeptThreads;
    return threads->run(std::move(task));
}

}  // namespace pdf_write
