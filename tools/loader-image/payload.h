// What loader-image knows about payload streams: making one from a kernel
// the way the delivered payload was made, reading its header as the loader
// does, and telling before the build whether the loader could boot it.
#ifndef TOOLS_LOADER_IMAGE_PAYLOAD_H
#define TOOLS_LOADER_IMAGE_PAYLOAD_H

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loader_image {

// The 13-byte LZMA-alone header: properties byte, dictionary size (LE32),
// uncompressed size (LE64).
constexpr uint32_t kHeaderSize = 13;
// The header and the 5 bytes that start the range decoder.
constexpr uint32_t kMinPayloadSize = 18;
// The loader's unknown-size value: the low half of the all-ones size.
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;

struct PayloadHeader {
  uint8_t properties;     // lc + 9 lp + 45 pb when below 225
  uint32_t dictionary_size;
  uint64_t uncompressed_size;

  bool valid_properties() const { return properties < 225; }
  uint32_t lc() const { return properties % 9; }
  uint32_t lp() const { return properties % 45 / 9; }
  uint32_t pb() const { return properties / 45; }
  // The loader keeps only the low 32 bits.
  uint32_t output_size() const { return uint32_t(uncompressed_size); }
};

// nullopt if the stream is shorter than its header.
std::optional<PayloadHeader> read_header(std::span<const uint8_t> payload);

// The kernel as an LZMA-alone stream: LZMA1 with lc 1, lp 2, pb 2, an 8 MiB
// dictionary, preset 9 extreme, its size in the header and no end marker.
// Throws std::runtime_error if liblzma fails.
std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel);

// What the loader would make of a payload stream, found by decoding it on the
// host with the loader's own decoder under the loader's rules.
struct PayloadVerdict {
  std::optional<PayloadHeader> header;
  bool decoded = false;          // the test-decode ran
  bool data_error = false;       // ... and ended in a data error
  bool end_marker = false;       // ... and the end marker ended it
  uint32_t decoded_size = 0;     // ... bytes it wrote
  std::string problem;           // why it would not boot; empty if it would

  bool boots() const { return problem.empty(); }
};

PayloadVerdict check_payload(std::span<const uint8_t> payload);

// 24772608 -> "24,772,608".
std::string with_commas(uint64_t n);

}  // namespace loader_image

#endif  // TOOLS_LOADER_IMAGE_PAYLOAD_H
