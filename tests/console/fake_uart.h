// A UART register block that plays back scripted line-status values and
// records every access, in order.
#ifndef TESTS_CONSOLE_FAKE_UART_H
#define TESTS_CONSOLE_FAKE_UART_H

#include <stdint.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/uart.h"

struct Access {
  bool store;
  uint32_t offset;
  uint32_t value;  // the word stored, or the word a load returned
  bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << (a.store ? "sw " : "lw ") << std::hex << "0x" << a.offset << " = 0x" << a.value;
}

inline Access load(uint32_t offset, uint32_t value) { return {false, offset, value}; }
inline Access store(uint32_t offset, uint32_t value) { return {true, offset, value}; }

class FakeUart {
 public:
  // Line-status values for the next reads; once they run out, every read
  // shows the holding register empty.
  std::deque<uint32_t> line_status;
  std::vector<Access> accesses;

  uint32_t read(uint32_t offset) {
    uint32_t value = 0x20;
    if (offset == board::kUartLsr && !line_status.empty()) {
      value = line_status.front();
      line_status.pop_front();
    }
    accesses.push_back(load(offset, value));
    return value;
  }
  void write(uint32_t offset, uint32_t value) { accesses.push_back(store(offset, value)); }

  // What console_write would put on the wire through this UART.
  void console_write(const char* bytes, int32_t length) {
    console_write_with([this](int8_t c) { uart_put_char_with(*this, c); }, bytes, length);
  }

  // The bytes of the stores, in order.
  std::string wire() const {
    std::string bytes;
    for (const Access& a : accesses)
      if (a.store) bytes += static_cast<char>(a.value);
    return bytes;
  }
};

#endif  // TESTS_CONSOLE_FAKE_UART_H
