/*
 * Reads file metadata and bytes, and handles stored JSON records and path arguments. Functions
 * given a ResolvedPath look the file up from its root and relative path through the state module,
 * while those given a plain path call lstat or stat directly.
 */
#include "latex/project_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "state/state.h"

namespace latex::detail {

namespace {

FileMeta meta_of(const struct stat& st) {
    FileMeta m;
    m.size = static_cast<std::uintmax_t>(st.st_size);
    // A time before 1970 is not converted, so mtime keeps its initial value.
    if (st.st_mtim.tv_sec >= 0)
        m.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return m;
}

}  // namespace

// Describes a symbolic link itself, not its target; the cause of a failure is dropped.
std::optional<FileMeta> lstat_meta(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return meta_of(st);
}

common::Result<FileMeta> stat_meta(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return common::Error{state::os_error_text(errno)};
    return meta_of(st);
}

common::Result<FileMeta> stat_meta(const ResolvedPath& file) {
    const auto st = TRY(state::stat_beneath(file.root, file.rel_path));
    return FileMeta{st.size, st.mtime};
}

// False on any stat failure, not only for a missing file.
bool exists(const ResolvedPath& file) { return state::stat_beneath(file.root, file.rel_path).ok(); }

common::Result<std::string> read_bytes(const ResolvedPath& file) {
    return state::read_file_beneath(file.root, file.rel_path);
}

// Returns a copy, so changes must be put back into the store by the caller.
nlohmann::json store_list(const nlohmann::json& store, const std::string& key) {
    const auto it = store.find(key);
    if (it != store.end() && it->is_array()) return *it;
    return nlohmann::json::array();
}

double number_or_zero(const nlohmann::json* value) {
    if (!value || !value->is_number()) return 0;
    const double d = value->get<double>();
    // A NaN would break the strict ordering that sort_newest_first needs.
    return std::isfinite(d) ? d : 0;
}

void sort_newest_first(nlohmann::json& records) {
    // Stable, so records with equal times keep their stored order.
    std::stable_sort(records.begin(), records.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return number_or_zero(state::arg(a, "createdAt")) > number_or_zero(state::arg(b, "createdAt"));
    });
}

std::size_t count_pending(const nlohmann::json& proposals) {
    std::size_t n = 0;
    for (const auto& p : proposals)
        if (state::arg_string(p, "status") == "pending") ++n;
    return n;
}

std::string record_id(std::string_view prefix, double now) {
    // Negative and NaN times become 0, since casting them to unsigned is undefined; 12.9 gives 12.
    const auto secs = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    return std::string(prefix) + std::to_string(secs) + "_" + state::random_hex6();
}

std::optional<fs::path> path_argument(const nlohmann::json& args, bool must_exist) {
    auto p = state::resolve_path_arg(state::arg(args, "path"));
    if (!p || (must_exist && !state::path_exists(*p))) return std::nullopt;
    return p;
}

}  // namespace latex::detail
