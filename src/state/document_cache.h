#pragma once
// JSON documents of the data folder kept parsed between calls. The window
// and an agent's MCP server share the folder, so a kept document is used
// only while its file is still the same one: the same device and inode (a
// write by rename makes a new one), size, and modification and change
// times to the nanosecond (a write in place moves them). File times move in
// clock ticks, and a freed inode number comes back soon, so two writes of
// one size within a tick can leave equal stamps: a stamp taken less than
// `kSettleSeconds` after the file last changed is not trusted, and the file
// is read again until it has settled.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace state {

namespace fs = std::filesystem;

/// What tells one state of a file from another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& other) const;
};

class DocumentCache {
public:
    /// How long after its last change a file's stamp is trusted; wide
    /// enough for file systems that keep times to the second or two.
    static constexpr long kSettleSeconds = 2;

    /// The document as `read_json_file` reads it now (null when it is
    /// absent, unreadable or not valid JSON), parsed again only when the
    /// file changed since the last read.
    std::shared_ptr<const nlohmann::json> read(const fs::path& path);

    /// Something worked out from the file's text, kept under `name` with the
    /// file's state as a document is, for a caller that needs no document:
    /// `make` runs when the file changed or nothing of that name is kept for
    /// its state, and gets the text, or null when the file is absent or
    /// unreadable (that result is not kept).
    template <class T>
    std::shared_ptr<const T> from_text(const fs::path& path, const std::string& name,
                                       const std::function<T(const std::string* text)>& make) {
        return std::static_pointer_cast<const T>(from_text_any(
            path, name, [&](const std::string* text) -> std::shared_ptr<const void> { return std::make_shared<const T>(make(text)); }));
    }

    /// Drops what is kept for `path` (after the process wrote it).
    void forget(const fs::path& path);

private:
    struct Entry {
        FileStamp stamp;
        bool settled = false;  // the stamp was taken well after the file's last change
        std::shared_ptr<const nlohmann::json> document;
        std::map<std::string, std::shared_ptr<const void>> derived;  // made from the text
    };

    // The file's state now; nothing, and nothing kept for it, when it is gone.
    std::optional<FileStamp> stamp_now(const fs::path& path);
    // What is kept for the file in the state `now`, when that is trusted.
    // Call with m_mutex held.
    const Entry* trusted(const fs::path& path, const FileStamp& now) const;

    // Keeps what was read from the file in its state `stamp`: beside what
    // is kept for the same settled state, or in place of it.
    void keep(const fs::path& path, const FileStamp& stamp, bool settled, std::shared_ptr<const nlohmann::json> document,
              const std::string& name, std::shared_ptr<const void> derived);

    std::shared_ptr<const void> from_text_any(const fs::path& path, const std::string& name,
                                              const std::function<std::shared_ptr<const void>(const std::string*)>& make);

    std::mutex m_mutex;
    std::map<fs::path, Entry> m_entries;
};

}  // namespace state
