#include "ai/jobs/worker_thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace ai {

namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
// A worker that has finished waits this long for the next body, so that a
// message sent soon after the last one does not wait for a new thread.
constexpr auto kIdleWait = std::chrono::seconds(30);

// The bodies handed to idle workers, and how many wait for one. Never
// destroyed: workers may still wait while the program's statics go.
struct Idle {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> bodies;
    std::size_t waiting = 0;
};

Idle& idle() {
    static auto* pool = new Idle;
    return *pool;
}

void run_body(std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        // Nothing may escape a detached thread; the job has reported what it could.
    }
    body = nullptr;  // what it holds goes before the worker waits
}

void* worker_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    run_body(*body);
    auto& pool = idle();
    for (;;) {
        std::unique_lock lock(pool.mutex);
        ++pool.waiting;
        const bool handed = pool.wake.wait_for(lock, kIdleWait, [&] { return !pool.bodies.empty(); });
        --pool.waiting;
        if (!handed) return nullptr;
        *body = std::move(pool.bodies.front());
        pool.bodies.pop_front();
        lock.unlock();
        run_body(*body);
    }
}

}  // namespace

common::Status launch_worker_thread(std::function<void()> body) {
    {
        auto& pool = idle();
        std::lock_guard lock(pool.mutex);
        if (pool.waiting > pool.bodies.size()) {
            pool.bodies.push_back(std::move(body));
            pool.wake.notify_one();
            return {};
        }
    }
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return common::Error{std::strerror(rc)};
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    auto* heap = new std::function<void()>(std::move(body));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, worker_entry, heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap;
        return common::Error{std::strerror(rc)};
    }
    return {};
}

}  // namespace ai
