// A few parsed SyncTeX indexes kept while their files stay the same.

#include "latex/synctex_index.h"

#include <sys/stat.h>

#include <synctex_parser.h>

#include <charconv>
#include <list>
#include <memory>
#include <mutex>

namespace latex {

namespace {

constexpr std::size_t kKeptScanners = 4;

// The identity of both names the library may read; a rewrite changes it.
struct IndexVersion {
    struct File {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const File&) const = default;
    };
    File gz, plain;
    bool operator==(const IndexVersion&) const = default;
};

IndexVersion::File file_version(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

IndexVersion index_version(const fs::path& pdf) {
    return {file_version(fs::path(pdf).replace_extension("synctex.gz")),
            file_version(fs::path(pdf).replace_extension("synctex"))};
}

struct ScannerFree {
    void operator()(synctex_scanner_p s) const { synctex_scanner_free(s); }
};
using Scanner = std::unique_ptr<synctex_scanner_s, ScannerFree>;

struct Kept {
    std::string pdf;
    IndexVersion version;
    Scanner scanner;
};

// A scanner answers one query at a time, so every query holds the lock.
std::mutex g_mutex;
std::list<Kept> g_kept;  // most recently used first

// The scanner of the index beside `pdf`, opened when its file is new; none
// when it cannot be read.
synctex_scanner_p scanner_for(const fs::path& pdf) {
    const IndexVersion version = index_version(pdf);
    if (!version.gz.exists && !version.plain.exists) return nullptr;
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->pdf != pdf.native()) continue;
        if (it->version == version) {
            g_kept.splice(g_kept.begin(), g_kept, it);
            return g_kept.front().scanner.get();
        }
        g_kept.erase(it);
        break;
    }
    Scanner scanner(synctex_scanner_new_with_output_file(pdf.c_str(), nullptr, 1));
    if (!scanner) return nullptr;
    g_kept.push_front(Kept{pdf.native(), version, std::move(scanner)});
    if (g_kept.size() > kKeptScanners) g_kept.pop_back();
    return g_kept.front().scanner.get();
}

// As the program prints a float: "%f" in the C locale.
std::string fixed6(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

float read_float(std::string_view text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return static_cast<float>(v);
}

}  // namespace

std::optional<std::string> synctex_index_view(const fs::path& pdf, const std::string& input, int line, int column) {
    std::lock_guard lock(g_mutex);
    synctex_scanner_p scanner = scanner_for(pdf);
    if (!scanner) return std::nullopt;
    // The query itself prints a warning on standard output for a name the
    // index lacks, and standard output may be a protocol channel.
    if (synctex_scanner_get_tag(scanner, input.c_str()) == 0) return std::string();
    if (synctex_display_query(scanner, input.c_str(), line, column, -1) <= 0) return std::string();
    std::string out = "SyncTeX result begin\n";
    const std::string output = pdf.filename().native();
    while (synctex_node_p node = synctex_scanner_next_result(scanner)) {
        out += "Output:" + output + "\nPage:" + std::to_string(synctex_node_page(node)) +
               "\nx:" + fixed6(synctex_node_visible_h(node)) + "\ny:" + fixed6(synctex_node_visible_v(node)) +
               "\nh:" + fixed6(synctex_node_box_visible_h(node)) +
               "\nv:" + fixed6(synctex_node_box_visible_v(node) + synctex_node_box_visible_depth(node)) +
               "\nW:" + fixed6(synctex_node_box_visible_width(node)) +
               "\nH:" + fixed6(synctex_node_box_visible_height(node) + synctex_node_box_visible_depth(node)) +
               "\nbefore:\noffset:-1\nmiddle:\nafter:\n";
    }
    return out + "SyncTeX result end\n";
}

std::optional<std::string> synctex_index_edit(const fs::path& pdf, int page, std::string_view x, std::string_view y) {
    std::lock_guard lock(g_mutex);
    synctex_scanner_p scanner = scanner_for(pdf);
    if (!scanner) return std::nullopt;
    if (synctex_edit_query(scanner, page, read_float(x), read_float(y)) <= 0) return std::string();
    std::string out = "SyncTeX result begin\n";
    const std::string output = pdf.filename().native();
    // The program names the first result's file for every result.
    const char* name = nullptr;
    while (synctex_node_p node = synctex_scanner_next_result(scanner)) {
        if (!name) name = synctex_scanner_get_name(scanner, synctex_node_tag(node));
        out += "Output:" + output + "\nInput:" + (name ? name : "") + "\nLine:" +
               std::to_string(synctex_node_line(node)) + "\nColumn:" + std::to_string(synctex_node_column(node)) +
               "\nOffset:0\nContext:\n";
    }
    return out + "SyncTeX result end\n";
}

}  // namespace latex

#if defined(__SANITIZE_ADDRESS__)
// libsynctex keeps its 32 KB read buffer past synctex_scanner_free; one
// per index version opened, nothing of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:synctex_scanner_new_with_output_file\n"; }
#endif
