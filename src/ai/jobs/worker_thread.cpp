#include "ai/jobs/worker_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace ai {

namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

void* worker_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (...) {
        // Nothing may escape a detached thread; the job has reported what it could.
    }
    return nullptr;
}

}  // namespace

common::Status launch_worker_thread(std::function<void()> body) {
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
