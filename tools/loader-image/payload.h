// What loader-image knows about payload streams: making one from a kernel
// the way the delivered payload was made, reading its header as the loader
// does, and telling before the build whether the loader could boot it.
#ifndef TOOLS_LOADER_IMAGE_PAYLOAD_H
#define TOOLS_LOADER_IMAGE_PAYLOAD_H

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

namespace loader_image {

// The 13-byte LZMA-alone header and the 5 bytes that start the range decoder.
constexpr uint32_t kMinPayloadSize = 18;

// The kernel as an LZMA-alone stream: LZMA1 with lc 1, lp 2, pb 2, an 8 MiB
// dictionary, preset 9 extreme, its size in the header and no end marker.
// Throws std::runtime_error if liblzma fails.
std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel);

// What the loader would make of a payload stream: its header read by the
// loader's own header reader, its data test-decoded on the host with the
// loader's own decoder, under the loader's rules for the declared size.
struct PayloadVerdict {
  bool whole_header = false;      // at least the 13 header bytes
  uint8_t properties = 0;
  bool valid_properties = false;  // below 225; then lc, lp, pb hold
  uint32_t lc = 0, lp = 0, pb = 0;
  uint32_t output_size = 0;       // the low 32 bits of the header's size, as the loader keeps it
  bool size_unknown = false;      // 0xFFFFFFFF: decoded up to an end marker within the room
  bool decoded = false;           // the test-decode ran
  bool data_error = false;        // ... and ended in a data error
  bool end_marker = false;        // ... and the end marker ended it
  uint32_t decoded_size = 0;      // ... bytes it wrote
  std::string kernel_sha256;      // ... their SHA-256 (hex) if the loader would enter them; else empty
  std::string problem;            // why it would not boot; empty if it would

  bool boots() const { return problem.empty(); }
};

PayloadVerdict check_payload(std::span<const uint8_t> payload);

// Formats that users hand over by mistake, known by their first bytes: an
// ELF file (a vmlinux, not the raw kernel), an .xz file, a gzip file.
enum class ForeignFormat { kNone, kElf, kXz, kGzip };
ForeignFormat foreign_format(std::span<const uint8_t> bytes);

// 24772608 -> "24,772,608".
std::string with_commas(uint64_t n);

}  // namespace loader_image

#endif  // TOOLS_LOADER_IMAGE_PAYLOAD_H
