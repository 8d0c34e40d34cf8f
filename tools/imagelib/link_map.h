// The link map beside every image file, in the style of System.map: one line
// per symbol, "%08x <type letter> <name>", sorted by address (then name).
#ifndef TOOLS_IMAGELIB_LINK_MAP_H
#define TOOLS_IMAGELIB_LINK_MAP_H

#include <string>
#include <string_view>
#include <vector>

#include "tools/imagelib/link.h"

namespace imagelib {

std::string format_link_map(const std::vector<LinkSymbol>& symbols);

// Reads a map written by format_link_map. Throws ImageError (kInput) naming
// the line that is not of that form.
std::vector<LinkSymbol> parse_link_map(std::string_view text);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_LINK_MAP_H
