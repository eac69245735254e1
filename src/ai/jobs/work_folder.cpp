// The work folder of one provider run: ".vlx_ai_tmp/{run}" in the project.
// Everything goes through descriptors opened without following links: an
// imported project may hold a ".vlx_ai_tmp" that is a link to a folder
// elsewhere, and neither writing the run's files nor removing them may
// reach through it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ai/engines/cli/cli_engines.h"
#include "state/beneath.h"
#include "state/ids.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

namespace {

// Deeper trees than a tool would make are left, not followed down.
constexpr int kMaxRemoveDepth = 64;

int open_folder_at(int dir, const char* name) {
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_plain_folder_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes the entry `name` of the folder `dir` and, when it is a folder
// (never a link to one), everything below it.
void remove_tree_at(int dir, const char* name, int depth) {
    if (!is_plain_folder_at(dir, name)) {
        ::unlinkat(dir, name, 0);
        return;
    }
    if (depth < kMaxRemoveDepth) {
        const int fd = open_folder_at(dir, name);
        if (fd >= 0) {
            if (DIR* listing = ::fdopendir(fd)) {
                while (const dirent* entry = ::readdir(listing)) {
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                    remove_tree_at(::dirfd(listing), entry->d_name, depth + 1);
                }
                ::closedir(listing);
            } else {
                ::close(fd);
            }
        }
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

common::Error refused(const fs::path& folder) {
    return common::Error{"The AI work folder " + state::path_text(folder) +
                         " is a symbolic link or not a folder; remove it and try again.",
                         RunWorkFolder::kRefused};
}

common::Error not_made(const fs::path& folder, int error) {
    return common::Error{"Could not create the AI work folder " + state::path_text(folder) + ": " +
                         state::os_error_text(error)};
}

}  // namespace

RunWorkFolder::RunWorkFolder(fs::path project_root, std::string name)
    : m_root(std::move(project_root)), m_name(std::move(name)) {}

RunWorkFolder::~RunWorkFolder() {
    if (!m_made) return;
    const state::UniqueFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return;
    const std::string shared(kWorkFolderName);
    {
        const state::UniqueFd work(open_folder_at(root.get(), shared.c_str()));
        if (work.get() < 0) return;
        remove_tree_at(work.get(), m_name.c_str(), 0);
    }
    // Succeeds only once no other run keeps its folder there.
    ::unlinkat(root.get(), shared.c_str(), AT_REMOVEDIR);
}

common::Status RunWorkFolder::ensure() {
    if (m_made) return {};
    const std::string shared(kWorkFolderName);
    const state::UniqueFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return not_made(m_root / shared, errno);
    if (::mkdirat(root.get(), shared.c_str(), 0777) != 0 && errno != EEXIST) return not_made(m_root / shared, errno);
    if (!is_plain_folder_at(root.get(), shared.c_str())) return refused(m_root / shared);
    const state::UniqueFd work(open_folder_at(root.get(), shared.c_str()));
    if (work.get() < 0) return refused(m_root / shared);
    if (::mkdirat(work.get(), m_name.c_str(), 0777) != 0 && errno != EEXIST) return not_made(path(), errno);
    if (!is_plain_folder_at(work.get(), m_name.c_str())) return refused(path());
    m_made = true;
    return {};
}

fs::path RunWorkFolder::path() const { return m_root / std::string(kWorkFolderName) / m_name; }

std::string RunWorkFolder::shown() const { return std::string(kWorkFolderName) + "/" + m_name; }

std::string new_run_folder_name(std::string_view thread_id) { return thread_key(thread_id) + "-" + state::random_hex6(); }

}  // namespace ai
