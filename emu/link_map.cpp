/*
 * Adapts the image tool's link map reader to the emulator: its symbols are moved into MapSymbol,
 * its ImageError becomes an EmuError, and the list can then be reduced to one value per name.
 */
#include "emu/link_map.h"

#include <cctype>
#include <set>

#include "emu/error.h"
#include "tools/imagelib/error.h"
#include "tools/imagelib/link_map.h"

namespace emu {

std::vector<MapSymbol> parse_link_map(std::string_view text) {
  // One reader for the map, the image tool's, whatever the caller.
  try {
    std::vector<MapSymbol> symbols;
    for (imagelib::LinkSymbol& s : imagelib::parse_link_map(text))
      symbols.push_back({s.value, s.type, std::move(s.name)});
    return symbols;
  } catch (const imagelib::ImageError& e) {
    throw EmuError(e.what());
  }
}

std::map<std::string, uint32_t> symbol_values(const std::vector<MapSymbol>& symbols) {
  std::map<std::string, uint32_t> values;
  std::set<std::string> global;
  for (const MapSymbol& s : symbols) {
    const bool is_global = std::isupper(static_cast<unsigned char>(s.type));
    if (global.count(s.name)) continue;
    if (is_global) {
      global.insert(s.name);
      values[s.name] = s.value;
    } else {
      // emplace keeps an earlier entry, so the first local of a name stays until a global replaces
      // it.
      values.emplace(s.name, s.value);
    }
  }
  return values;
}

}  // namespace emu
