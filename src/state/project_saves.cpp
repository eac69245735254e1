/*
 * Keeps a bounded, mutex-guarded log of file writes, each with a rising mark. A caller takes a
 * mark before a long step and later asks for the newest bytes written to a path since then. Paths
 * are normalized both when stored and when looked up, so `a/./b` finds `a/b`.
 */
#include "state/project_saves.h"

namespace state {

namespace {

// Enough for the saves of any run a user makes; the oldest go first.
constexpr std::size_t kMaxSaves = 256;
constexpr std::size_t kMaxBytes = 64u << 20;

}  // namespace

std::uint64_t ProjectSaves::mark() const {
    std::lock_guard lock(m_mutex);
    return m_next - 1;
}

void ProjectSaves::record(const fs::path& file, std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    m_saves.push_back({m_next++, file.lexically_normal().native(), std::string(bytes)});
    m_bytes += bytes.size();
    // The newest save stays even when it alone exceeds the byte limit.
    while (m_saves.size() > 1 && (m_saves.size() > kMaxSaves || m_bytes > kMaxBytes)) {
        m_bytes -= m_saves.front().bytes.size();
        m_saves.pop_front();
    }
}

std::optional<std::string> ProjectSaves::written_after(std::uint64_t since, const fs::path& file) const {
    const auto key = file.lexically_normal().native();
    std::lock_guard lock(m_mutex);
    for (auto it = m_saves.rbegin(); it != m_saves.rend() && it->mark > since; ++it)
        if (it->file == key) return it->bytes;
    return std::nullopt;
}

}  // namespace state
