/*
 * Discovers PDFs, opens them with their annotations and preferences, and serves their bytes in
 * chunks. Discovery joins the saved recent files with shallow walks of the search roots and
 * returns one list, newest first. The open calls resolve an argument to a file, or fall back on
 * the last or newest PDF, and then share one step that fills the payload and sets current_pdf. A
 * client reads the content separately, moving its offset forward until a chunk says it is done.
 * The saved state is read under files_lock, which is released before the disk is searched.
 */
#include "files/pdfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "annotations/annotations.h"
#include "common/json_writer.h"
#include "files/walk.h"
#include "state/state.h"

namespace files {

using json = nlohmann::json;

namespace {

// Later roots are not walked at all, so the order in which roots are pushed decides which ones
// count.
constexpr std::size_t kMaxSearchRoots = 6;
constexpr int kRootWalkDepth = 2;
// The cap stops the walks, not the recent files: 130 valid recent PDFs are all listed, and then no
// root is walked.
constexpr std::size_t kDiscoveryCap = 120;
constexpr std::int64_t kDefaultChunk = 786'432;
// Counted in raw bytes, before encoding: a chunk of this size becomes 1,398,104 base64 characters.
constexpr std::int64_t kMaxChunk = 1'048'576;

/// The last component when it is a normal, valid UTF-8 name, else `fallback`.
std::string display_name(const fs::path& path, const char* fallback) {
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !state::is_valid_utf8(name)) return fallback;
    return name;
}

PdfListEntry list_entry(const fs::path& canonical, const FileMeta& meta, const std::string& label) {
    return PdfListEntry{state::path_text(canonical), display_name(canonical, ""), meta.size, meta.mtime, label};
}

/// Walks one search root, appending PDFs until the cap; false once it is reached.
bool walk_search_root(const fs::path& root, std::unordered_set<std::string>& seen, std::vector<PdfListEntry>& entries) {
    if (entries.size() >= kDiscoveryCap) return false;
    return walk_tree(root, {.max_depth = kRootWalkDepth}, [&](const WalkEntry& e) {
        if (e.type != fs::file_type::regular || state::lowercase_extension(e.path) != ".pdf")
            return WalkStep::Continue;
        const auto canonical = state::canonical_or_absolute(e.path);
        if (!seen.insert(path_key(canonical)).second) return WalkStep::Continue;
        const auto meta = read_file_meta(canonical);
        if (!meta) return WalkStep::Continue;
        auto rel = state::rel_path_within_root(root, canonical);
        entries.push_back(list_entry(canonical, *meta, rel.ok() ? rel.value() : display_name(canonical, "")));
        return entries.size() >= kDiscoveryCap ? WalkStep::Stop : WalkStep::Continue;
    });
}

common::Error pdf_not_found(state::AppState& app, const std::string& shown) {
    const auto message = "PDF file not found: " + shown;
    // Carries a fresh list of PDFs with the error, so the page can offer a choice. This searches
    // the disk and takes files_lock through discover_pdfs.
    return common::error_with_data(message, json{{"error", message}, {"pdfs", discover_pdfs(app, std::nullopt)}});
}

/// The display text of a refused path argument: NUL bytes shown as "?",
/// and an overlong text cut, so the answer stays readable.
std::string refused_arg_text(const json* value) {
    constexpr std::size_t kShownChars = 200;
    // A missing argument, or one that is not a string, is shown as an empty text.
    auto text = value && value->is_string() ? value->get<std::string>() : std::string();
    std::replace(text.begin(), text.end(), '\0', '?');
    const auto whole = state::lossy_utf8(text);
    auto shown = state::utf8_prefix(whole, kShownChars);
    if (shown.size() < whole.size()) shown += "\u2026";
    return shown;
}

/// Steps shared by every PDF that open_pdf opens.
common::Result<PdfOpenPayload> open_existing_pdf(state::AppState& app, const fs::path& pdf,
                                                 std::optional<std::int64_t> page) {
    const auto parent = pdf.parent_path();
    // The PDF's own folder goes in as the extra root, which is pushed first and so keeps its place
    // within the root limit. Its neighbours can then appear in the list even when the folder is
    // not a saved search root.
    auto pdfs = discover_pdfs(app, parent.empty() ? std::nullopt : std::optional<fs::path>(parent));
    const auto meta = read_file_meta(pdf);
    // Checked before current_pdf is set, so a file that vanished in the meantime leaves the
    // previous document current.
    if (!meta) return common::Error{"Failed reading PDF metadata: " + state::path_text(pdf)};
    const auto text = state::path_to_string(pdf);
    app.current_pdf.set(text);
    PdfOpenPayload payload;
    payload.path = text;
    payload.name = display_name(pdf, "document.pdf");
    payload.size = meta->size;
    payload.mtime = meta->mtime;
    payload.page = page;
    payload.pdfs = std::move(pdfs);
    payload.annotations = annotations::get_pdf_annotations(app, pdf);
    payload.editor_prefs = state::get_editor_prefs(app);
    return payload;
}

/// The fallback of open_pdf without a path: an existing last_pdf, else the newest discovered PDF.
std::optional<fs::path> fallback_pdf(state::AppState& app) {
    json last;
    {
        // The lock covers the load alone, because discover_pdfs further down takes files_lock
        // itself.
        std::lock_guard lock(app.files_lock);
        last = state::load_state(app.data_dir).value("last_pdf", json());
    }
    if (last.is_string()) {
        const fs::path p(last.get<std::string>());
        if (!p.empty() && state::is_file(p)) return state::canonical_or_absolute(p);
    }
    const auto found = discover_pdfs(app, std::nullopt);
    if (found.empty()) return std::nullopt;
    // The list is sorted newest first, so its first entry is the newest PDF.
    return state::canonical_or_absolute(fs::path(found[0].path));
}

}  // namespace

std::optional<FileMeta> read_file_meta(const fs::path& path) {
    struct stat st {};
    // stat follows links, so the size and time are those of the target.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileMeta meta;
    meta.size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 keeps the field's default. Otherwise the parts join as fractional
    // seconds: 100 s and 250,000,000 ns give 100.25.
    if (st.st_mtim.tv_sec >= 0)
        meta.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return meta;
}

// The identity used to drop duplicates. It ignores ASCII case, so "/a/X.pdf" and "/a/x.pdf" count
// as one and the first one met wins.
std::string path_key(const fs::path& path) { return state::ascii_lower(state::path_to_string(path)); }

// Adds a folder once and keeps the order of the calls, which is the order of the walks. An empty
// path or a folder that no longer exists is skipped silently, so stale saved roots do no harm.
void push_search_root(std::unordered_set<std::string>& keys, std::vector<fs::path>& roots, const fs::path& folder) {
    if (folder.empty() || !state::is_dir(folder)) return;
    const auto canonical = state::canonical_or_absolute(folder);
    if (keys.insert(path_key(canonical)).second) roots.push_back(canonical);
}

void to_json(json& j, const PdfListEntry& e) {
    j = json{{"path", e.path}, {"name", e.name}, {"size", e.size}, {"mtime", e.mtime}, {"label", e.label}};
}

std::vector<PdfListEntry> discover_pdfs(state::AppState& app, const std::optional<fs::path>& extra_root) {
    json saved;
    {
        std::lock_guard lock(app.files_lock);
        saved = state::load_state(app.data_dir);
    }
    std::unordered_set<std::string> root_keys;
    std::vector<fs::path> roots;
    if (extra_root) push_search_root(root_keys, roots, *extra_root);
    // Indexing a missing key adds a null to this local copy, which fails the array test; the saved
    // state is not touched.
    if (saved["search_roots"].is_array())
        for (const auto& r : saved["search_roots"])
            if (r.is_string()) push_search_root(root_keys, roots, fs::path(r.get<std::string>()));

    std::unordered_set<std::string> seen;
    std::vector<PdfListEntry> entries;
    if (saved["recent_pdfs"].is_array()) {
        for (const auto& r : saved["recent_pdfs"]) {
            if (!r.is_string()) continue;
            // Recent files are handled before the walks, so a PDF found both ways keeps its plain
            // name as the label and the walk skips it. Entries that have been deleted or are not
            // PDFs are left out here but stay in the saved list.
            const auto canonical = state::canonical_or_absolute(fs::path(r.get<std::string>()));
            if (!state::is_file(canonical) || state::lowercase_extension(canonical) != ".pdf") continue;
            if (!seen.insert(path_key(canonical)).second) continue;
            const auto meta = read_file_meta(canonical);
            if (!meta) continue;
            entries.push_back(list_entry(canonical, *meta, display_name(canonical, "")));
        }
    }
    for (std::size_t i = 0; i < roots.size() && i < kMaxSearchRoots; ++i)
        if (!walk_search_root(roots[i], seen, entries)) break;

    // Stable, so files with equal times stay in the order found, recent ones first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PdfListEntry& a, const PdfListEntry& b) { return a.mtime > b.mtime; });
    return entries;
}

void to_json(json& j, const PdfOpenPayload& p) {
    // Without a path the name is null and the size and time are 0, whatever the struct holds. The
    // list, the annotations and the preferences are written in both cases.
    j = json{{"path", p.path ? json(*p.path) : json(nullptr)},
             {"name", p.path ? json(p.name) : json(nullptr)},
             {"size", p.path ? json(p.size) : json(0)},
             {"mtime", p.path ? json(p.mtime) : json(0)},
             {"page", p.page ? json(*p.page) : json(nullptr)},
             {"pdfs", p.pdfs},
             {"annotations", p.annotations},
             {"editorPrefs", p.editor_prefs}};
}

std::string open_pdf_summary(const PdfOpenPayload& p) {
    if (!p.path) return "Opened Vorlith. No PDF selected yet.";
    return "Opened " + p.name + " (" + std::to_string(p.size) + " bytes) in Vorlith.";
}

common::Result<PdfOpenPayload> open_pdf_file(state::AppState& app, const fs::path& pdf,
                                             std::optional<std::int64_t> page) {
    if (!state::is_file(pdf)) return pdf_not_found(app, state::path_text(pdf));
    if (state::lowercase_extension(pdf) != ".pdf") return common::Error{"Not a PDF file: " + state::path_text(pdf)};
    // Both checks come first, so a missing file or another file type is not recorded as opened.
    // The PDF picked by open_default_pdf skips this step.
    state::record_opened_pdf(app, pdf);
    return open_existing_pdf(app, state::canonical_or_absolute(pdf), page);
}

common::Result<PdfOpenPayload> open_pdf_named(state::AppState& app, std::string_view path_text) {
    const json arg(std::string{path_text});
    // Must come before the path is resolved: an argument that resolves to nothing means the
    // default PDF, so a refused path would open a different document from the one asked for.
    if (state::path_arg_refused(&arg)) return pdf_not_found(app, refused_arg_text(&arg));
    const auto given = state::resolve_path_arg(arg);
    return given ? open_pdf_file(app, *given) : open_default_pdf(app, std::nullopt);
}

common::Result<PdfOpenPayload> open_default_pdf(state::AppState& app, std::optional<std::int64_t> page) {
    if (const auto fallback = fallback_pdf(app)) return open_existing_pdf(app, *fallback, page);
    // Having nothing to open is a normal result: the payload has no path but still carries the
    // requested page, the list and the preferences.
    PdfOpenPayload none;
    none.page = page;
    none.pdfs = discover_pdfs(app, std::nullopt);
    none.editor_prefs = state::get_editor_prefs(app);
    return none;
}

namespace {

// Shared by both encodings of a chunk, so their fields stay alike. "done" compares the end of this
// read with the file's size: in a file of 2,000,000 bytes, 427,136 bytes read at offset 1,572,864
// end at 2,000,000 and give true.
json chunk_fields(const PdfChunk& c, std::uint64_t bytes_read, json data) {
    return json{{"path", c.path},
                {"name", c.name},
                {"offset", c.offset},
                {"bytesRead", bytes_read},
                {"totalSize", c.total_size},
                {"mtime", c.mtime},
                {"data", std::move(data)},
                {"done", c.offset + bytes_read >= c.total_size}};
}

// The answer with the bytes moved into it as a blob, which the reply
// writers encode in place instead of holding the base64 text.
json chunk_answer_data(PdfChunk&& c) {
    // Taken before the move, which empties the vector; the other fields of `c` are still intact
    // when chunk_fields reads them.
    const auto bytes_read = static_cast<std::uint64_t>(c.bytes.size());
    return chunk_fields(c, bytes_read, common::base64_blob(std::move(c.bytes)));
}

}  // namespace

// The plain JSON form, with the bytes as base64 text; read_pdf_chunk sends the blob form instead.
void to_json(json& j, const PdfChunk& c) {
    const std::string_view bytes(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    j = chunk_fields(c, c.bytes.size(), state::base64_encode(bytes));
}

common::Result<PdfChunk> read_file_chunk(const fs::path& path, std::uint64_t offset, std::size_t length) {
    const auto meta = read_file_meta(path);
    if (!meta) return common::Error{"Failed stat PDF."};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Error{"Failed opening PDF."};
    // Seeking beyond the end is no error. The read then returns 0 bytes, and the chunk reports
    // itself done as the offset has passed the size.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        ::close(fd);
        return common::Error{"Seek failed."};
    }
    // Read straight into the buffer the answer carries: the reply encodes
    // it from there.
    std::vector<std::uint8_t> buffer(length);
    ssize_t n;
    // A signal that interrupts the read before any byte arrives causes a retry. One successful
    // read is enough even when it is short, since the client continues at "offset" plus
    // "bytesRead".
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    // Saved first, because close may overwrite errno.
    const int read_errno = errno;
    ::close(fd);
    // A failed read must not pass for the end of the file: the page would
    // stop there and show a truncated document.
    if (n < 0) return common::Error{"Failed reading PDF: " + state::os_error_text(read_errno)};
    // Cuts the buffer to what was read, as its size is later reported as "bytesRead".
    buffer.resize(static_cast<std::size_t>(n));
    return PdfChunk{state::path_to_string(path), display_name(path, "document.pdf"), offset, std::move(buffer),
                    meta->size, meta->mtime};
}

json list_pdfs(state::AppState& app, const json& args) {
    auto pdfs = discover_pdfs(app, state::resolve_path_arg(state::arg(args, "root")));
    // The count is put into the text before the list is moved into the answer.
    const auto text = "Found " + std::to_string(pdfs.size()) + " PDF file(s).";
    return state::tool_result(text, json{{"pdfs", std::move(pdfs)}});
}

common::Result<json> open_pdf(state::AppState& app, const json& args) {
    std::optional<std::int64_t> page;
    // A page below 1 is dropped without an error, and the PDF opens with no page set.
    if (auto p = state::arg_strict_int(args, "page"); p && *p >= 1) page = *p;

    const auto* path_arg = state::arg(args, "path");
    // The same order as in open_pdf_named: refuse first, then let an absent path mean the default
    // PDF.
    if (state::path_arg_refused(path_arg)) return pdf_not_found(app, refused_arg_text(path_arg));
    const auto given = state::resolve_path_arg(path_arg);
    const auto payload = TRY(given ? open_pdf_file(app, *given, page) : open_default_pdf(app, page));
    return state::tool_result(open_pdf_summary(payload), payload);
}

json stat_pdf(const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    // A missing argument, a folder and a file that cannot be read all end in the "exists": false
    // answer; this tool reports no error.
    const auto meta = path && state::is_file(*path) ? read_file_meta(*path) : std::nullopt;
    if (!meta) return state::tool_result("File does not exist.", json{{"exists", false}, {"size", 0}, {"mtime", 0}});
    const auto name = display_name(*path, "");
    return state::tool_result(name + ": " + std::to_string(meta->size) + " bytes",
                              json{{"exists", true},
                                   {"path", state::path_to_string(*path)},
                                   {"name", name},
                                   {"size", meta->size},
                                   {"mtime", meta->mtime}});
}

common::Result<json> read_pdf_chunk(state::AppState& app, const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path || !state::is_file(*path)) return common::Error{"PDF not found."};
    std::int64_t offset = 0;
    if (auto o = state::arg_strict_int(args, "offset"); o && *o >= 0) offset = *o;
    std::int64_t length = kDefaultChunk;
    // A length of 0 becomes 1, so a reader short of the end still gets ahead; 5,000,000 is cut to
    // 1,048,576, and a negative one keeps the default.
    if (auto l = state::arg_strict_int(args, "length"); l && *l >= 0) length = std::clamp<std::int64_t>(*l, 1, kMaxChunk);

    auto chunk = TRY(read_file_chunk(*path, static_cast<std::uint64_t>(offset), static_cast<std::size_t>(length)));
    // Reached after a successful read, so a failed one records nothing.
    state::record_opened_pdf(app, *path);
    // Built before the chunk is moved into the answer, while its bytes and name are still there.
    const auto text = "Read " + std::to_string(chunk.bytes.size()) + " bytes from " + chunk.name + ".";
    return state::tool_result(text, chunk_answer_data(std::move(chunk)));
}

}  // namespace files
