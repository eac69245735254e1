#pragma once
// SyncTeX queries answered in process by the parser library the "synctex"
// program is built on, from a scanner kept per index file version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace latex {

namespace fs = std::filesystem;

/// What `synctex view -i line:column:input -o pdf` prints, from the index
/// beside `pdf`; none when that index cannot be read.
std::optional<std::string> synctex_index_view(const fs::path& pdf, const std::string& input, int line, int column);

/// What `synctex edit -o page:x:y:pdf` prints (x and y as the program reads
/// them); none when the index cannot be read.
std::optional<std::string> synctex_index_edit(const fs::path& pdf, int page, std::string_view x, std::string_view y);

}  // namespace latex
