// The boot monitor's view of an image file: its entry point and the bytes of
// its loadable segments, nothing else.
#ifndef EMU_ELF_IMAGE_H
#define EMU_ELF_IMAGE_H

#include <stdint.h>

#include <span>
#include <vector>

namespace emu {

struct LoadSegment {
  uint32_t vaddr;
  std::vector<uint8_t> bytes;  // p_filesz bytes from p_offset
};

struct ElfImage {
  uint32_t entry;
  std::vector<LoadSegment> segments;  // in program-header order, at least one
};

// Reads an ELF32 big-endian MIPS executable by its program headers. Throws
// EmuError naming the field that is wrong.
ElfImage read_elf_image(std::span<const uint8_t> file);

}  // namespace emu

#endif  // EMU_ELF_IMAGE_H
