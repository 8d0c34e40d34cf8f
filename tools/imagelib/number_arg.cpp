/*
 * Parses in three steps: take off a size suffix, take off 0x, then add up the digits, giving up at
 * the first foreign character.
 */
#include "tools/imagelib/number_arg.h"

namespace imagelib {

std::optional<uint64_t> parse_number_arg(std::string_view text, uint64_t max, Suffixes suffixes) {
  uint64_t scale = 1;
  if (suffixes == Suffixes::kSize && !text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') scale = 1024;
    if (last == 'M' || last == 'm') scale = 1024 * 1024;
    if (scale != 1) text.remove_suffix(1);
  }
  // A bare "0x" is too short to count as hexadecimal and fails at its 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (char c : text) {
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = uint64_t(c - 'A' + 10);
    else return std::nullopt;
    // Tested before multiplying, so v cannot wrap.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  // Dividing max avoids overflow: with a max of 4096, "4K" passes and "5K" fails.
  if (v > max / scale) return std::nullopt;
  return v * scale;
}

}  // namespace imagelib
