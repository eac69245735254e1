// The edit-block reader of AI replies, and their application in memory to a
// small project: any reply splits into blocks and prose that are disjoint
// pieces of it, plain blocks read back as written, and applying them names
// only files inside the project.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ai/jobs/edit_blocks.h"
#include "state/text.h"

namespace {

namespace fs = std::filesystem;

fs::path g_project;

void check(bool holds) {
    if (!holds) std::abort();
}

bool trimmed_line_breaks(const std::string& text) {
    auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    return text.empty() || (!is_break(text.front()) && !is_break(text.back()));
}

std::string written(const ai::EditBlock& b) {
    return "<<<FILE: " + b.file + ">>>\n<<<SEARCH>>>\n" + b.search + "\n<<<REPLACE>>>\n" + b.replace + "\n<<<END>>>";
}

// A block whose texts hold no marker text reads back as it was written.
bool plain(const ai::EditBlock& b) {
    return b.file.find('>') == std::string::npos && b.file.find("<<<") == std::string::npos && !b.file.empty() &&
           b.search.find("<<<") == std::string::npos && b.replace.find("<<<") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    g_project = fs::path(tmp && *tmp ? tmp : "/tmp") / ("edit_blocks_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(g_project / "sub");
    std::ofstream(g_project / "main.tex") << "\\documentclass{article}\n\\begin{document}\nx^2\n\\input{sub/a}\n\\end{document}\n";
    std::ofstream(g_project / "sub/a.tex") << "A second file.\r\nWith CRLF.\r\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const auto parsed = ai::parse_edit_blocks(reply);

    std::size_t taken = parsed.prose.size();
    for (const auto& b : parsed.blocks) {
        check(b.file == state::trim(b.file));
        check(trimmed_line_breaks(b.search) && trimmed_line_breaks(b.replace));
        taken += b.file.size() + b.search.size() + b.replace.size();
    }
    check(taken <= reply.size());
    check(parsed.prose == state::trim(parsed.prose));

    for (const auto& b : parsed.blocks) {
        if (!plain(b)) continue;
        const auto again = ai::parse_edit_blocks(written(b));
        check(again.blocks.size() == 1 && again.prose.empty());
        check(again.blocks[0].file == b.file && again.blocks[0].search == b.search && again.blocks[0].replace == b.replace);
    }

    const auto applied = ai::apply_edit_blocks(g_project / "main.tex", parsed.blocks);
    check(applied.errors.size() <= parsed.blocks.size());
    for (const auto& [rel, edit] : applied.edits) {
        const fs::path p(rel);
        check(!rel.empty() && p.is_relative());
        for (const auto& part : p) check(part != "..");
        check(edit.before != edit.after);
    }
    return 0;
}
