// Stands in for the loader's main routine in the console's board test:
// formats chosen for what the board does differently from the host (signed
// characters widened into the transmit register, o32's variadic calls with
// words in registers and on the stack, 32-bit unsigned division, the most
// negative number), then a literal run of 257 characters, whose fatal error
// must halt inside lp_Print.
#include <stdint.h>

#include "console/print.h"

namespace {

#define X16 "xxxxxxxxxxxxxxxx"
#define X256 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16
#define STRING(name, text) alignas(4) char name[sizeof(text)] = text

// One block in the strings region that starts and ends at a multiple of 8:
// ld.lld places the payload (its `-b binary` input) at a multiple of 8, and
// the image wants it right after the strings, which end with the loader's own
// two (32 bytes). So the link holds whatever the size of the code before.
struct alignas(8) Strings {
  STRING(characters, "[\x80\xff][%c][%c][%3c][%-3c][%c][%2c]\n");
  STRING(eight_words, "%d %d %d %d %d %d %d %d\n");
  STRING(mixed, "[%s][%c][%x][%-6s][%u][%08X]\n");
  STRING(abc, "abc");
  STRING(de, "de");
  STRING(division, "[%u][%o][%b][%x][%d][%D]\n");
  STRING(widths, "[%05d][%-5d][%5d][%4294967301d][%4294967295d][%.3s]\n");
  STRING(starting, "Starting kernel at %08x...\n\n");
  STRING(too_long, "%d" X256 "x");
  STRING(returned, "lp_Print returned\n");
};

__attribute__((section(".rodata.loader_strings"))) const Strings kText{};

}  // namespace

extern "C" [[noreturn]] void load_and_start_kernel(uint32_t, uint32_t, uint32_t, uint32_t) {
  printf(kText.characters, 0xff, 0x1fe, 0x80, 0xc0, 0, 0);
  printf(kText.eight_words, 1, -2, 3, -4, 5, -6, 7, -8);
  printf(kText.mixed, kText.abc, 'Z', 0xdeadbeef, kText.de, 7, 0xfe);
  printf(kText.division, 0xffffffff, 0xffffffff, 0xffffffff, 0x80060000, 0x80000000, -7);
  printf(kText.widths, -42, -42, -42, 42, 42, kText.abc);
  printf(kText.starting, 0x80060000);
  printf(kText.too_long, 1);
  printf(kText.returned);
  for (;;) asm volatile("");
}
