// The fixed orders of provider lists: which file is newest, which model
// comes first, which usage bucket was used last. Every sort is stable.

#include <algorithm>

#include "cli_providers/cli_providers.h"
#include "state/state.h"

namespace cli_providers {

// Orders lists of files, models and usage buckets, and finds the model cache files that lie
// directly in a folder. Entries that tie on every compared key stay as they arrived, so the
// caller's input order is the last tie-break. The folder scan returns its files unsorted, and no
// function here keeps state between calls.
void sort_by_mtime_desc(std::vector<TimedPath>& files) {
    std::stable_sort(files.begin(), files.end(), [](const TimedPath& a, const TimedPath& b) {
        // Nanoseconds decide only within one second: 10 s + 5 ns comes before 10 s + 2 ns, and
        // both before 9 s + 900 ns.
        if (a.mtime.seconds != b.mtime.seconds) return a.mtime.seconds > b.mtime.seconds;
        return a.mtime.nanoseconds > b.mtime.nanoseconds;
    });
}

void to_json(nlohmann::json& j, const ModelOption& option) { j = {{"id", option.id}, {"label", option.label}}; }

void sort_models_by_priority(std::vector<RankedModel>& models) {
    std::stable_sort(models.begin(), models.end(), [](const RankedModel& a, const RankedModel& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.position < b.position;
    });
}

namespace {

// A bucket without a numeric time counts as 0 and so sorts after those with a positive one.
double last_used_at(const nlohmann::json& bucket) {
    if (!bucket.is_object()) return 0;
    const auto it = bucket.find("lastUsedAt");
    if (it == bucket.end() || !it->is_number()) return 0;
    return it->get<double>();
}

}  // namespace

void sort_by_last_used_at_desc(std::vector<nlohmann::json>& buckets) {
    std::stable_sort(buckets.begin(), buckets.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return last_used_at(a) > last_used_at(b);
    });
}

std::vector<fs::path> models_cache_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = folder / it->path().filename();
        std::error_code status_ec;
        // The status call follows links, so a link to a regular file counts and a broken one is
        // skipped.
        if (!fs::is_regular_file(fs::status(path, status_ec))) continue;
        const std::string name = path.filename().native();
        if (!state::is_valid_utf8(name)) continue;
        const std::string_view prefix = "models_cache", suffix = ".json";
        // The shortest name that passes is models_cache.json, 12 + 5 = 17 bytes.
        if (name.size() < prefix.size() + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        files.push_back(path);
    }
    return files;
}

}  // namespace cli_providers
