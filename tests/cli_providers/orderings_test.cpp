// The fixed orders of provider lists and the model-cache file filter.

#include <gtest/gtest.h>

#include "cli_providers/cli_providers.h"
#include "cli_providers/tool_tree.h"

namespace {

using cli_providers::FileTime;
using cli_providers::TimedPath;
using nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Reduces the entries to their paths, so that a failed comparison prints readable names in their
// order.
std::vector<std::string> names_of(const std::vector<TimedPath>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.path.string());
    return names;
}

// "b" and "b2" share 100 s and 9 ns and must keep their input order, while "a" with 5 ns comes
// after them. Seconds are signed, so -5 sorts after the zero time.
TEST(sort_by_mtime_desc, orders_newest_first_by_seconds_then_nanoseconds_and_keeps_ties) {
    std::vector<TimedPath> files = {
        {{100, 5}, "a"}, {{100, 9}, "b"}, {{0, 0}, "unreadable"}, {{-5, 0}, "before-1970"}, {{200, 0}, "c"},
        {{100, 9}, "b2"},
    };
    cli_providers::sort_by_mtime_desc(files);
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"c", "b", "b2", "a", "unreadable", "before-1970"}));
}

// The first number is the priority and the second the place in the file. "none" and "none2" tie at
// 999, so places 1 and 4 decide, and a negative priority comes before 5.
TEST(sort_models_by_priority, puts_lower_priorities_first_then_file_order) {
    std::vector<cli_providers::RankedModel> models = {
        {5, 0, {"five", "five"}}, {999, 1, {"none", "none"}}, {-1, 2, {"minus", "minus"}}, {999, 4, {"none2", "none2"}},
    };
    cli_providers::sort_models_by_priority(models);
    std::vector<std::string> ids;
    for (const auto& m : models) ids.push_back(m.entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"minus", "five", "none", "none2"}));
}

// 1700000000.5 must come before 1700000000, so times may not be cut to whole seconds. A time
// written as text counts as no time, even though its digits are larger, and such buckets keep
// their input order.
TEST(sort_by_last_used_at_desc, reads_integers_and_floats_and_keeps_buckets_without_a_time_last) {
    std::vector<json> buckets = {
        json{{"k", "none1"}},
        json{{"k", "int"}, {"lastUsedAt", 1700000000}},
        json{{"k", "text"}, {"lastUsedAt", "1800000000"}},
        json{{"k", "half"}, {"lastUsedAt", 1700000000.5}},
        json(7),
        json{{"k", "none2"}},
    };
    cli_providers::sort_by_last_used_at_desc(buckets);
    std::vector<json> order;
    // Indexing a number by key would throw, so the bucket that is not an object is compared whole.
    for (const auto& b : buckets) order.push_back(b.is_object() ? b["k"] : b);
    EXPECT_EQ(order, (std::vector<json>{"half", "int", "none1", "text", 7, "none2"}));
}

// The name match is case-sensitive and needs both the prefix and the .json ending. A name that is
// not valid UTF-8 is left out as well.
TEST(models_cache_files, takes_regular_models_cache_json_files_links_followed) {
    TempDir dir;
    for (const char* name : {"models_cache.json", "models_cache_2.json", "Models_cache.json", "models_cache.JSON",
                             "models_cache", "other.json"})
        test_support::write_file(dir / name, "{}");
    test_support::write_file(dir / "target.txt", "{}");
    // The link's own name has to match and its target has to be a regular file. So this one is
    // taken although target.txt would not be, while the dangling link and the directory are
    // dropped.
    fs::create_symlink(dir / "target.txt", dir / "models_cache_link.json");
    fs::create_symlink(dir / "missing", dir / "models_cache_dangling.json");
    fs::create_directories(dir / "models_cache_dir.json");
    test_support::write_file(dir / "models_cache_\xff.json", "{}");

    auto files = cli_providers::models_cache_files(dir.path());
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"models_cache.json", "models_cache_2.json", "models_cache_link.json"}));
    EXPECT_TRUE(cli_providers::models_cache_files(dir / "missing").empty());
}

}  // namespace
