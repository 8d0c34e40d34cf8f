// The image file that the boot monitor loads: an ELF32 big-endian MIPS
// executable whose one loadable segment puts the flat loader image at the
// load address. Host only.
//
// Layout, to the byte: ELF header (52), one program header (32), zeros up to
// 0x1000, the image as `.text`, then at the next multiple of 4 `.symtab`
// (6 symbols, 96 bytes), `.strtab` (81), `.shstrtab` (33), and at the next
// multiple of 4 the section header table (5 x 40 bytes), which ends the file.
// The symbols are `startup` (the entry, the image's first byte) and
// `_binary_loader_bin_start`, `_binary_loader_bin_end`,
// `_binary_loader_bin_size` for the image in the segment.
#ifndef IMAGE_IMAGE_FILE_H
#define IMAGE_IMAGE_FILE_H

#include <stdint.h>

#include <span>
#include <vector>

namespace imagelib {

// File offset of `.text`, and the segment's alignment.
constexpr uint32_t kImageFileTextOffset = 0x1000;

// Bytes of the image file for a loader image of image_size bytes
// (4,912,220 -> 4,916,728).
uint32_t image_file_size(uint32_t image_size);

// The image file for the flat loader image (run address up to the image end).
// Throws std::invalid_argument for an empty image or one longer than the room
// below the run address, which no boot could load.
std::vector<uint8_t> make_image_file(std::span<const uint8_t> image);

}  // namespace imagelib

#endif  // IMAGE_IMAGE_FILE_H
