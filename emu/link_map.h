// The System.map-style link map written beside every image file: one line
// per symbol, "<8 hex digits> <type letter> <name>".
#ifndef EMU_LINK_MAP_H
#define EMU_LINK_MAP_H

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct MapSymbol {
  uint32_t value;
  char type;
  std::string name;
};

// Throws EmuError naming the first line that is not of that form.
std::vector<MapSymbol> parse_link_map(std::string_view text);

// Name to value; a global symbol (upper-case type) wins over a local one.
std::map<std::string, uint32_t> symbol_values(const std::vector<MapSymbol>& symbols);

}  // namespace emu

#endif  // EMU_LINK_MAP_H
