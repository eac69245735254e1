#pragma once
// The text helpers live in common (the platform layers below state need
// them too); state offers them under its own names, which the modules above
// it use.

#include "common/text.h"

namespace state {

using common::ascii_lower;
using common::is_blank;
using common::split_white_space;
using common::is_valid_utf8;
using common::lossy_utf8;
using common::os_error_text;
using common::split_lines;
using common::trim;
using common::trim_end;
using common::trim_start;
using common::utf8_length;
using common::utf8_prefix;
using common::utf8_decode_at;
using common::is_unicode_white_space;

}  // namespace state
