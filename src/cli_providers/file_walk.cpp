/*
 * Answers questions about single paths and walks folder trees with a stack of open folders instead
 * of recursion. Each turn of the walk reads one entry from the top folder, hands it to the caller
 * and, if it is a folder within the depth limit, pushes it to be read next. System call failures
 * become false, no value or a skipped entry.
 */
#include "cli_providers/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace cli_providers::detail {

FileTime file_time(const struct stat& st) {
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::optional<FileTime> entry_time(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return file_time(st);
}

// Folders can carry the execute permission too, so the regular-file test is needed beside it.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The handle stays open until its folder is popped, so at most max_depth folders are open at once.
struct OpenFolder {
    DIR* dir;
    fs::path path;
    int depth;  // level of the folder's entries
};

DIR* open_folder(const fs::path& path, bool follow_link) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    // Only a successful fdopendir takes over the descriptor; after a failure it is still ours to
    // close.
    if (!dir) ::close(fd);
    return dir;
}

}  // namespace

void walk_below(const fs::path& root, int max_depth,
                const std::function<void(const fs::path&, const struct stat&)>& visit) {
    if (max_depth < 1) return;
    std::vector<OpenFolder> stack;
    if (DIR* dir = open_folder(root, true)) stack.push_back({dir, root, 1});
    while (!stack.empty()) {
        // Valid only until the push below, which may move the stack's elements.
        OpenFolder& top = stack.back();
        const dirent* entry = ::readdir(top.dir);
        if (!entry) {
            ::closedir(top.dir);
            stack.pop_back();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(top.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const fs::path path = top.path / entry->d_name;
        const int depth = top.depth;
        visit(path, st);
        if (S_ISDIR(st.st_mode) && depth < max_depth) {
            if (DIR* sub = open_folder(path, false)) stack.push_back({sub, path, depth + 1});
        }
    }
}

}  // namespace cli_providers::detail
