/*
 * Makes LZMA-alone streams from raw kernels and predicts whether a given stream would boot.
 * compress_kernel writes the 13-byte header itself and lets liblzma append the raw LZMA1 data;
 * check_payload runs a stream through the loader's header reader, size rules and decoder on host
 * buffers, and stops where a fault makes the next step pointless. No state is kept between calls.
 */
#include "tools/loader-image/payload.h"

#include <lzma.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "decompress/lzma_decoder.h"
#include "decompress/payload.h"
#include "image/board.h"
#include "image/globals.h"
#include "tools/imagelib/sha256.h"

namespace loader_image {
namespace {

constexpr uint32_t kLc = 1, kLp = 2, kPb = 2;
constexpr uint32_t kDictionarySize = 8u << 20;

}  // namespace

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n);
  // Working from the right keeps the positions still to come valid: 24772608 gets a comma at 5,
  // then at 2, giving 24,772,608. Stopping above 0 avoids a leading comma on "123".
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

ForeignFormat foreign_format(std::span<const uint8_t> bytes) {
  auto starts_with = [&](std::initializer_list<uint8_t> magic) {
    // The length test comes first, so an input shorter than the magic is never read past its end.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts_with({0x7f, 'E', 'L', 'F'})) return ForeignFormat::kElf;
  if (starts_with({0xfd, '7', 'z', 'X', 'Z', 0x00})) return ForeignFormat::kXz;
  // With deflate, gzip's only method: a stream with lc 4, lp 3, pb 0 also starts with 0x1f.
  if (starts_with({0x1f, 0x8b, 0x08})) return ForeignFormat::kGzip;
  return ForeignFormat::kNone;
}

std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) throw std::runtime_error("liblzma: no preset 9e");
  opt.dict_size = kDictionarySize;
  opt.lc = kLc;
  opt.lp = kLp;
  opt.pb = kPb;
  opt.ext_flags = 0;  // no end marker: the size is in the header
  // LZMA1EXT is the LZMA1 variant that obeys ext_flags; the LZMA_VLI_UNKNOWN entry ends the filter
  // list.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::vector<uint8_t> out(kPayloadHeaderSize);
  // Here (2 * 5 + 2) * 9 + 1 = 109. The highest valid byte is (4 * 5 + 4) * 9 + 8 = 224, hence the
  // limit of 225 in check_payload.
  out[0] = uint8_t((kPb * 5 + kLp) * 9 + kLc);
  for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(kDictionarySize >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(uint64_t(kernel.size()) >> (8 * i));

  // LZMA1 grows incompressible data by well under 2%.
  size_t room = kernel.size() + kernel.size() / 16 + 4096;
  for (;;) {
    out.resize(kPayloadHeaderSize + room);
    // Each try encodes from the start, right behind the header, which resize preserves.
    size_t pos = kPayloadHeaderSize;
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(), out.data(), &pos,
                                                out.size());
    if (ret == LZMA_OK) {
      out.resize(pos);
      return out;
    }
    // LZMA_BUF_ERROR means that the output did not fit, the one failure that a larger buffer
    // cures.
    if (ret != LZMA_BUF_ERROR) throw std::runtime_error("liblzma failed to compress the kernel (code " +
                                                        std::to_string(int(ret)) + ")");
    room *= 2;
  }
}

PayloadVerdict check_payload(std::span<const uint8_t> payload) {
  PayloadVerdict v;
  const std::string room = with_commas(board::kRoom);
  v.whole_header = payload.size() >= kPayloadHeaderSize;
  if (payload.size() < kMinPayloadSize)
    v.problem = "the payload stream is " + std::to_string(payload.size()) +
                " bytes long; the loader needs at least 18 (the 13-byte LZMA header and 5 bytes of data): "
                "give a whole LZMA-alone stream";
  // A stream of 13 to 17 bytes goes on despite its problem, so that its header fields can still be
  // reported. The first problem found is kept.
  if (!v.whole_header) return v;

  // The loader's own reader, on globals of our own.
  LoaderGlobals g{};
  const HeaderStatus header = read_payload_header(g, payload.data(), payload.data() + payload.size());
  v.properties = payload[0];
  v.output_size = g.output_size;
  v.valid_properties = header == HeaderStatus::kValid;
  if (!v.valid_properties) {
    if (v.problem.empty())
      v.problem = "the payload stream's properties byte is " + std::to_string(v.properties) +
                  " (225 or more); the loader would stop with \"Incorrect LZMA stream properties!\": "
                  "make the stream with lc 0-8, lp 0-4, pb 0-4";
    return v;
  }
  v.lc = g.lc;
  v.lp = g.lp;
  v.pb = g.pb;
  if (!v.problem.empty()) return v;

  const OutputSizeClass size = classify_output_size(g.output_size);
  if (size == OutputSizeClass::kEmpty) {
    v.problem = "the payload stream's header declares a kernel of 0 bytes, which the loader refuses: "
                "put the kernel's size in the header";
    return v;
  }
  if (size == OutputSizeClass::kTooLarge) {
    v.problem = "the payload stream's header declares a kernel of " + with_commas(g.output_size) +
                " bytes, more than the " + room + " bytes of room below the run address: use a smaller kernel";
    return v;
  }
  v.size_unknown = size == OutputSizeClass::kUnknown;

  // The decoding that decompress_kernel does, into a buffer of our own.
  const uint32_t bound = v.size_unknown ? board::kRoom : g.output_size;
  std::vector<uint8_t> out(bound);
  std::vector<uint32_t> cells(board::lzma_cell_count(g.lc, g.lp));
  const LzmaResult r = lzma_decode(out.data(), bound, g.payload_next, uint32_t(g.payload_remaining), g.lc, g.lp,
                                   g.pb, cells.data(), v.size_unknown);
  v.decoded = true;
  v.data_error = r.status == LzmaStatus::kDataError;
  // With the size unknown the decoding ends well only at an end marker.
  v.end_marker = r.status == LzmaStatus::kEndMarker || (v.size_unknown && !v.data_error);
  v.decoded_size = r.out_pos;
  if (v.data_error && v.size_unknown) {
    v.problem = "the payload stream's size is unknown and its data does not decode to an end marker within the " +
                room + " bytes of room below the run address (data error after " + with_commas(r.out_pos) +
                " bytes of kernel): the kernel is too large, or the stream is damaged";
  } else if (v.data_error) {
    v.problem = "the payload stream does not decode (data error after " + with_commas(r.out_pos) +
                " bytes of kernel); the loader would stop with \"data error!\": give an undamaged LZMA-alone stream";
  } else if (r.out_pos == 0) {
    v.problem = "the payload stream's data ends in an end marker before any byte: the kernel is empty, and the "
                "loader would refuse it: give the stream of a real kernel";
  } else {
    // Hashes the bytes actually decoded, which are fewer than declared if an end marker came
    // early.
    v.kernel_sha256 = imagelib::sha256_hex(out.data(), r.out_pos);
  }
  return v;
}

}  // namespace loader_image
