#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Writes the bytes over the file's own inode and gives it back its old
// modification time, as an editor or a careless writer might.
void overwrite_in_place_keeping_mtime(const fs::path& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// Every change another process can make to a document is seen at the next
// read, even one that keeps the size and happens within one clock tick.
TEST(DocumentCache, sees_every_change_of_the_file) {
    TempDir tmp;
    const auto path = tmp / "doc.json";
    struct Case {
        const char* name;
        std::function<void()> change;
        json expect;  // null: no document
    };
    const std::vector<Case> cases = {
        {"replaced by rename, same size", [&] { ASSERT_TRUE(state::write_json_atomic(path, json{{"a", 2}}).ok()); },
         json{{"a", 2}}},
        {"replaced again, same size", [&] { ASSERT_TRUE(state::write_json_atomic(path, json{{"a", 3}}).ok()); },
         json{{"a", 3}}},
        {"rewritten in place, old mtime", [&] { overwrite_in_place_keeping_mtime(path, "{\n  \"a\": 4\n}"); },
         json{{"a", 4}}},
        {"broken", [&] { test_support::write_file(path, "{\"a\": "); }, nullptr},
        {"mended", [&] { test_support::write_file(path, "{\"a\": 5}"); }, json{{"a", 5}}},
        {"removed", [&] { fs::remove(path); }, nullptr},
        {"back", [&] { ASSERT_TRUE(state::write_json_atomic(path, json{{"a", 6}}).ok()); }, json{{"a", 6}}},
    };
    state::DocumentCache cache;
    ASSERT_TRUE(state::write_json_atomic(path, json{{"a", 1}}).ok());
    ASSERT_EQ(*cache.read(path), json({{"a", 1}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto doc = cache.read(path);
        if (c.expect.is_null()) {
            EXPECT_EQ(doc, nullptr);
        } else {
            ASSERT_NE(doc, nullptr);
            EXPECT_EQ(*doc, c.expect);
        }
    }
}

// {"n": 1} in a file that has settled, so that its stamp is trusted.
fs::path settled_document(const TempDir& tmp) {
    const auto path = tmp / "doc.json";
    EXPECT_TRUE(state::write_json_atomic(path, json{{"n", 1}}).ok());
    std::this_thread::sleep_for(std::chrono::seconds(state::DocumentCache::kSettleSeconds + 1));
    return path;
}

// Once the file has settled, reads share one parsed document, until a
// same-sized replacement comes.
TEST(DocumentCache, keeps_a_settled_document_until_the_file_changes) {
    TempDir tmp;
    const auto path = settled_document(tmp);
    state::DocumentCache cache;
    const auto first = cache.read(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.read(path), first);

    ASSERT_TRUE(state::write_json_atomic(path, json{{"n", 2}}).ok());
    const auto third = cache.read(path);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(*third, json({{"n", 2}}));
    // The reader of the old state still holds it whole.
    EXPECT_EQ(*first, json({{"n", 1}}));
}

// A value worked out from the text alone is kept with the file's state as
// a document is; the document, asked for later, is still parsed and
// shared, and the file's absence gives no text.
TEST(DocumentCache, keeps_values_made_from_the_text_and_parses_the_document_when_asked) {
    TempDir tmp;
    const auto path = settled_document(tmp);
    state::DocumentCache cache;
    int made = 0;
    const auto size = [&] {
        return *cache.from_text<std::size_t>(path, "size", [&](const std::string* text) {
            ++made;
            return text ? text->size() : std::size_t{0};
        });
    };
    const auto bytes = test_support::read_file(path).size();
    EXPECT_EQ(size(), bytes);
    EXPECT_EQ(size(), bytes);
    EXPECT_EQ(made, 1);
    const auto doc = cache.read(path);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(*doc, json({{"n", 1}}));
    EXPECT_EQ(cache.read(path), doc);
    EXPECT_EQ(size(), bytes);
    EXPECT_EQ(made, 1);

    ASSERT_TRUE(state::write_json_atomic(path, json{{"n", 22}}).ok());
    EXPECT_EQ(size(), bytes + 1);
    EXPECT_EQ(made, 2);
    fs::remove(path);
    EXPECT_EQ(size(), 0u);
    EXPECT_EQ(cache.read(path), nullptr);
}

}  // namespace
