#include "emu/link_map.h"

#include <cctype>
#include <set>

#include "emu/error.h"

namespace emu {

std::vector<MapSymbol> parse_link_map(std::string_view text) {
  std::vector<MapSymbol> symbols;
  size_t line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    bool ok = line.size() >= 12 && line[8] == ' ' && line[10] == ' ' &&
              std::isalpha(static_cast<unsigned char>(line[9]));
    uint32_t value = 0;
    for (size_t i = 0; ok && i < 8; ++i) {
      const char c = line[i];
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                    : -1;
      ok = digit >= 0;
      value = value << 4 | uint32_t(digit);
    }
    const std::string_view name = ok ? line.substr(11) : std::string_view{};
    if (!ok || name.find(' ') != std::string_view::npos)
      throw EmuError("link map line " + std::to_string(line_no) + " is not \"<8 hex digits> <type> <name>\": \"" +
                     std::string(line) + "\"");
    symbols.push_back({value, line[9], std::string(name)});
  }
  return symbols;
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
      values.emplace(s.name, s.value);
    }
  }
  return values;
}

}  // namespace emu
