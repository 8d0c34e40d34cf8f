// decoder-count DECODER STREAM.lzma
//
// Decodes the stream once with the named decoder (ours, liblzma or LzmaDec)
// and prints the number of output bytes. Meant to run under
// valgrind --tool=callgrind --collect-atstart=no: only the decoding call is
// collected, not the reading of the file or the set-up around it.
#include <stdio.h>
#include <valgrind/callgrind.h>

#include <string>
#include <vector>

#include "bench/decoder/decoders.h"

int main(int argc, char** argv) {
  const bench::Decoder* decoder = argc == 3 ? bench::find_decoder(argv[1]) : nullptr;
  if (decoder == nullptr) {
    fprintf(stderr, "usage: decoder-count ours|liblzma|LzmaDec STREAM.lzma\n");
    return 2;
  }
  bench::Stream stream;
  std::string why;
  if (!bench::load_stream(argv[2], &stream, &why)) {
    fprintf(stderr, "decoder-count: %s\n", why.c_str());
    return 1;
  }
  std::vector<uint8_t> out(stream.out_size);

  CALLGRIND_TOGGLE_COLLECT;
  const bool ok = decoder->decode(stream, out.data());
  CALLGRIND_TOGGLE_COLLECT;

  if (!ok) {
    fprintf(stderr, "decoder-count: %s cannot decode %s\n", decoder->name, argv[2]);
    return 1;
  }
  printf("%u\n", stream.out_size);
  return 0;
}
