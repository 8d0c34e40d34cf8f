// What the loader puts on the wire for each way a boot can end, and a test
// kernel; shared by the boot tests and the damage campaign.
#ifndef TESTS_BOOT_TRANSCRIPTS_H
#define TESTS_BOOT_TRANSCRIPTS_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pattern.h"

namespace transcripts {

// The bytes that these printf calls send: every LF followed by a CR.
inline std::string wire(std::initializer_list<std::string_view> messages) {
  std::string out;
  for (std::string_view m : messages)
    for (char c : m) {
      out += c;
      if (c == '\n') out += '\r';
    }
  return out;
}

inline const std::string kSecondLine = "Decodes the LZMA kernel into RAM and starts it\n";
inline const std::string kBanner = wire({"\n\nCorvane kernel loader for AR7XXX/AR9XXX\n", kSecondLine});
inline const std::string kThroughDone = kBanner + wire({"Decompressing kernel... ", "done!\n"});
inline const std::string kSuccess = kThroughDone + wire({"Starting kernel at 80060000...\n\n"});
inline const std::string kBadProperties =
    kBanner + wire({"Incorrect LZMA stream properties!\n", "\nSystem halted!\n"});
inline const std::string kDataError =
    kBanner + wire({"Decompressing kernel... ", "failed, ", "data error!\n", "\nSystem halted!\n"});
inline const std::string kEmpty =
    kBanner + wire({"Incorrect LZMA stream size: the kernel is empty!\n", "\nSystem halted!\n"});
// An end marker before any byte: refused once the decoding shows it.
inline const std::string kEmptyAfterDecoding =
    kBanner + wire({"Decompressing kernel... ", "failed, ", "Incorrect LZMA stream size: the kernel is empty!\n",
                    "\nSystem halted!\n"});
inline const std::string kTooLarge =
    kBanner + wire({"Incorrect LZMA stream size: the kernel would overwrite the loader!\n", "\nSystem halted!\n"});

// A kernel that compresses like code: runs of a few distinct words.
inline std::vector<uint8_t> kernel_bytes(size_t n, uint32_t seed = 7) {
  const std::vector<uint8_t> random = test_data::pattern(n, seed);
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = (random[i / 16 * 16] & 3) ? random[i] : uint8_t(i >> 4);
  return out;
}

}  // namespace transcripts

#endif  // TESTS_BOOT_TRANSCRIPTS_H
