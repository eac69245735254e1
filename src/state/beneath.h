#pragma once
// Files below a folder, reached through a descriptor of that folder. A
// project-relative path is checked by name first (`latex::resolve_rel_path`
// and the like), but a folder on the way may be swapped for a symbolic link
// to somewhere else between that check and the open. Opening relative to
// the folder's descriptor, with the kernel keeping every step beneath it,
// closes that gap: every read and write of a project-relative path goes
// through here.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/json_io.h"

namespace state {

namespace fs = std::filesystem;

/// An open descriptor, closed when the object dies.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    int release();

private:
    int m_fd = -1;
};

/// The error of a step that would leave the folder (its code is EXDEV or ELOOP).
inline constexpr std::string_view kPathEscapes = "Path escapes project directory.";

/// Opens `rel`, plain names joined by "/" ("" is the folder itself), below
/// `root` with the open(2) flags and mode given (O_CLOEXEC is added). The
/// kernel resolves it beneath the folder's descriptor with openat2 and
/// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS (symbolic links that stay inside
/// are followed); where it lacks openat2, one component at a time with
/// O_NOFOLLOW, following no link at all. A step out of the folder fails
/// with `kPathEscapes`; other failures carry the system's text and errno.
common::Result<UniqueFd> open_beneath(const fs::path& root, std::string_view rel, int flags, mode_t mode = 0);

/// What `rel` names below `root` (links that stay inside followed).
struct BeneathStat {
    std::uintmax_t size = 0;
    double mtime = 0;  // seconds since 1970 with fraction; 0 before 1970
    bool regular = false;
    bool directory = false;
};
common::Result<BeneathStat> stat_beneath(const fs::path& root, std::string_view rel);

/// The bytes of the regular file `rel` names below `root`; with `limit`,
/// the reading stops once more than `limit` bytes are in, so that an
/// oversized file is noticed without reading it whole.
common::Result<std::string> read_file_beneath(const fs::path& root, std::string_view rel,
                                              std::optional<std::uint64_t> limit = std::nullopt);

/// `write_file_atomic` of `rel` below `root`: missing folders on the way
/// are made beneath it, and the temporary sibling is created, written and
/// renamed through the descriptor of the file's folder.
common::Status write_file_atomic_beneath(const fs::path& root, std::string_view rel, std::string_view bytes,
                                         FileMode mode = FileMode::Default);

/// Removes the file (or link) `rel` names below `root`; never a folder.
common::Status remove_file_beneath(const fs::path& root, std::string_view rel);

/// Makes the folder `rel` below `root` together with missing ones on the
/// way. With `must_be_new` the last one must not exist yet (EEXIST). A
/// name on the way that is not a plain folder fails (a link with
/// `kPathEscapes`).
common::Status make_folder_beneath(const fs::path& root, std::string_view rel, bool must_be_new = false);

namespace detail {
/// Makes later opens walk component by component, as on a kernel without
/// openat2 (tests of that road); true gives openat2 back.
void use_openat2(bool enabled);
}  // namespace detail

}  // namespace state
