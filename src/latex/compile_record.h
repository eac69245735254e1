#pragma once
// The record of a compile's inputs and answer, kept in the output folder,
// so that a compile with nothing to do answers without running TeX and a
// compile after an edit runs only the passes the edit calls for.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "latex/diagnostics.h"

namespace latex {

namespace fs = std::filesystem;

/// A file as a compile saw it; `digest` is empty for files keyed by size
/// and time alone (those outside the project).
struct FileStamp {
    std::string path;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string digest;
};

/// The stamp of a file as it is now; none when it is missing.
std::optional<FileStamp> stamp_file(const fs::path& file, bool with_digest);

/// Whether the file is as stamped: size and time equal, or, for a stamp
/// with a digest, the same bytes under a new time.
bool stamp_holds(const FileStamp& stamp);

/// The files a run read, from TeX's -recorder list (relative names taken
/// from its PWD line, else `cwd`), each once, in order.
std::vector<fs::path> recorded_inputs(std::string_view fls_text, const fs::path& cwd);

/// The files a run wrote, from the same list.
std::vector<fs::path> recorded_outputs(std::string_view fls_text, const fs::path& cwd);

/// What a successful compile read and answered.
struct CompileRecord {
    std::string key;  // the main file, engine, arguments and PDF it was for
    std::vector<FileStamp> inputs;
    FileStamp pdf;           // with its digest
    std::string citations;   // `citation_signature` after the last run
    int exit_code = 0;
    std::vector<CompileDiagnostic> errors;
    std::vector<CompileDiagnostic> warnings;
    std::string log_tail;
};

/// Where the record of a compile writing `stem` into `out_dir` lies.
fs::path compile_record_path(const fs::path& out_dir, std::string_view stem);

/// The record at `file` when it reads whole and is for `key`; a missing,
/// foreign or corrupt record is none.
std::optional<CompileRecord> read_compile_record(const fs::path& file, std::string_view key);

/// Writes the record atomically.
common::Status write_compile_record(const fs::path& file, const CompileRecord& record);

/// Whether every input and the PDF are as the record saw them.
bool compile_record_holds(const CompileRecord& record);

/// A digest of what decides the bibliography: the \citation, \bibdata and
/// \bibstyle lines of the .aux files, the .bcf, and the .bib files' bytes.
std::string citation_signature(const std::vector<fs::path>& aux_files, const fs::path& bcf,
                               const std::vector<fs::path>& bib_files);

}  // namespace latex
