#pragma once
// The chat store's writes after the answer: the newest content of each file
// kept in memory, where every read of this process finds it, until one
// writer thread has put it on disk. The writes of all projects go in the
// order they were made; the queue is emptied before a normal exit.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ai::detail {

namespace fs = std::filesystem;

/// Where a store file lies: `{store}/index.json` or `{store}/threads/{name}`.
struct StoreFile {
    fs::path store;
    bool in_threads = false;
    std::string name;

    std::string key() const;
};

/// The content of a file that is not yet on disk: a document, or null for a
/// removal. None when nothing waits for it.
std::optional<std::shared_ptr<const nlohmann::json>> pending_store_file(const StoreFile& file);

/// The document last read or written at the file's identity (device,
/// inode, size, change and modification times), when that is `st`'s.
std::shared_ptr<const nlohmann::json> known_store_file(const StoreFile& file, const struct stat& st);
void remember_store_file(const StoreFile& file, const struct stat& st, std::shared_ptr<const nlohmann::json> doc);

/// Puts the write (null: the removal) in the queue, holding `lock_key`'s
/// project lock until it is done (empty: none). Unless `after_answer`,
/// waits for it and answers whether it reached the disk; otherwise true.
bool write_store_file(StoreFile file, std::shared_ptr<const nlohmann::json> content, const std::string& lock_key,
                      bool after_answer);

/// Waits until every write made so far is done.
void drain_store_writes();

/// Tests: while held, the writer starts nothing new.
void hold_store_writes(bool held);

/// The project lock of a ".vorlith" folder (opened, not yet locked), shared
/// by this process's guards and its pending writes: taken once with flock,
/// let go with the last reference. Answers its key.
std::string take_project_lock(int vorlith_fd);
void release_project_lock(const std::string& key);

}  // namespace ai::detail
