#pragma once
// The edit-block reply format and its application in memory:
//   <<<FILE: rel/path.tex>>>
//   <<<SEARCH>>>
//   exact existing text
//   <<<REPLACE>>>
//   new text
//   <<<END>>>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

namespace fs = std::filesystem;

/// One parsed block.
struct EditBlock {
    std::string file;     // trimmed
    std::string search;   // line breaks removed at both ends
    std::string replace;  // the same
};

struct ParsedReply {
    std::vector<EditBlock> blocks;
    std::string prose;  // the reply without its blocks, trimmed
};

/// Splits a reply into its blocks and its prose. Never fails: unterminated
/// blocks stay prose, blocks without SEARCH or REPLACE vanish.
ParsedReply parse_edit_blocks(std::string_view reply);

/// A file's text before and after all of its blocks.
struct FileEdit {
    std::string before;
    std::string after;
};

struct EditApplyResult {
    std::map<std::string, FileEdit> edits;  // relPath -> texts, only files that changed
    std::vector<std::string> errors;        // one per failed block, in block order
};

/// Applies the blocks in order to the project files of `path`'s project,
/// in memory: each block replaces the first occurrence of its search text
/// in the file's running text. Reads files, writes nothing.
EditApplyResult apply_edit_blocks(const fs::path& path, const std::vector<EditBlock>& blocks);

}  // namespace ai
