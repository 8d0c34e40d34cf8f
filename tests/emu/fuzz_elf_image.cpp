// libFuzzer target: an image file through loader-emu's ELF reader and the
// boot monitor's placement, as loader-emu takes them before Unicorn starts.
// Either may refuse (EmuError); what they accept must hold what the
// emulator relies on: segments inside the file, placed inside RAM and off
// the monitor's page, a span no larger than the room, flattened in place.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "emu/elf_image.h"
#include "emu/error.h"
#include "emu/placement.h"
#include "image/board.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void place(const emu::ElfImage& elf, std::optional<uint32_t> entry, uint32_t ram_size) {
  emu::Placement p;
  try {
    p = emu::place_image(elf, entry, ram_size);
  } catch (const emu::EmuError&) {
    return;
  }
  check(p.span <= board::kRoom);
  check(p.entry == elf.entry + p.offset);
  if (entry) check(p.entry == *entry);
  for (const emu::LoadSegment& s : elf.segments) {
    const uint64_t at = uint32_t(s.vaddr + p.offset);
    check(at >= emu::kRamBase && at + s.bytes.size() <= uint64_t(emu::kRamBase) + ram_size);
    check(at + s.bytes.size() <= emu::kMonitorStub || at >= emu::kMonitorStub + emu::kPage);
    check(s.vaddr >= p.low && uint64_t(s.vaddr - p.low) + s.bytes.size() <= p.span);
  }
  const std::vector<uint8_t> flat = emu::flatten(elf, p);
  check(flat.size() == p.span);
  // The last segment in program-header order wins where they overlap.
  const emu::LoadSegment& last = elf.segments.back();
  check(std::equal(last.bytes.begin(), last.bytes.end(), flat.begin() + (last.vaddr - p.low)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emu::ElfImage elf;
  try {
    elf = emu::read_elf_image({data, size});
  } catch (const emu::EmuError&) {
    return 0;
  }
  check(!elf.segments.empty());
  size_t total = 0;
  for (const emu::LoadSegment& s : elf.segments) {
    check(!s.bytes.empty());
    total += s.bytes.size();
  }
  check(total <= size);
  for (const std::optional<uint32_t> entry :
       {std::optional<uint32_t>(), std::optional<uint32_t>(board::kLoadAddress),
        std::optional<uint32_t>(board::kRunAddress - 0x1000)}) {
    place(elf, entry, 64u << 20);
    place(elf, entry, emu::kMaxRamSize);
  }
  return 0;
}
