#pragma once
// The one shared state of a running process.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "state/ai_job.h"
#include "state/document_cache.h"
#include "state/project_saves.h"

namespace state {

namespace fs = std::filesystem;

/// A value behind its own mutex.
template <class T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};

    /// Runs fn(value) under the lock and returns its result.
    template <class Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex);
        return fn(value);
    }
    template <class Fn>
    auto with(Fn&& fn) const {
        std::lock_guard lock(mutex);
        return fn(value);
    }
    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

/// Guards every read-modify-write of a data-folder document. The window and
/// an agent's MCP server can run on the same data folder at once, so besides
/// the in-process mutex it holds an advisory lock (flock) on a lock file in
/// the data folder. Not re-entrant. Meets BasicLockable.
class FilesLock {
public:
    explicit FilesLock(fs::path lock_file) : m_lock_file(std::move(lock_file)) {}
    ~FilesLock();
    FilesLock(const FilesLock&) = delete;
    FilesLock& operator=(const FilesLock&) = delete;

    void lock();
    void unlock();

private:
    fs::path m_lock_file;
    std::mutex m_mutex;
    int m_fd = -1;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

/// A cached value with the time (Unix seconds) it was taken.
struct TimedJson {
    double at = 0;
    nlohmann::json value;
};

struct AppState {
    AppState(fs::path data_dir, std::optional<fs::path> initial_target);

    /// Creates the data folder and its subfolders "annotations", "snapshots"
    /// and "writing_styles" (failures ignored) and returns the shared state.
    static std::shared_ptr<AppState> create(const fs::path& data_dir, std::optional<fs::path> initial_target);

    const fs::path data_dir;
    FilesLock files_lock;
    /// Documents of the data folder kept parsed while their files stay the same.
    DocumentCache documents;
    std::mutex ai_store_lock;
    Guarded<std::unordered_map<std::string, AiJob>> jobs_by_thread;
    Guarded<std::unordered_map<std::string, SharedFlag>> stop_flags;
    Guarded<std::string> last_job_thread;
    Guarded<std::optional<TimedJson>> agy_models_cache;
    Guarded<std::optional<fs::path>> initial_target;
    Guarded<std::optional<std::string>> current_pdf;
    Guarded<std::optional<fs::path>> workspace_folder;
    Guarded<AiJob> style_job;
    Guarded<SharedFlag> style_stop_flag;
    Guarded<std::optional<TimedJson>> quota_cache;
    /// Project files written through this process, so that an AI job tells
    /// them from its tool's own edits.
    ProjectSaves project_saves;
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace state
