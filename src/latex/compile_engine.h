#pragma once
// The names of the engines a compile can run, for the parts of the module
// that check or list them.

#include <string>
#include <string_view>
#include <vector>

namespace latex {

/// "pdflatex", "xelatex", "lualatex", "latexmk".
const std::vector<std::string>& known_engines();

/// True for one of `known_engines` exactly (lower case, no blanks).
bool is_known_engine(std::string_view name);

}  // namespace latex
