// One character to the UART: the only code that touches its registers.
//
// Io is the register access: uint32_t read(offset) and write(offset, value),
// each one aligned 32-bit access. The board's is an uncached lw/sw at the
// UART base; the host tests script the reads and record every access.
#ifndef CONSOLE_UART_H
#define CONSOLE_UART_H

#include <stdint.h>

#include "image/board.h"

// Waits for an empty holding register before the store and again after it,
// so that the character has left the holding register when this returns.
// Bit 5 alone decides; the waits have no count and no time-out.
template <class Io>
inline void uart_put_char_with(Io& io, int8_t c) {
  while (!(io.read(board::kUartLsr) & board::kUartLsrThre)) {
  }
  // Widened with its sign: 0x80 goes out as the word 0xffffff80.
  io.write(board::kUartThr, static_cast<uint32_t>(static_cast<int32_t>(c)));
  while (!(io.read(board::kUartLsr) & board::kUartLsrThre)) {
  }
}

#endif  // CONSOLE_UART_H
