/*
 * Turns the raw bytes of an executable into an entry address and copies of its loadable segments.
 * Header fields are checked first, then the bounds of the program header table, then each
 * segment's range, so reads stay inside the file. Failures go through bad(), which throws, so a
 * partial image is never returned.
 */
#include "emu/elf_image.h"

#include <string>

#include "emu/error.h"

namespace emu {

namespace {

// Doesn't check bounds: the caller must know that at + 3 is inside the span.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t be16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

[[noreturn]] void bad(const std::string& what) {
  throw EmuError("not a bootable image file: " + what);
}

}  // namespace

ElfImage read_elf_image(std::span<const uint8_t> file) {
  constexpr size_t kHeader = 52, kPhEntry = 32;
  constexpr uint32_t kPtLoad = 1;
  if (file.size() < kHeader) bad("shorter than an ELF32 header");
  if (!(file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F')) bad("no ELF magic");
  if (file[4] != 1) bad("not ELF32");
  if (file[5] != 2) bad("not big-endian");
  if (be16(file, 18) != 8) bad("not a MIPS file (e_machine " + std::to_string(be16(file, 18)) + ")");
  if (be16(file, 16) != 2) bad("not an executable (e_type " + std::to_string(be16(file, 16)) + ")");
  const uint32_t phoff = be32(file, 28);
  const uint16_t phentsize = be16(file, 42);
  const uint16_t phnum = be16(file, 44);
  if (phentsize != kPhEntry) bad("program header entries of " + std::to_string(phentsize) + " bytes");
  // Summed in 64 bits, as a phoff near 4 GiB would wrap in 32 and pass.
  if (uint64_t(phoff) + uint64_t(phnum) * kPhEntry > file.size()) bad("program headers past the end of the file");

  ElfImage image{be32(file, 24), {}};
  // Segments that share file bytes are refused once they add up to more
  // than the file: else a few KB of program headers, each naming the whole
  // file, would be copied into gigabytes.
  uint64_t copied = 0;
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t(i) * kPhEntry;
    if (be32(file, ph) != kPtLoad) continue;
    const uint32_t offset = be32(file, ph + 4);
    const uint32_t vaddr = be32(file, ph + 8);
    const uint32_t filesz = be32(file, ph + 16);
    if (uint64_t(offset) + filesz > file.size())
      bad("segment " + std::to_string(i) + " runs past the end of the file");
    // A segment without file bytes adds nothing, so a file with only such segments is refused
    // below.
    if (filesz == 0) continue;
    copied += filesz;
    // Thrown before the copy: if two segments each name all of a 4096-byte file, the second brings
    // the sum to 8192.
    if (copied > file.size())
      bad("segment " + std::to_string(i) + " shares file bytes with another: the segments add up to more than the file");
    image.segments.push_back({vaddr, std::vector<uint8_t>(file.begin() + offset,
                                                          file.begin() + offset + filesz)});
  }
  if (image.segments.empty()) bad("no loadable segment");
  return image;
}

}  // namespace emu
