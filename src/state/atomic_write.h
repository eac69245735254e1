#pragma once
// Whole-file writes: a temporary sibling written, flushed and renamed over
// the target, so that a reader sees the old file or the new one, never half.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"

namespace state {

namespace fs = std::filesystem;

/// Writes every byte to an open descriptor, retrying short writes and
/// interrupts; the error is the system's text. Does not close it.
common::Status write_fd_all(int fd, std::string_view bytes);

/// The hidden name every whole-file write of `name` goes through:
/// ".{name}.kestrova-tmp-{6 hex}". One pattern for every temporary the
/// program leaves beside a file, so that walks, lists and archives can leave
/// them out and a later write can clear away what a killed one left.
std::string temporary_name(std::string_view name, std::string_view suffix);

/// True for a file name of that pattern.
bool is_write_temporary(std::string_view name);

/// How old a temporary must be before a write of its target removes it: a
/// write that is still going on touches its file far more often.
inline constexpr int kStaleTemporarySeconds = 60;

/// Removes the temporaries of the target's name in its folder that are
/// older than kStaleTemporarySeconds (left by a write that was killed).
void remove_stale_temporaries(const fs::path& target);

/// What a rewrite does with the permission bits of the file it replaces.
enum class FileMode {
    /// The new file gets the default mode (0666 less the umask).
    Default,
    /// The new file takes the replaced file's permission bits, so that a
    /// user's own file (say one kept private with 0600) stays as they set it.
    KeepExisting,
    /// A program: 0755, whatever the umask or the replaced file had.
    Executable,
};

/// Writes bytes whole the same way, through a temporary of `temporary_name`
/// created anew (never an existing file or link at that name). A temporary
/// sibling that could not be written whole is removed.
common::Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode = FileMode::Default);

/// What a whole-file write does beyond the plain case.
struct WriteOptions {
    FileMode mode = FileMode::Default;
    /// False: the temporary is not flushed to disk before the rename, for a
    /// file that only spares work (a cache): after a crash it may be empty
    /// or the old one, never part of another.
    bool flush = true;
};

/// The step of a whole-file write that failed.
enum class WriteStep {
    /// Making the folder or writing the temporary sibling: the target is untouched.
    Temporary,
    /// The rename failed and so did writing the target directly. When the
    /// target was opened it may be cut short: the temporary sibling, then
    /// the one whole copy, is kept and named; otherwise it is removed.
    Replace,
};

/// Why a whole-file write failed, for callers that answer more than the message.
struct WriteFailure {
    WriteStep step = WriteStep::Temporary;
    std::string message;                // the system's text of the failed step
    std::string rename_error;           // Replace: the system's text of the failed rename
    std::optional<fs::path> kept_copy;  // Replace: the temporary sibling left in place, if any
};

/// `write_file_atomic` with a typed failure that names the kept copy.
common::Result<void, WriteFailure> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                     const WriteOptions& options);

/// A whole-file write whose opening bytes are known before the rest: the
/// head goes into the temporary sibling, and on its way to disk, on a
/// thread of its own while the caller works out the tail. `finish` writes
/// the tail and replaces the target as `write_file_atomic` does, with the
/// same failures; a write left unfinished removes its temporary. `head`
/// must outlive the object.
class StagedWrite {
public:
    StagedWrite(fs::path path, std::string_view head, const WriteOptions& options = {});
    ~StagedWrite();
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    common::Result<void, WriteFailure> finish(std::string_view tail);

private:
    void stage(const WriteOptions& options);
    void join();

    fs::path m_path;
    std::string_view m_head;
    std::thread m_thread;
    int m_dir = -1;
    int m_fd = -1;  // the temporary, until it is finished
    std::string m_tmp;
    FileMode m_mode = FileMode::Default;
    std::optional<WriteFailure> m_failure;
};

namespace detail {
/// The step of `write_file_atomic` after the rename of `tmp` over `path`
/// failed: the target written directly. Apart only for tests.
common::Result<void, WriteFailure> replace_after_failed_rename(const fs::path& tmp, const fs::path& path,
                                                               std::string_view bytes, std::string rename_error);

/// Gives the random part of each temporary name tried.
using SuffixSource = std::function<std::string()>;

/// The whole-file write into the open folder `dir` (named `folder` in
/// messages): stale temporaries of `name` removed, the temporary created
/// with O_EXCL (a new suffix when the name is taken), written, flushed and
/// renamed over `name` through the same descriptor.
common::Result<void, WriteFailure> write_in_folder(int dir, const fs::path& folder, std::string_view name,
                                                   std::string_view bytes, const WriteOptions& options,
                                                   const SuffixSource& next_suffix);

/// `write_file_atomic` with the temporary names' random parts from `next_suffix` (tests).
common::Result<void, WriteFailure> write_file_atomic_with(const fs::path& path, std::string_view bytes,
                                                          const WriteOptions& options, const SuffixSource& next_suffix);

/// `remove_stale_temporaries` in an open folder.
void remove_stale_temporaries_in(int dir, std::string_view name);
}  // namespace detail

}  // namespace state
