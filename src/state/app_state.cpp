#include "state/app_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace state {

FilesLock::~FilesLock() {
    if (m_fd >= 0) ::close(m_fd);
}

void FilesLock::lock() {
    m_mutex.lock();
    if (m_fd < 0) m_fd = ::open(m_lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a usable lock file (an unwritable data folder) the documents
    // cannot be written either, so the in-process mutex alone is enough.
    if (m_fd >= 0) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

void FilesLock::unlock() {
    if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
    m_mutex.unlock();
}

AppState::AppState(fs::path dir, std::optional<fs::path> target)
    : data_dir(std::move(dir)), files_lock(data_dir / ".vlx_files.lock") {
    initial_target.value = std::move(target);
    style_job.value = new_ai_job("__style_learn__");
}

std::shared_ptr<AppState> AppState::create(const fs::path& data_dir, std::optional<fs::path> initial_target) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    for (const char* sub : {"annotations", "snapshots", "writing_styles"}) fs::create_directories(data_dir / sub, ec);
    return std::make_shared<AppState>(data_dir, std::move(initial_target));
}

}  // namespace state
