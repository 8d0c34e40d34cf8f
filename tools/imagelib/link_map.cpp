/*
 * Turns a symbol list into text and back. Both directions rest on the same fixed columns, with the
 * type letter at index 9 and the name from index 11 to the end of the line, so a change to one
 * function needs the same change in the other.
 */
#include "tools/imagelib/link_map.h"

#include <stdio.h>

#include "tools/imagelib/error.h"

namespace imagelib {

std::string format_link_map(const std::vector<LinkSymbol>& symbols) {
  std::string out;
  char buf[16];
  for (const auto& s : symbols) {
    snprintf(buf, sizeof buf, "%08x %c ", s.value, s.type);
    out += buf;
    out += s.name;
    out += '\n';
  }
  return out;
}

std::vector<LinkSymbol> parse_link_map(std::string_view text) {
  std::vector<LinkSymbol> out;
  size_t line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    // Blank lines are skipped but still counted, so an error names the right line.
    if (line.empty()) continue;
    LinkSymbol s{0, 0, {}};
    // More than 11 characters means that the name has at least one.
    bool ok = line.size() > 11 && line[8] == ' ' && line[10] == ' ';
    for (size_t i = 0; ok && i < 8; ++i) {
      const char c = line[i];
      // Upper-case digits are refused, as format_link_map writes lower case.
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      ok = d >= 0;
      s.value = s.value << 4 | uint32_t(d);
    }
    if (!ok)
      throw ImageError(ErrorKind::kInput, "link map line " + std::to_string(line_no) +
                                              " is not '<8 hex digits> <type> <name>': " + std::string(line));
    s.type = line[9];
    s.name = std::string(line.substr(11));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace imagelib
