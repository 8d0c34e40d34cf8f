// Cache maintenance by address, on the fixed 32-byte lines.
#ifndef BOOT_CACHE_H
#define BOOT_CACHE_H

#include <stdint.h>

#include "image/board.h"

// Walks the lines that hold the bytes [first, first + size - 1], lowest
// first, with the end test after the work on a line, so the last line is
// always swept. size must be at least 1 and the range must not wrap.
template <class LineOp>
inline void sweep_lines(uint32_t first, uint32_t size, LineOp op) {
  constexpr uint32_t kLineMask = ~(board::kCacheLine - 1);
  uint32_t line = first & kLineMask;
  const uint32_t last = (first + size - 1) & kLineMask;
  for (;;) {
    op(line);
    if (line == last) break;
    line += board::kCacheLine;
  }
}

#if defined(__mips__)
// Write the data line back if dirty and drop it, then drop the instruction
// line, so that instruction fetch sees what the data side wrote.
inline void make_line_coherent(uint32_t line) {
  asm volatile("cache %0, 0(%1)\n\tcache %2, 0(%1)"
               :
               : "i"(CACHE_HIT_WRITEBACK_INV_D), "r"(line), "i"(CACHE_HIT_INVALIDATE_I)
               : "memory");
}
#endif

#endif  // BOOT_CACHE_H
