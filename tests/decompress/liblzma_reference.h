// liblzma as the reference: raw LZMA1 streams with a chosen lc/lp/pb,
// dictionary size and end marker, and the reference decoding of them.
#ifndef TESTS_DECOMPRESS_LIBLZMA_REFERENCE_H
#define TESTS_DECOMPRESS_LIBLZMA_REFERENCE_H

#include <lzma.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

struct LzmaParams {
  uint32_t preset;
  uint32_t lc, lp, pb;
  uint32_t dict_size;
  bool end_marker;
};

inline lzma_options_lzma liblzma_options(const LzmaParams& p, uint64_t size) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, p.preset)) throw std::runtime_error("bad preset");
  o.lc = p.lc;
  o.lp = p.lp;
  o.pb = p.pb;
  o.dict_size = p.dict_size;
  o.ext_flags = p.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(o, size);
  return o;
}

inline std::vector<uint8_t> run_liblzma(lzma_stream& s, const std::vector<uint8_t>& in,
                                        size_t out_limit) {
  std::vector<uint8_t> out(out_limit + 64);
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  size_t n = out.size() - s.avail_out;
  lzma_end(&s);
  if (r != LZMA_STREAM_END) throw std::runtime_error("liblzma: " + std::to_string(r));
  out.resize(n);
  return out;
}

// Raw LZMA1 data (no header) made by liblzma's encoder.
inline std::vector<uint8_t> liblzma_encode(const std::vector<uint8_t>& data, const LzmaParams& p) {
  lzma_options_lzma o = liblzma_options(p, data.size());
  lzma_filter f[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  return run_liblzma(s, data, data.size() + data.size() / 2 + 1024);
}

// liblzma's decoding of raw data of a known size.
inline std::vector<uint8_t> liblzma_decode(const std::vector<uint8_t>& raw, uint64_t size,
                                           const LzmaParams& p) {
  lzma_options_lzma o = liblzma_options(p, size);
  lzma_filter f[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) throw std::runtime_error("lzma_raw_decoder");
  return run_liblzma(s, raw, size);
}

// A whole .lzma file as xz-utils writes it: size unknown, end marker.
inline std::vector<uint8_t> liblzma_alone_encode(const std::vector<uint8_t>& data, uint32_t preset) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, preset)) throw std::runtime_error("bad preset");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &o) != LZMA_OK) throw std::runtime_error("lzma_alone_encoder");
  return run_liblzma(s, data, data.size() + data.size() / 2 + 1024);
}

#endif  // TESTS_DECOMPRESS_LIBLZMA_REFERENCE_H
