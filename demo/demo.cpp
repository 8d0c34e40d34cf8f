// A stand-in kernel: shows what the loader handed over, then halts.
#include <stdint.h>

#include "image/board.h"

namespace {

volatile uint32_t& uart(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(board::kUartBase + offset);
}

void put_char(char c) {
  // Waits for the transmit holding register to empty, since a store before that could overwrite a
  // character not yet sent.
  while (!(uart(board::kUartLsr) & board::kUartLsrThre)) {
  }
  uart(board::kUartThr) = static_cast<uint8_t>(c);
}

void put_text(const char* text) {
  while (*text) put_char(*text++);
}

void put_hex(uint32_t value) {
  // Starts at the top nibble and keeps leading zeros, so the output is eight digits wide: 0x1f
  // prints as 0000001f.
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t digit = (value >> shift) & 0xf;
    put_char(static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
  }
}

void put_field(const char* name, uint32_t value) {
  put_text(name);
  put_hex(value);
}

}  // namespace

extern "C" [[noreturn]] void demo_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                       uint32_t sp) {
  put_field("Demo kernel: a0=", a0);
  put_field(" a1=", a1);
  put_field(" a2=", a2);
  put_field(" a3=", a3);
  put_field(" sp=", sp);
  put_text("\r\n");
  // The volatile asm counts as a side effect, so the compiler can't assume the loop ends and drop
  // it.
  for (;;) asm volatile("");
}
