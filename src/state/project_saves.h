#pragma once
// The project files this process wrote on the user's behalf (the editor's
// saves, restores, accepted proposals, other jobs' edits), newest last. A
// provider tool runs for minutes in the project folder; what changed there
// meanwhile is its work only where no such write explains it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace state {

namespace fs = std::filesystem;

class ProjectSaves {
public:
    /// The mark of "now": later writes have greater marks.
    std::uint64_t mark() const;

    /// Records that `file` (an absolute path) now holds `bytes`.
    void record(const fs::path& file, std::string_view bytes);

    /// The bytes of the last write of `file` after `since`, when there was one.
    std::optional<std::string> written_after(std::uint64_t since, const fs::path& file) const;

private:
    struct Save {
        std::uint64_t mark;
        std::string file;  // the path's bytes
        std::string bytes;
    };
    mutable std::mutex m_mutex;
    std::deque<Save> m_saves;
    std::uint64_t m_next = 1;
    std::size_t m_bytes = 0;
};

}  // namespace state
