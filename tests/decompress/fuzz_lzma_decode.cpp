// libFuzzer target: a payload stream (header plus data) two ways.
// - The decoder, with the output bounded to 64 KiB: every region ends at a
//   guard page, the decoder keeps its promises about where it stops and what
//   it leaves untouched, and liblzma's raw LZMA1 decoder, run under the same
//   rules (that size, or the end marker within it), gives the same verdict
//   and bytes where it can take the stream (lc + lp <= 4).
// - The loader's payload path: the header reader and decompress_payload as
//   the main routine runs them, the header's own size (unknown, near the
//   room), a stream shorter than its header; compared with the decoder's own
//   count and with liblzma reading the stream as a .lzma file.
// A disagreement for no reason that the loader means aborts.
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "decompress/payload.h"
#include "tests/decompress/guarded_buffer.h"
#include "tests/decompress/loader_oracle.h"

namespace {

constexpr uint32_t kOutputBound = 1 << 16;
constexpr uint8_t kFill = 0xEE;

void check(bool ok) {
  if (!ok) abort();
}

// One workspace per lc + lp, kept across runs: the largest is 12.6 MB.
uint32_t* cells_for(uint32_t lc, uint32_t lp) {
  static std::unique_ptr<GuardedBuffer> cells[13];
  std::unique_ptr<GuardedBuffer>& c = cells[lc + lp];
  if (!c) c = std::make_unique<GuardedBuffer>(4 * board::lzma_cell_count(lc, lp));
  return c->words();
}

// liblzma under the decoder's rules for this call: out_size bytes, or the
// end marker within them when it is required; the first byte, which the
// decoder shifts out unread, as liblzma wants it; a dictionary as large as
// the output, which is the decoder's. An end marker before out_size ends the
// data for both.
void compare_with_liblzma(const uint8_t* data, uint32_t size, uint32_t lc, uint32_t lp, uint32_t pb,
                          uint32_t out_size, bool marker_required, const LzmaResult& r, const uint8_t* out) {
  if (lc + lp > LZMA_LCLP_MAX) return;
  std::vector<uint8_t> in(data, data + size);
  if (!in.empty()) in[0] = 0;
  const bool ended_early = r.status == LzmaStatus::kEndMarker;
  oracle::AloneHeader h{uint8_t(lc + 9 * lp + 45 * pb), out_size,
                        marker_required || ended_early ? LZMA_VLI_UNKNOWN : out_size};
  static std::vector<uint8_t> theirs(kOutputBound);
  const oracle::LiblzmaVerdict l = oracle::liblzma_verdict(h, in, theirs.data(), out_size);
  check(l.took);
  const bool ours = r.status != LzmaStatus::kDataError;
  check(ours == l.accepted);
  if (ours) check(l.written == r.out_pos && memcmp(theirs.data(), out, r.out_pos) == 0);
}

void decoder_path(const uint8_t* data, size_t size) {
  GuardedBuffer stream(std::vector<uint8_t>(data, data + size));
  LoaderGlobals g{};
  if (read_payload_header(g, stream.data(), stream.data() + size) != HeaderStatus::kValid) return;
  const bool unknown = g.output_size == kOutputSizeUnknown;
  const uint32_t out_size = g.output_size < kOutputBound ? g.output_size : kOutputBound;
  GuardedBuffer out(out_size, kFill);
  const uint32_t in_size = static_cast<uint32_t>(g.payload_remaining);
  const LzmaResult r = lzma_decode(out.data(), out_size, g.payload_next, in_size, g.lc, g.lp, g.pb,
                                   cells_for(g.lc, g.lp), unknown);
  check(r.out_pos <= out_size);
  if (r.status == LzmaStatus::kOutputFull) check(r.out_pos == out_size);
  if (r.status == LzmaStatus::kEndMarker) check(r.out_pos < out_size);
  for (uint32_t i = r.out_pos; i < out_size; i++) check(out.data()[i] == kFill);
  compare_with_liblzma(g.payload_next, in_size, g.lc, g.lp, g.pb, out_size, unknown, r, out.data());
}

// The whole room, as the payload path may fill it; pages cost only once
// written.
uint8_t* room() {
  static GuardedBuffer out(board::kRoom);
  return out.data();
}

// A stream shorter than its header: the header reader takes what lies
// behind it (here a filler; on the board the rest of the image), and the
// decoding then has no data.
void short_payload_path(const uint8_t* data, size_t size) {
  GuardedBuffer stream(std::vector<uint8_t>(data, data + size));
  const uint8_t* const end = stream.data() + size;
  LoaderGlobals g{};
  const auto read_byte = [&] {
    const uint32_t byte = g.payload_next < end ? *g.payload_next : 0xA5;
    g.payload_remaining = g.payload_remaining - 1;
    g.payload_next = g.payload_next + 1;
    return byte;
  };
  if (read_payload_header(g, stream.data(), end, read_byte) != HeaderStatus::kValid) return;
  check(g.payload_remaining < 0);
  const OutputSizeClass c = classify_output_size(g.output_size);
  if (c != OutputSizeClass::kFits && c != OutputSizeClass::kUnknown) return;
  check(decompress_payload(g, room(), cells_for(g.lc, g.lp)) == KernelStatus::kDataError);
}

void payload_path(const uint8_t* data, size_t size) {
  // lc + lp above 4, which liblzma cannot take, is the decoder path's: the
  // 3.1 M cells of lc 8 / lp 4, set up twice here, made the target 5 times
  // slower over its corpus.
  if (data[0] < kPropertiesLimit && data[0] % 9 + data[0] % 45 / 9 > LZMA_LCLP_MAX) return;
  GuardedBuffer stream(std::vector<uint8_t>(data, data + size));
  static std::vector<uint32_t> cells;
  const std::span<const uint8_t> payload(stream.data(), size);
  const oracle::LoaderVerdict v = oracle::loader_verdict(payload, room(), cells);
  static std::vector<uint8_t> theirs(board::kRoom);
  const oracle::Comparison c = oracle::compare_with_liblzma(payload, v, room(), theirs.data());
  check(!c.took || c.agreed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPayloadHeaderSize) {
    short_payload_path(data, size);
    return 0;
  }
  decoder_path(data, size);
  payload_path(data, size);
  return 0;
}
