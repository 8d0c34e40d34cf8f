// Where the boot monitor puts an image file in RAM, checked before anything
// is allocated for it: the RAM size, every segment against the RAM and the
// monitor's own page, and the span from the lowest to the highest segment.
#ifndef EMU_PLACEMENT_H
#define EMU_PLACEMENT_H

#include <stdint.h>

#include <optional>
#include <vector>

#include "emu/elf_image.h"

namespace emu {

constexpr uint32_t kRamBase = 0x80000000u;  // kseg0, physical 0
constexpr uint32_t kPage = 4096;
// The boot monitor's stub lives in this page of RAM below the load address,
// outside the memory map, read-only like all of it.
constexpr uint32_t kMonitorStub = 0x80001000u;
// RAM must end below the UART at physical 0x18020000: 402,784,256 bytes
// (393,344 KiB). Unicorn maps kseg0 and kseg1 onto the same physical space.
constexpr uint32_t kMaxRamSize = 0x18020000u;

// Throws EmuError unless size is a non-zero multiple of 4 KiB, at most kMaxRamSize.
void check_ram_size(uint32_t size);

struct Placement {
  uint32_t offset;  // placed minus linked (the program headers' addresses)
  uint32_t low;     // lowest linked segment address
  uint32_t span;    // lowest to highest segment byte, at most the room
  uint32_t base;    // where the image's first byte goes
  uint32_t entry;   // where the monitor calls it
};

// The image placed so that its entry lies at `entry` (else at its linked
// addresses), in `ram_size` bytes of RAM. Throws EmuError saying what does
// not fit.
Placement place_image(const ElfImage& elf, std::optional<uint32_t> entry, uint32_t ram_size);

// The image's segments in one run of `placement.span` bytes, gaps zero: the
// loader image as linked.
std::vector<uint8_t> flatten(const ElfImage& elf, const Placement& placement);

}  // namespace emu

#endif  // EMU_PLACEMENT_H
