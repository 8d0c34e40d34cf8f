#ifndef EMU_ERROR_H
#define EMU_ERROR_H

#include <stdint.h>
#include <stdio.h>

#include <stdexcept>
#include <string>

namespace emu {

// A boot that cannot even start: an unreadable image file, a link map that
// lacks a symbol, a placement outside RAM. The message says what to change.
class EmuError : public std::runtime_error {
 public:
  explicit EmuError(const std::string& message) : std::runtime_error(message) {}
};

// An address as the messages write it: 0x and eight hex digits.
inline std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace emu

#endif  // EMU_ERROR_H
