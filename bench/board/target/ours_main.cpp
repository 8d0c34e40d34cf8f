// A benchmark program for the board: the main routine that start-up enters
// reads the header and runs the loader's own decompress_kernel, then enters
// the result, with nothing else around it (no printing, no cache sweep), so
// that the emulator's count is the decoding's. Its twin lzmadec_main.cpp
// differs only in the decoder it calls.
#include <stdint.h>

#include "decompress/payload.h"
#include "image/board.h"

namespace {

[[noreturn]] void halt() {
  for (;;) asm volatile("");
}

}  // namespace

extern "C" [[noreturn]] void load_and_start_kernel(uint32_t arg0, uint32_t arg1, uint32_t arg2,
                                                   uint32_t arg3) {
  if (read_payload_header() != HeaderStatus::kValid) halt();
  if (decompress_kernel() != KernelStatus::kSuccess) halt();

  using Kernel = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
  reinterpret_cast<Kernel>(board::kLoadAddress)(arg0, arg1, arg2, arg3);
  halt();
}
