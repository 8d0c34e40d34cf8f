// The console routines of the board: the engines bound to the UART at its
// kseg1 address and to the endless loop that ends a fatal error.
#include <stdarg.h>
#include <stdint.h>

#include "console/console.h"
#include "console/lp_print.h"
#include "console/print.h"
#include "console/uart.h"
#include "image/board.h"

namespace {

// Uncached, so each access is exactly one aligned lw or sw on the bus.
struct UartRegisters {
  static volatile uint32_t& at(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(board::kUartBase + offset);
  }
  uint32_t read(uint32_t offset) { return at(offset); }
  void write(uint32_t offset, uint32_t value) { at(offset) = value; }
};

struct ConsoleOutput {
  void write(uintptr_t context, const char* bytes, int32_t length) {
    console_write(context, bytes, length);
  }
  [[noreturn]] void halt() {
    for (;;) asm volatile("");
  }
};

}  // namespace

// noinline: one copy each, called from every site; inlined, they cost about
// 80 more bytes of code with either toolchain.
extern "C" __attribute__((noinline)) void uart_put_char(int8_t c) {
  UartRegisters uart;
  uart_put_char_with(uart, c);
}

extern "C" __attribute__((noinline)) void console_write(uintptr_t, const char* bytes, int32_t length) {
  console_write_with(uart_put_char, bytes, length);
}

extern "C" int lp_Print(const char* format, va_list args) {
  ConsoleOutput out;
  return lp_print_with(out, format, args);
}

extern "C" int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = lp_Print(format, args);
  va_end(args);
  return result;
}
