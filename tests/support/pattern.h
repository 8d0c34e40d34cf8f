// Test bytes that look like nothing in particular, the same on every run.
#ifndef TESTS_SUPPORT_PATTERN_H
#define TESTS_SUPPORT_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test_data {

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 23);
  }
  return out;
}

}  // namespace test_data

#endif  // TESTS_SUPPORT_PATTERN_H
