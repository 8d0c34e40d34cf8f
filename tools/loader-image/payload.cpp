#include "tools/loader-image/payload.h"

#include <lzma.h>

#include <stdexcept>

#include "image/board.h"

// TEMPORARY: the loader's decoder has not landed on main yet. Until it does,
// the test-decode is a stub that trusts the header; remove this switch once
// decompress/lzma_decoder.h is merged.
#if __has_include("decompress/lzma_decoder.h")
#define LOADER_IMAGE_HAVE_DECODER 1
#include "decompress/lzma_decoder.h"
#else
#define LOADER_IMAGE_HAVE_DECODER 0
#endif

namespace loader_image {
namespace {

constexpr uint32_t kLc = 1, kLp = 2, kPb = 2;
constexpr uint32_t kDictionarySize = 8u << 20;

struct DecodeResult {
  bool data_error;
  bool end_marker;
  uint32_t out_pos;
};

// The loader's decoding: out_size bytes at most, output its own dictionary.
DecodeResult test_decode(std::span<const uint8_t> data, const PayloadHeader& h, uint32_t out_size) {
#if LOADER_IMAGE_HAVE_DECODER
  std::vector<uint8_t> out(out_size);
  std::vector<uint32_t> cells(board::lzma_cell_count(h.lc(), h.lp()));
  const LzmaResult r = lzma_decode(out.data(), out_size, data.data(), uint32_t(data.size()), h.lc(), h.lp(), h.pb(),
                                   cells.data());
  return {r.status == LzmaStatus::kDataError, r.status == LzmaStatus::kEndMarker, r.out_pos};
#else
  (void)data;
  (void)h;
  // TEMPORARY stub: see above. Takes the header's word for it.
  const bool unknown = out_size == board::kRoom && h.output_size() == kSizeUnknown;
  return {false, unknown, unknown ? 0 : out_size};
#endif
}

}  // namespace

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

std::optional<PayloadHeader> read_header(std::span<const uint8_t> p) {
  if (p.size() < kHeaderSize) return std::nullopt;
  PayloadHeader h{};
  h.properties = p[0];
  for (int i = 3; i >= 0; --i) h.dictionary_size = h.dictionary_size << 8 | p[1 + i];
  for (int i = 7; i >= 0; --i) h.uncompressed_size = h.uncompressed_size << 8 | p[5 + i];
  return h;
}

std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) throw std::runtime_error("liblzma: no preset 9e");
  opt.dict_size = kDictionarySize;
  opt.lc = kLc;
  opt.lp = kLp;
  opt.pb = kPb;
  opt.ext_flags = 0;  // no end marker: the size is in the header
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::vector<uint8_t> out(kHeaderSize);
  out[0] = uint8_t((kPb * 5 + kLp) * 9 + kLc);
  for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(kDictionarySize >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(uint64_t(kernel.size()) >> (8 * i));

  // LZMA1 grows incompressible data by well under 2%.
  size_t room = kernel.size() + kernel.size() / 16 + 4096;
  for (;;) {
    out.resize(kHeaderSize + room);
    size_t pos = kHeaderSize;
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(), out.data(), &pos,
                                                out.size());
    if (ret == LZMA_OK) {
      out.resize(pos);
      return out;
    }
    if (ret != LZMA_BUF_ERROR) throw std::runtime_error("liblzma failed to compress the kernel (code " +
                                                        std::to_string(int(ret)) + ")");
    room *= 2;
  }
}

PayloadVerdict check_payload(std::span<const uint8_t> payload) {
  PayloadVerdict v;
  const std::string room = with_commas(board::kRoom);
  v.header = read_header(payload);
  if (payload.size() < kMinPayloadSize) {
    v.problem = "the payload stream is " + std::to_string(payload.size()) +
                " bytes long; the loader needs at least 18 (the 13-byte LZMA header and 5 bytes of data): "
                "give a whole LZMA-alone stream";
    return v;
  }
  const PayloadHeader& h = *v.header;
  if (!h.valid_properties()) {
    v.problem = "the payload stream's properties byte is " + std::to_string(h.properties) +
                " (225 or more); the loader would stop with \"Incorrect LZMA stream properties!\": "
                "make the stream with lc 0-8, lp 0-4, pb 0-4";
    return v;
  }
  const uint32_t size = h.output_size();
  if (size == 0) {
    v.problem = "the payload stream's header declares a kernel of 0 bytes, which the loader refuses: "
                "put the kernel's size in the header";
    return v;
  }
  if (size > board::kRoom && size != kSizeUnknown) {
    v.problem = "the payload stream's header declares a kernel of " + with_commas(size) + " bytes, more than the " +
                room + " bytes of room below the run address: use a smaller kernel";
    return v;
  }

  const DecodeResult r = test_decode(payload.subspan(kHeaderSize), h, size == kSizeUnknown ? board::kRoom : size);
  v.decoded = true;
  v.data_error = r.data_error;
  v.end_marker = r.end_marker;
  v.decoded_size = r.out_pos;
  if (r.data_error) {
    v.problem = "the payload stream does not decode (data error after " + with_commas(r.out_pos) +
                " bytes of kernel); the loader would stop with \"data error!\": give an undamaged LZMA-alone stream";
  } else if (size == kSizeUnknown && !r.end_marker) {
    v.problem = "the payload stream's size is unknown and its data has no end marker within the " + room +
                " bytes of room below the run address: the kernel is too large, or the stream is damaged";
  }
  return v;
}

}  // namespace loader_image
