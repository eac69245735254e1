#pragma once
// Reading the "synctex" program's answers (as the in-process index prints
// them too): the result block and the fields of a forward or inverse answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latex/synctex.h"

namespace latex {

/// The text after the first "SyncTeX result begin" up to the next end
/// marker (to the end when there is none); none without a begin marker.
std::optional<std::string> synctex_result_block(const std::string& output);

/// The forward answer of a result block: its page (rounded, at least 1) and
/// the finite numbers given; not found when the block gives no page.
SyncTexForwardResult forward_result_from_block(std::string_view block);

/// The source place of an inverse answer's result block.
struct SynctexEditPlace {
    std::string input;  // as the program names it
    std::int64_t line = 1;
};

/// The "Input:" and "Line:" of a result block (a line that does not read
/// as a number counts as 1); none when either is missing.
std::optional<SynctexEditPlace> edit_place_from_block(std::string_view block);

}  // namespace latex
