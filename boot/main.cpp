// The main routine: banner, header, decoding, cache sweep, hand-off.
// Start-up jumps here at the run address; nothing returns from here.
#include <stdint.h>

#include "boot/cache.h"
#include "console/print.h"
#include "decompress/payload.h"
#include "image/board.h"
#include "image/layout.h"

namespace {

// Every message lives in the strings region, at a multiple of 4.
#define LOADER_STRING alignas(4) __attribute__((section(".rodata.loader_strings"))) const char

LOADER_STRING kBanner[] = "\n\nCorvane kernel loader for AR7XXX/AR9XXX\n";
LOADER_STRING kBannerSecond[] = "Decodes the LZMA kernel into RAM and starts it\n";
LOADER_STRING kBadProperties[] = "Incorrect LZMA stream properties!\n";
LOADER_STRING kEmptyKernel[] = "Incorrect LZMA stream size: the kernel is empty!\n";
LOADER_STRING kKernelTooLarge[] = "Incorrect LZMA stream size: the kernel would overwrite the loader!\n";
LOADER_STRING kHalted[] = "\nSystem halted!\n";
LOADER_STRING kDecompressing[] = "Decompressing kernel... ";
LOADER_STRING kDone[] = "done!\n";
LOADER_STRING kFailed[] = "failed, ";
LOADER_STRING kDataError[] = "data error!\n";
LOADER_STRING kStarting[] = "Starting kernel at %08x...\n\n";

[[noreturn]] void halt() {
  for (;;) asm volatile("");
}

[[noreturn]] void halt_after(const char* message) {
  printf(message);
  printf(kHalted);
  halt();
}

// Jump, not call, into the kernel with the boot arguments in the registers
// they came in and the stack pointer back where start-up set it.
[[noreturn]] inline void enter_kernel(uint32_t entry, uint32_t arg0, uint32_t arg1,
                                      uint32_t arg2, uint32_t arg3) {
  register uint32_t a0 asm("$4") = arg0;
  register uint32_t a1 asm("$5") = arg1;
  register uint32_t a2 asm("$6") = arg2;
  register uint32_t a3 asm("$7") = arg3;
  const uint32_t sp = reinterpret_cast<uint32_t>(loader_stack_top) - board::kStackTopGap;
  asm volatile(
      ".set push\n\t.set noreorder\n\t"
      "move $sp, %[sp]\n\t"
      "jr %[entry]\n\t"
      " nop\n\t"
      ".set pop"
      :
      : [sp] "r"(sp), [entry] "r"(entry), "r"(a0), "r"(a1), "r"(a2), "r"(a3)
      : "memory");
  __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void load_and_start_kernel(uint32_t arg0, uint32_t arg1, uint32_t arg2,
                                                   uint32_t arg3) {
  printf(kBanner);
  printf(kBannerSecond);
  loader_globals.load_address = board::kLoadAddress;

  if (read_payload_header() != HeaderStatus::kValid) halt_after(kBadProperties);
  // A size of 0 would make the sweep below wrap through the whole address
  // space, one above the room would decode over the running loader.
  const OutputSizeClass declared = classify_output_size(loader_globals.output_size);
  if (declared == OutputSizeClass::kEmpty) halt_after(kEmptyKernel);
  if (declared == OutputSizeClass::kTooLarge) halt_after(kKernelTooLarge);

  printf(kDecompressing);
  const KernelStatus decoded = decompress_kernel();
  if (decoded != KernelStatus::kSuccess) {
    printf(kFailed);
    // An end marker before any byte leaves the stale image at the load
    // address: refused like a declared size of 0.
    halt_after(decoded == KernelStatus::kEmpty ? kEmptyKernel : kDataError);
  }
  printf(kDone);

  // One read of each: the sweep, the announcement and the jump use the same A.
  const uint32_t entry = *static_cast<volatile uint32_t*>(&loader_globals.load_address);
  uint32_t size = *static_cast<volatile uint32_t*>(&loader_globals.output_size);
  // A kernel of unknown size may have filled the whole room.
  if (declared == OutputSizeClass::kUnknown) size = board::kRoom;
  sweep_lines(entry, size, make_line_coherent);

  printf(kStarting, entry);
  enter_kernel(entry, arg0, arg1, arg2, arg3);
}
