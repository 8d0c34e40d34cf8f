// The decoders that the benchmarks compare, each run the same way: one call
// over a whole LZMA-alone stream in memory into one flat output buffer.
#ifndef BENCH_DECODER_DECODERS_H
#define BENCH_DECODER_DECODERS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

// An LZMA-alone stream of known size, held in memory.
struct Stream {
  std::vector<uint8_t> bytes;  // header and compressed data
  uint32_t lc, lp, pb;
  uint32_t out_size;  // from the header; the benchmarks need it known
};

// Reads and checks an LZMA-alone file; on failure returns false and says why.
bool load_stream(const std::string& path, Stream* stream, std::string* why);

// One decoder: `decode` writes stream.out_size bytes to out and returns true,
// or returns false if it could not decode the stream.
struct Decoder {
  const char* name;
  bool (*decode)(const Stream& stream, uint8_t* out);
};

// Ours, liblzma, LzmaDec: the order of the benchmarks and of their ratios.
const std::vector<Decoder>& decoders();
const Decoder* find_decoder(const std::string& name);

}  // namespace bench

#endif  // BENCH_DECODER_DECODERS_H
