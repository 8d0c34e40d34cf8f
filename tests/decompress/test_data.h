// Inputs for the decoder tests: made here, deterministic, a few kinds that
// stress different parts of the model.
#ifndef TESTS_DECOMPRESS_TEST_DATA_H
#define TESTS_DECOMPRESS_TEST_DATA_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

inline uint32_t test_rand(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Words drawn from a small vocabulary: literals with context, many short matches.
inline std::vector<uint8_t> text_bytes(size_t n, uint32_t seed = 1) {
  static const char* const words[] = {"the ",   "kernel ", "loader ", "decodes ", "stream ",
                                      "into ",  "memory, ", "and ",   "jumps ",   "to ",
                                      "entry.\n", "LZMA ",  "range ", "coder ",   "state "};
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const char* w = words[test_rand(seed) % 15];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(n);
  return out;
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed = 7) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(test_rand(seed) >> 11);
  return out;
}

// Machine code: this test program's own bytes.
inline std::vector<uint8_t> code_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  FILE* f = fopen("/proc/self/exe", "rb");
  size_t got = f ? fread(out.data(), 1, n, f) : 0;
  if (f) fclose(f);
  out.resize(got);
  return out;
}

#endif  // TESTS_DECOMPRESS_TEST_DATA_H
