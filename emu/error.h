#ifndef EMU_ERROR_H
#define EMU_ERROR_H

#include <stdexcept>
#include <string>

namespace emu {

// A boot that cannot even start: an unreadable image file, a link map that
// lacks a symbol, a placement outside RAM. The message says what to change.
class EmuError : public std::runtime_error {
 public:
  explicit EmuError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace emu

#endif  // EMU_ERROR_H
