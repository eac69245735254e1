#pragma once
// Whole-file reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace state {

namespace fs = std::filesystem;

/// Reads a whole file as bytes.
common::Result<std::string> read_file(const fs::path& path);

/// Whether the file holds exactly `bytes` now, read without room for the
/// whole of it; false where it cannot be read.
bool file_holds(const fs::path& path, std::string_view bytes);

/// `read_file` into `out`, whose room is used again: a large file read
/// over and over then goes into memory already in place. `out` is empty
/// after a failure.
common::Status read_file_into(const fs::path& path, std::string& out);

}  // namespace state
