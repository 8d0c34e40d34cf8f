// libFuzzer target: a payload stream (header plus data) through the header
// reader and the decoder, with the output bounded to 64 KiB. Every region
// ends at a guard page; the checks are the decoder's promises about where it
// stops and what it leaves untouched.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "decompress/payload.h"
#include "tests/decompress/guarded_buffer.h"

namespace {

constexpr uint32_t kOutputBound = 1 << 16;
constexpr uint8_t kFill = 0xEE;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPayloadHeaderSize) return 0;
  GuardedBuffer stream(std::vector<uint8_t>(data, data + size));
  LoaderGlobals g{};
  if (read_payload_header(g, stream.data(), stream.data() + size) != HeaderStatus::kValid) return 0;

  // One workspace per lc + lp, kept across runs: the largest is 12.6 MB.
  static std::unique_ptr<GuardedBuffer> cells[13];
  const uint32_t bits = g.lc + g.lp;
  if (!cells[bits]) cells[bits] = std::make_unique<GuardedBuffer>(4 * board::lzma_cell_count(g.lc, g.lp));

  const uint32_t out_size = g.output_size < kOutputBound ? g.output_size : kOutputBound;
  GuardedBuffer out(out_size, kFill);
  const LzmaResult r = lzma_decode(out.data(), out_size, g.payload_next,
                                   static_cast<uint32_t>(g.payload_remaining), g.lc, g.lp, g.pb,
                                   cells[bits]->words());
  check(r.out_pos <= out_size);
  if (r.status == LzmaStatus::kOutputFull) check(r.out_pos == out_size);
  if (r.status == LzmaStatus::kEndMarker) check(r.out_pos < out_size);
  for (uint32_t i = r.out_pos; i < out_size; i++) check(out.data()[i] == kFill);
  return 0;
}
