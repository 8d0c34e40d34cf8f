/*
 * Fits an ELF image into the emulator's RAM and lays its bytes out in one run. place_image shifts
 * all segments by one common offset, checks each against the RAM and the monitor page, and records
 * the span that flatten then allocates, so both calls must get the same image.
 */
#include "emu/placement.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "emu/error.h"
#include "image/board.h"

namespace emu {

namespace {


}  // namespace

void check_ram_size(uint32_t size) {
  if (size == 0 || size % kPage)
    throw EmuError("RAM size " + std::to_string(size) + ": give a non-zero multiple of 4 KiB");
  if (size > kMaxRamSize)
    throw EmuError("RAM size " + hex(size) + " would reach the UART at physical 0x18020000: give at most " +
                   hex(kMaxRamSize) + " (393344K)");
}

Placement place_image(const ElfImage& elf, std::optional<uint32_t> entry, uint32_t ram_size) {
  check_ram_size(ram_size);
  uint32_t low = 0xFFFFFFFFu;
  uint64_t high = 0;
  for (const LoadSegment& s : elf.segments) {
    low = std::min(low, s.vaddr);
    high = std::max<uint64_t>(high, uint64_t(s.vaddr) + s.bytes.size());
  }
  Placement p{};
  // The subtraction may wrap, and adding the offset wraps back: linked at 0x81800000 and wanted at
  // 0x80060000, it is 0xFE860000.
  p.offset = entry ? *entry - elf.entry : 0;
  p.low = low;
  p.base = low + p.offset;
  p.entry = elf.entry + p.offset;

  const uint64_t ram_end = uint64_t(kRamBase) + ram_size;
  for (const LoadSegment& s : elf.segments) {
    const uint32_t at = s.vaddr + p.offset;
    // The end is summed in 64 bits, so a segment near the top of the address space cannot wrap and
    // pass.
    if (at < kRamBase || uint64_t(at) + s.bytes.size() > ram_end)
      throw EmuError("a segment placed at " + hex(at) + " does not fit the RAM (" + hex(kRamBase) + " to " +
                     hex(uint32_t(ram_end - 1)) + ")");
    // Both ranges are half-open: an image that ends exactly at 0x80001000 passes.
    if (at < kMonitorStub + kPage && at + s.bytes.size() > kMonitorStub)
      throw EmuError("the image placed at " + hex(p.base) + " overlaps the boot monitor at " + hex(kMonitorStub));
  }
  // The whole image is copied to the run address, so it can be no larger
  // than the room; this also bounds what flatten() allocates.
  if (high - low > board::kRoom)
    throw EmuError("the segments span " + std::to_string(high - low) + " bytes, from " + hex(low) +
                   ", more than the " + std::to_string(board::kRoom) + " bytes that the loader can copy");
  p.span = uint32_t(high - low);
  return p;
}

std::vector<uint8_t> flatten(const ElfImage& elf, const Placement& placement) {
  std::vector<uint8_t> flat(placement.span, 0);
  // Where segments overlap, the later one in the list wins.
  for (const LoadSegment& s : elf.segments)
    std::copy(s.bytes.begin(), s.bytes.end(), flat.begin() + (s.vaddr - placement.low));
  return flat;
}

}  // namespace emu
