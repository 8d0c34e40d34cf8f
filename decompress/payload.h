// The payload stream: its 13-byte header and the decoding of the compressed
// data behind it into the output region.
//
// Each loader routine is a thin binding of a plain core to the loader
// globals and the link-time addresses; the cores take what they work on, so
// the host tests and the image tool run the same code.
#ifndef DECOMPRESS_PAYLOAD_H
#define DECOMPRESS_PAYLOAD_H

#include <stdint.h>

#include "decompress/lzma_decoder.h"
#include "image/board.h"
#include "image/globals.h"

// Header layout: properties byte, 32-bit dictionary size, 64-bit
// uncompressed size, all little-endian.
constexpr uint32_t kPayloadHeaderSize = 13;
// Properties bytes from this value up name no lc/lp/pb.
constexpr uint32_t kPropertiesLimit = 9 * 5 * 5;  // 225
// The low word of the all-ones "size unknown" value that xz-utils' .lzma
// writer puts in every header; its data ends in an end marker.
constexpr uint32_t kOutputSizeUnknown = 0xFFFFFFFFu;

enum class HeaderStatus : uint32_t {
  kValid,              // lc, lp, pb and output_size stored
  kInvalidProperties,  // properties byte 225 or more; lc, lp, pb untouched
};

enum class KernelStatus : uint32_t {
  kSuccess,    // the output holds the kernel (up to an end marker, if any)
  kDataError,  // the data cannot be decoded, or (size unknown) did not end in an end marker
  kEmpty,      // the stream decoded well but wrote nothing: an end marker came first
};

// What a header's output_size means for the boot.
enum class OutputSizeClass : uint32_t {
  kFits,      // 1 .. room: decoded up to that size
  kUnknown,   // 0xFFFFFFFF: decoded up to the end marker, within the room
  kEmpty,     // 0: refused, the kernel cache sweep would wrap
  kTooLarge,  // above the room: refused, the output would overwrite the loader
};

constexpr OutputSizeClass classify_output_size(uint32_t output_size) {
  if (output_size == 0) return OutputSizeClass::kEmpty;
  if (output_size == kOutputSizeUnknown) return OutputSizeClass::kUnknown;
  if (output_size > board::kRoom) return OutputSizeClass::kTooLarge;
  return OutputSizeClass::kFits;
}

// Takes the next payload byte, zero-extended. Tests neither global:
// payload_remaining may go below zero.
inline uint32_t payload_read_byte(LoaderGlobals& g) {
  g.payload_remaining = g.payload_remaining - 1;
  uint32_t byte = *g.payload_next;
  g.payload_next = g.payload_next + 1;
  return byte;
}

// Points the reader at the stream [start, end), takes the 13 header bytes
// through read_byte and stores output_size; only then tests the properties
// byte, and on success stores pb, lp and lc. Leaves payload_next at the
// compressed data and payload_remaining at its length.
template <typename ReadByte>
inline HeaderStatus read_payload_header(LoaderGlobals& g, const uint8_t* start,
                                        const uint8_t* end, ReadByte read_byte) {
  g.payload_next = start;
  g.payload_remaining = static_cast<int32_t>(end - start);

  // Loops kept as loops: the header is read once, and unrolled the 13 calls
  // take 384 bytes of code (clang).
  uint8_t props_and_dict[5];  // properties byte, then the ignored dictionary size
#pragma GCC unroll 1
  for (uint32_t i = 0; i < 5; i++) props_and_dict[i] = static_cast<uint8_t>(read_byte());

  uint32_t size = 0;
#pragma GCC unroll 1
  for (uint32_t i = 0; i < 4; i++) size |= read_byte() << (8 * i);
  g.output_size = size;
#pragma GCC unroll 1
  for (uint32_t i = 0; i < 4; i++) read_byte();  // high word of the size: dropped

  uint32_t p = props_and_dict[0];
  if (p >= kPropertiesLimit) return HeaderStatus::kInvalidProperties;
  // P = lc + 9 lp + 45 pb, split by repeated subtraction rather than a
  // division (clang makes a multiply of it; the results are the same).
  uint32_t pb = 0;
  while (p >= 45) {
    p -= 45;
    pb++;
  }
  uint32_t lp = 0;
  while (p >= 9) {
    p -= 9;
    lp++;
  }
  g.pb = pb;
  g.lp = lp;
  g.lc = p;
  return HeaderStatus::kValid;
}

inline HeaderStatus read_payload_header(LoaderGlobals& g, const uint8_t* start,
                                        const uint8_t* end) {
  return read_payload_header(g, start, end, [&g] { return payload_read_byte(g); });
}

// Decodes the compressed data that the header reader left in the globals
// into out, with the probability cells at workspace
// (board::lzma_cell_count(lc, lp) words). A known output_size bounds the
// output; with the unknown size the room does, and only an end marker ends
// the decoding well. A stream that writes nothing would hand over whatever
// lies at the load address, like a declared size of 0. The caller has
// refused the other sizes that classify_output_size does not call kFits.
LZMA_INLINE KernelStatus decompress_payload(LoaderGlobals& g, uint8_t* out, uint32_t* workspace) {
  g.workspace = workspace;
  const uint32_t output_size = g.output_size;
  const bool size_unknown = output_size == kOutputSizeUnknown;
  // Only a stream shorter than its own header leaves a negative count; read
  // nothing past the image then.
  const uint32_t in_size = g.payload_remaining < 0 ? 0 : static_cast<uint32_t>(g.payload_remaining);
  const LzmaResult r = lzma_decode(out, size_unknown ? board::kRoom : output_size, g.payload_next,
                                   in_size, g.lc, g.lp, g.pb, workspace, size_unknown);
  if (r.status == LzmaStatus::kDataError) return KernelStatus::kDataError;
  if (r.out_pos == 0) return KernelStatus::kEmpty;
  return KernelStatus::kSuccess;
}

// The loader's routines, bound to loader_globals, the payload stream in the
// running image, the load address and the workspace at the stack top. C
// names, so that the board's programs and tools find them by name.
extern "C" {
uint32_t payload_read_byte();
HeaderStatus read_payload_header();
KernelStatus decompress_kernel();
}

#endif  // DECOMPRESS_PAYLOAD_H
