// Stands in for the loader's main routine in the console's board test:
// formats chosen for what the board does differently from the host (signed
// characters widened into the transmit register, o32's variadic calls with
// words in registers and on the stack, 32-bit unsigned division, the most
// negative number), then a literal run of 257 characters, whose fatal error
// must halt inside lp_Print.
#include <stdint.h>

#include "console/print.h"

namespace {

#define LOADER_STRING alignas(4) __attribute__((section(".rodata.loader_strings"))) const char

#define X16 "xxxxxxxxxxxxxxxx"
#define X256 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16

LOADER_STRING kCharacters[] = "[\x80\xff][%c][%c][%3c][%-3c][%c][%2c]\n";
LOADER_STRING kEightWords[] = "%d %d %d %d %d %d %d %d\n";
LOADER_STRING kMixed[] = "[%s][%c][%x][%-6s][%u][%08X]\n";
LOADER_STRING kAbc[] = "abc";
LOADER_STRING kDe[] = "de";
LOADER_STRING kDivision[] = "[%u][%o][%b][%x][%d][%D]\n";
LOADER_STRING kWidths[] = "[%05d][%-5d][%5d][%4294967301d][%4294967295d][%.3s]\n";
LOADER_STRING kStarting[] = "Starting kernel at %08x...\n\n";
LOADER_STRING kTooLong[] = "%d" X256 "x";
LOADER_STRING kReturned[] = "lp_Print returned\n";

}  // namespace

extern "C" [[noreturn]] void load_and_start_kernel(uint32_t, uint32_t, uint32_t, uint32_t) {
  printf(kCharacters, 0xff, 0x1fe, 0x80, 0xc0, 0, 0);
  printf(kEightWords, 1, -2, 3, -4, 5, -6, 7, -8);
  printf(kMixed, kAbc, 'Z', 0xdeadbeef, kDe, 7, 0xfe);
  printf(kDivision, 0xffffffff, 0xffffffff, 0xffffffff, 0x80060000, 0x80000000, -7);
  printf(kWidths, -42, -42, -42, 42, 42, kAbc);
  printf(kStarting, 0x80060000);
  printf(kTooLong, 1);
  printf(kReturned);
  for (;;) asm volatile("");
}
