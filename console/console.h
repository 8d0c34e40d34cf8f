// The serial console: runs of bytes to the UART, a carriage return after
// every line feed. It keeps no state and reads nothing from the line.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include <stdint.h>

extern "C" {
// Sends one character; returns once the UART has taken it from the holding
// register.
void uart_put_char(int8_t c);
// Sends a run through uart_put_char. The context word is never read.
void console_write(uintptr_t context, const char* bytes, int32_t length);
}

// console_write's rules, with the character output as a parameter.
// A run of exactly one NUL is lp_Print's end-of-output signal and sends
// nothing; a length of 0 or less (signed) sends nothing and reads no byte.
template <class PutChar>
inline void console_write_with(PutChar put_char, const char* bytes, int32_t length) {
  if (length == 1 && bytes[0] == '\0') return;
  for (int32_t i = 0; i < length; ++i) {
    // A line feed is followed by a carriage return, never preceded.
    char c = bytes[i];
    for (;;) {
      put_char(static_cast<int8_t>(c));
      if (c != '\n') break;
      c = '\r';
    }
  }
}

#endif  // CONSOLE_CONSOLE_H
