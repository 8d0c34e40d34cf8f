// A small LZMA encoder for tests: it range-codes a script of symbols chosen
// by the test (literals, matches, repeat matches, short repeats, the end
// marker) with any lc, lp and pb, so that tests reach streams that no real
// encoder makes: a first symbol that is a match, a distance before the first
// byte, lc + lp above 4, a non-zero first range-coder byte.
//
// It keeps the same adaptive model as a decoder, so a decoder that follows
// the published algorithm decodes the script back to `expected`.
#ifndef TESTS_SUPPORT_LZMA_SCRIPT_ENCODER_H
#define TESTS_SUPPORT_LZMA_SCRIPT_ENCODER_H

#include <stdint.h>

#include <vector>

namespace lzma_script {

struct Symbol {
  enum Kind { kLiteral, kMatch, kRep, kShortRep, kEndMarker };
  Kind kind;
  uint32_t len = 0;    // match and repeat match: 2..273
  uint32_t dist = 0;   // match: the LZMA distance, 0 naming the byte just written
  uint32_t index = 0;  // repeat match: which repeat distance, 0..3
  uint8_t byte = 0;    // literal
};

inline Symbol literal(uint8_t byte) { return {Symbol::kLiteral, 0, 0, 0, byte}; }
inline Symbol match(uint32_t len, uint32_t dist) { return {Symbol::kMatch, len, dist, 0, 0}; }
inline Symbol rep(uint32_t index, uint32_t len) { return {Symbol::kRep, len, 0, index, 0}; }
inline Symbol short_rep() { return {Symbol::kShortRep, 0, 0, 0, 0}; }
inline Symbol end_marker() { return {Symbol::kEndMarker, 2, 0xFFFFFFFFu, 0, 0}; }

// Literals from a string, one symbol per byte.
std::vector<Symbol> literals(const char* text);

// One script after another.
inline std::vector<Symbol> operator+(std::vector<Symbol> a, const std::vector<Symbol>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Options {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
  // The range coder's first byte, which decoders shift out unseen; real
  // encoders always write 0 there.
  uint8_t first_byte = 0;
};

struct Stream {
  std::vector<uint8_t> data;      // range-coded data, without a header
  std::vector<uint8_t> expected;  // the bytes the script stands for; a copy
                                  // from before the first byte gives zeros
};

Stream encode(const std::vector<Symbol>& script, const Options& options = {});

// A 13-byte LZMA-alone header followed by data.
std::vector<uint8_t> with_header(uint8_t properties, uint32_t dict_size, uint64_t size,
                                 const std::vector<uint8_t>& data);

}  // namespace lzma_script

#endif  // TESTS_SUPPORT_LZMA_SCRIPT_ENCODER_H
