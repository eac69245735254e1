// Stamps of a compile's files, the -recorder list, and the record on disk.

#include "latex/compile_record.h"

#include <sys/stat.h>

#include <set>

#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;

// Lets a later compile reuse the answer of an earlier one. The files named in TeX's recorder list
// can be stamped and stored with the PDF's stamp, the diagnostics and a citation signature in one
// JSON record. That record is first read back for a matching key and then checked against the
// files on disk. A record that cannot be read or does not match counts as none, so doubt costs a
// full run instead of giving a stale answer.
constexpr int kRecordVersion = 1;

json stamp_json(const FileStamp& s) {
    return json{{"path", s.path}, {"size", s.size}, {"mtimeNs", s.mtime_ns}, {"digest", s.digest}};
}

FileStamp stamp_from(const json& j) {
    return FileStamp{j.at("path").get<std::string>(), j.at("size").get<std::uintmax_t>(),
                     j.at("mtimeNs").get<std::int64_t>(), j.at("digest").get<std::string>()};
}

json diagnostics_json(const std::vector<CompileDiagnostic>& list) { return json(list); }

// A missing "context" becomes empty, but any other missing key throws, and `read_compile_record`
// turns that into no record.
std::vector<CompileDiagnostic> diagnostics_from(const json& j) {
    std::vector<CompileDiagnostic> out;
    for (const auto& d : j)
        out.push_back(CompileDiagnostic{d.at("file").get<std::string>(), d.at("line").get<std::int64_t>(),
                                        d.at("message").get<std::string>(), d.value("context", std::string())});
    return out;
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (line.starts_with(p)) return true;
    return false;
}

}  // namespace

std::optional<FileStamp> stamp_file(const fs::path& file, bool with_digest) {
    struct stat st {};
    // stat follows links, so a link is stamped with its target's size and time. Folders and
    // devices get no stamp.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp s;
    s.path = file.native();
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020.
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (with_digest) {
        auto bytes = state::read_file(file);
        // A failed read or digest gives no stamp at all, because `stamp_holds` would take an empty
        // digest to mean a file keyed by size and time alone.
        if (!bytes.ok()) return std::nullopt;
        auto digest = state::content_digest_hex(bytes.value());
        if (!digest.ok()) return std::nullopt;
        s.digest = digest.release_value();
    }
    return s;
}

bool stamp_holds(const FileStamp& stamp) {
    const auto now = stamp_file(stamp.path, false);
    // The cheap checks come first, and the bytes are read only when the size agrees and the time
    // does not. A project file that was merely touched therefore still holds, at the cost of one
    // read.
    if (!now || now->size != stamp.size) return false;
    if (now->mtime_ns == stamp.mtime_ns) return true;
    // Without a digest there is nothing to compare the bytes with, so a new time counts as a
    // change.
    if (stamp.digest.empty()) return false;
    const auto again = stamp_file(stamp.path, true);
    return again && again->digest == stamp.digest;
}

namespace {

// `kind` includes its trailing blank, since the file name is whatever follows it on the line.
std::vector<fs::path> recorded_files(std::string_view fls_text, const fs::path& cwd, std::string_view kind) {
    fs::path pwd = cwd;
    std::vector<fs::path> inputs;
    std::set<fs::path> seen;
    for (const auto raw : state::split_lines(fls_text)) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("PWD ")) {
            // Applies to the relative names on the lines after it; names before any PWD line are
            // taken from `cwd`.
            pwd = fs::path(std::string(line.substr(4)));
            continue;
        }
        if (!line.starts_with(kind)) continue;
        const fs::path name(std::string(line.substr(kind.size())));
        // Normalizing makes "./a.tex" and "a.tex" under /p the same /p/a.tex, so the file is
        // listed once. It works on the text of the path alone and resolves no links.
        const fs::path full = (name.is_absolute() ? name : pwd / name).lexically_normal();
        // The set only spots repeats; the vector keeps the order of the list, which the set would
        // sort away.
        if (seen.insert(full).second) inputs.push_back(full);
    }
    return inputs;
}

}  // namespace

std::vector<fs::path> recorded_inputs(std::string_view fls_text, const fs::path& cwd) {
    return recorded_files(fls_text, cwd, "INPUT ");
}

std::vector<fs::path> recorded_outputs(std::string_view fls_text, const fs::path& cwd) {
    return recorded_files(fls_text, cwd, "OUTPUT ");
}

fs::path compile_record_path(const fs::path& out_dir, std::string_view stem) {
    // The stem in the name keeps apart the records of documents that share an output folder.
    return out_dir / ("." + std::string(stem) + ".kestrova-compile.json");
}

std::optional<CompileRecord> read_compile_record(const fs::path& file, std::string_view key) {
    auto bytes = state::read_file(file);
    if (!bytes.ok()) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which the object check turns away
    // along with arrays and bare values.
    const json j = json::parse(bytes.value(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        // Raise `kRecordVersion` when the layout or meaning of the fields changes, so that older
        // records read as none instead of being misread.
        if (j.at("version").get<int>() != kRecordVersion || j.at("key").get<std::string>() != key)
            return std::nullopt;
        CompileRecord r;
        r.key = std::string(key);
        for (const auto& s : j.at("inputs")) r.inputs.push_back(stamp_from(s));
        r.pdf = stamp_from(j.at("pdf"));
        r.citations = j.at("citations").get<std::string>();
        r.exit_code = j.at("exitCode").get<int>();
        r.errors = diagnostics_from(j.at("errors"));
        r.warnings = diagnostics_from(j.at("warnings"));
        r.log_tail = j.at("logTail").get<std::string>();
        // `compile_record_holds` compares the PDF by digest, so a record without one could not
        // vouch for it.
        if (r.pdf.digest.empty()) return std::nullopt;
        return r;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

common::Status write_compile_record(const fs::path& file, const CompileRecord& r) {
    json inputs = json::array();
    for (const auto& s : r.inputs) inputs.push_back(stamp_json(s));
    const json j{{"version", kRecordVersion},          {"key", r.key},
                 {"inputs", std::move(inputs)},        {"pdf", stamp_json(r.pdf)},
                 {"citations", r.citations},           {"exitCode", r.exit_code},
                 {"errors", diagnostics_json(r.errors)}, {"warnings", diagnostics_json(r.warnings)},
                 {"logTail", r.log_tail}};
    // Paths and log text need not be UTF-8; the record is read back only here.
    // It only spares work, so it is not flushed to disk: a record lost in a
    // crash or cut short reads as none, and the next compile runs in full.
    auto written = state::write_file_atomic(file, j.dump(-1, ' ', false, json::error_handler_t::replace),
                                            state::WriteOptions{state::FileMode::Default, false});
    if (!written.ok()) return common::Error{written.release_error().message};
    return {};
}

bool compile_record_holds(const CompileRecord& record) {
    // Inputs may have a new time if their digest still matches, whereas the PDF below must keep
    // its time too. A missing input fails the check.
    for (const auto& input : record.inputs)
        if (!stamp_holds(input)) return false;
    // The PDF must be the very file that compile wrote, bytes and all.
    const auto pdf = stamp_file(record.pdf.path, true);
    return pdf && pdf->size == record.pdf.size && pdf->mtime_ns == record.pdf.mtime_ns &&
           pdf->digest == record.pdf.digest;
}

std::string citation_signature(const std::vector<fs::path>& aux_files, const fs::path& bcf,
                               const std::vector<fs::path>& bib_files) {
    // Without the digest module every mark is "-" and the signature "":
    // unknown, so that it matches no earlier run's.
    const auto mark = [](std::string_view bytes) {
        auto digest = state::content_digest_hex(bytes);
        return digest.ok() ? digest.release_value() : std::string("-");
    };
    // The basis is ordered text holding full paths, so callers must pass the files in a steady
    // order; the same files in another order give another signature.
    std::string basis;
    for (const auto& aux : aux_files) {
        auto bytes = state::read_file(aux);
        if (!bytes.ok()) continue;
        basis += "aux " + aux.native() + "\n";
        // Only these lines count, so an edit that merely moves labels or page numbers in the .aux
        // leaves the signature unchanged.
        for (const auto line : state::split_lines(bytes.value()))
            if (starts_with_any(line, {"\\citation{", "\\bibdata{", "\\bibstyle{"})) basis.append(line).append("\n");
    }
    if (auto bytes = state::read_file(bcf); bytes.ok()) basis += "bcf " + mark(bytes.value()) + "\n";
    for (const auto& bib : bib_files) {
        auto bytes = state::read_file(bib);
        // An unreadable .bib still adds its path with "-", so losing one changes the signature,
        // while an unreadable .aux adds nothing.
        basis += "bib " + bib.native() + " " + (bytes.ok() ? mark(bytes.value()) : "-") + "\n";
    }
    auto signature = state::content_digest_hex(basis);
    return signature.ok() ? signature.release_value() : std::string();
}

}  // namespace latex
