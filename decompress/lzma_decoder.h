// The LZMA decoder: one call over a whole input window into a flat output
// region that is also the dictionary, with the probability cells in memory
// that the caller supplies. Freestanding and header-only, so that the host
// tests and benchmarks call exactly the code that the board inlines into
// decompress_kernel.
//
// The model is the published LZMA1 one: an adaptive binary range decoder with
// 11-bit probabilities, 12 states, four repeat distances, match lengths 2 to
// 273 and the end marker at distance 0xFFFFFFFF.
#ifndef DECOMPRESS_LZMA_DECODER_H
#define DECOMPRESS_LZMA_DECODER_H

#include <stdint.h>

#define LZMA_INLINE inline __attribute__((always_inline))

enum class LzmaStatus : uint32_t {
  // out_size bytes were written and the stream ends there: the range
  // decoder's code is 0, or the one symbol after the last byte is an end
  // marker that leaves it 0.
  kOutputFull,
  // An end marker ended the decoding after out_pos (< out_size) bytes, with
  // code 0; nothing at or above out_pos was written.
  kEndMarker,
  // The data is not a stream this decoder can finish, for one of these
  // causes, which the status does not tell apart: the input ran out while a
  // byte was needed; a match or repeat match reached before the first
  // output byte; a short repeat came first; a match ran past out_size; the
  // stream did not end where the decoding did (code not 0 after an end
  // marker, or at out_size with anything but an end marker next); or, after
  // the last symbol, range is below 2^24 with no input byte left to take.
  // out_pos bytes were written, those before the failing symbol.
  kDataError,
};

struct LzmaResult {
  LzmaStatus status;
  uint32_t out_pos;  // bytes written from out
};

namespace lzma {

// Cells of the fixed model, in the published order; literal coders follow.
constexpr uint32_t kNumStates = 12;
constexpr uint32_t kPosStatesMax = 16;            // 1 << 4, the largest pb
constexpr uint32_t kIsMatch = 0;                  // [state][pos_state]
constexpr uint32_t kIsRep = kIsMatch + kNumStates * kPosStatesMax;  // 192, [state]
constexpr uint32_t kIsRepG0 = kIsRep + kNumStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kNumStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kNumStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kNumStates;  // [state][pos_state]
constexpr uint32_t kPosSlot = kIsRep0Long + kNumStates * kPosStatesMax;  // [len_state][64]
constexpr uint32_t kSpecPos = kPosSlot + 4 * 64;  // reverse trees of slots 4..13
constexpr uint32_t kAlign = kSpecPos + 114;       // 128 short distances - 14 slots
constexpr uint32_t kLenCoder = kAlign + 16;
constexpr uint32_t kRepLenCoder = kLenCoder + 514;
constexpr uint32_t kLiteral = kRepLenCoder + 514;
constexpr uint32_t kLiteralCoderSize = 0x300;

// Within a length coder: two choice bits, then 16 low and 16 mid 3-bit trees
// (one per pos_state), then one 8-bit tree: 2 + 128 + 128 + 256 = 514 cells.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
constexpr uint32_t kLenMid = kLenLow + kPosStatesMax * 8;
constexpr uint32_t kLenHigh = kLenMid + kPosStatesMax * 8;

static_assert(kLiteral == 1846, "the fixed model takes 1846 cells");

constexpr uint32_t kTopValue = 1u << 24;  // normalise below this
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;  // 2048
constexpr uint32_t kProbInit = kProbOne / 2;    // 1024
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kLitStates = 7;  // states 0..6 follow a literal
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;

// A word at any byte address, for copies: lwl/lwr and swl/swr on the board.
typedef uint32_t UnalignedWord __attribute__((aligned(1), may_alias));

// The binary range decoder over a window [in, in_end).
// Invariants: in <= in_end, or both are null once a byte was wanted at the
// window end (exhausted()); from then on no byte is read, and the caller ends
// with a data error before it writes another byte. Marking exhaustion in the
// pointers rather than in a flag keeps a register free: 0.9% fewer
// instructions on the board with mips gcc, 0.8% with clang.
//
// Figures in this file: the change in instructions per output byte of the
// whole decoding on the benchmark corpus (scripts/make-corpus.sh), board
// builds, against the same code without the trick; build/bench/board/
// board-bench counts them after the trick is undone.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  const uint8_t* in_end;

  LZMA_INLINE bool exhausted() const { return in_end == nullptr; }

  // Before every bit, as the published decoder does: the final test then sees
  // a range that still waits for its byte.
  LZMA_INLINE void normalize() {
    // range < 2^24 as a shift: no constant to hold in a register, which
    // the board runs short of. 1.8% fewer instructions (mips gcc; clang
    // makes the same code of both).
    if (__builtin_expect((range >> 24) == 0, 0)) {
      // Both shifts before the test of the window, whose delay slot one of
      // them fills: 0.6% fewer instructions (mips gcc) and 0.4 KB less
      // code, 0.2% (clang). Once exhausted, code is never looked at again.
      range <<= 8;
      code <<= 8;
      if (__builtin_expect(in == in_end, 0)) {
        in = in_end = nullptr;  // stays equal: no byte is ever read again
      } else {
        code |= *in++;
      }
    }
  }

  // One probability-coded decision on *prob, returned: both runs once the
  // cell is loaded, then on0 or on1 in the decision's own path.
  template <typename Both, typename On0, typename On1>
  LZMA_INLINE uint32_t decide(uint32_t* prob, Both both, On0 on0, On1 on1) {
    normalize();
    uint32_t p = *prob;
    uint32_t bound = (range >> kProbBits) * p;
    const uint32_t p1 = p - (p >> kMoveBits);
    both();
    if (code < bound) {
      range = bound;
      // (0 - p) & 2047 is 2048 - p, as 0 < p < 2048, again without a
      // constant register: 4.1% fewer instructions (mips gcc), 0.3% (clang).
      *prob = p + (((0u - p) & (kProbOne - 1)) >> kMoveBits);
      on0();
      return 0;
    }
    range -= bound;
    code -= bound;
    *prob = p1;
    on1();
    return 1;
  }

  LZMA_INLINE uint32_t bit(uint32_t* prob) {
    return decide(prob, [] {}, [] {}, [] {});
  }

  // bit() one step down a tree: m (a node's byte offset, see cell()) becomes
  // 2m + 4 x bit, each path doing its own part. With the bit as a value
  // that then moves m, clang sets that value in each path and adds it where
  // they meet: this way 3.3% fewer instructions (mips gcc), 7.1% (clang).
  LZMA_INLINE uint32_t tree_bit(uint32_t* base, uint32_t& m) {
    return decide(
        cell(base, m), [&m]() __attribute__((always_inline)) { m <<= 1; }, [] {},
        [&m]() __attribute__((always_inline)) { m += 4; });
  }

  // Tree walks, here and in the literal coder, keep the node index as a byte
  // offset (index x 4): one shift less per bit on the board, 1.7% fewer
  // instructions (mips gcc), 1.0% (clang).
  static LZMA_INLINE uint32_t* cell(uint32_t* base, uint32_t offset) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + offset);
  }

  // A bit tree of n levels, most significant bit first; cells 1..2^n-1.
  // Trees and the literal coder are unrolled: 12.8% fewer instructions
  // (mips gcc), 7.3% (clang), for 4.3 KB more code (3.3 KB clang); size
  // gives way to speed here, but for the length coder's 8-level tree
  // (lengths of 18 and more), which stays a loop: 0.8 KB less code (mips
  // gcc) for 0.2% more instructions, 1.0 KB less (clang) for as many. The
  // depth is a template parameter: with the depth an argument, clang
  // unrolls only with a run-time trip count; 5.1% fewer instructions
  // (clang), the same code (mips gcc).
  template <uint32_t n>
  LZMA_INLINE uint32_t tree(uint32_t* probs) {
    uint32_t m = 4;
    if constexpr (n == 8) {
#pragma GCC unroll 1
      for (uint32_t i = 0; i < n; i++) tree_bit(probs, m);
    } else {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < n; i++) tree_bit(probs, m);
    }
    return (m >> 2) - (1u << n);
  }

  // A bit tree read least significant bit first.
  LZMA_INLINE uint32_t reverse_tree(uint32_t* probs, uint32_t n) {
    uint32_t m = 4;
    uint32_t symbol = 0;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < n; i++)
      if (tree_bit(probs, m)) symbol |= 1u << i;
    return symbol;
  }

  // Bits of probability one half, most significant first, by the
  // published rule: code - range decides by its sign bit, so that states
  // with code >= range, which only damaged data reaches, go the published
  // way. The loop's shape: w is the value plus 1 with a marker bit that
  // reaches the sign after n bits, which ends the loop without a counter;
  // each bit is then w = 2w + (0 or -1) from the sign, with no branch; the
  // normalisation follows each bit (and comes once before the first), the
  // last one being the one that the next bit would make; two bits a turn.
  // 1.4% fewer instructions (mips gcc), 1.9% (clang) than a counted loop
  // that branches on the sign and normalises before each bit.
  LZMA_INLINE uint32_t direct_bits(uint32_t n) {
    uint32_t w = (1u << (31 - n)) + 1;
    normalize();
    auto step = [&]() __attribute__((always_inline)) {
      range >>= 1;
      const uint32_t rest = code - range;
      const uint32_t borrow = static_cast<uint32_t>(static_cast<int32_t>(rest) >> 31);
      // clang makes a select of the conditional form, with two moves.
#if defined(__clang__)
      code = rest + (range & borrow);
#else
      code = borrow ? code : rest;
#endif
      w = (w << 1) + borrow;
      normalize();
    };
    for (;;) {
      step();
      if (static_cast<int32_t>(w) < 0) break;
      step();
      if (static_cast<int32_t>(w) < 0) break;
    }
    return (w - 1) & 0x7FFFFFFFu;
  }

  // Match length minus 2: 0..271.
  LZMA_INLINE uint32_t length(uint32_t* coder, uint32_t pos_state) {
    // The low and the mid trees share one walk, whose base is then a
    // pointer of its own: one addition less per bit, 0.3% fewer
    // instructions (mips gcc), as many (clang), and 0.4 KB less code.
    uint32_t* low_or_mid = coder + kLenLow + pos_state * 8;
    uint32_t base = 0;
    if (bit(coder + kLenChoice) != 0) {
      if (bit(coder + kLenChoice2) != 0) return 16 + tree<8>(coder + kLenHigh);
      low_or_mid += kLenMid - kLenLow;
      base = 8;
    }
    return base + tree<3>(low_or_mid);
  }
};

}  // namespace lzma

// Decodes the LZMA data in [in, in + in_size) into out, at most out_size
// bytes, with the literal context bits lc (0..8), literal position bits lp
// (0..4) and position bits pb (0..4). With end_marker_required, a stream
// that reaches out_size must end in an end marker there (kOutputFull then
// means the marker was read right after out_size bytes). cells must hold
// board::lzma_cell_count(lc, lp) words; every one is set to 1024 before the
// first input byte is taken. Reads no byte outside the window, writes no byte
// at or past out + out_size, touches no cell past the count.
LZMA_INLINE LzmaResult lzma_decode(uint8_t* out, uint32_t out_size, const uint8_t* in,
                                   uint32_t in_size, uint32_t lc, uint32_t lp, uint32_t pb,
                                   uint32_t* cells, bool end_marker_required = false) {
  using namespace lzma;

  uint32_t* const probs = cells;
  {
    uint32_t count = kLiteral + (kLiteralCoderSize << (lc + lp));
    for (uint32_t i = 0; i < count; i++) probs[i] = kProbInit;
  }

  RangeDecoder rc{0, 0, in, in + in_size};
  // The first byte is shifted out again: no test of its value.
  if (in_size < 5) return {LzmaStatus::kDataError, 0};
  for (int i = 0; i < 5; i++) rc.code = (rc.code << 8) | *rc.in++;
  rc.range = 0xFFFFFFFFu;

  const uint32_t pb_mask = (1u << pb) - 1;
  // Literal coder number ((pos & lp_mask) << lc) + (prev >> (8 - lc)),
  // computed as ((pos << 8 | prev) & lit_mask) >> (8 - lc); its cells start
  // at byte number x 0x300 x 4, taken as (bits x 3) << (lc + 2) from the
  // bits that the shift right keeps, masked in place: 0.2% fewer
  // instructions (mips gcc), 0.2% (clang).
  const uint32_t lit_mask = (((1u << lp) - 1) << 8 | 0xFF) & (0xFFFFFFFFu << (8 - lc));
  const uint32_t lit_shift = lc + 2;

  // Invariants: pos <= out_size; every byte below pos is written; rep0..rep3
  // are each either 0 (their start) or a distance already tested against pos,
  // and as pos only grows, rep < pos holds for all four once pos > 0.
  // state holds S(state), the byte offset of the state's row of
  // [state][pos_state] cells, and pos_state is a byte offset too: 0.3%
  // fewer instructions (mips gcc), 0.3% (clang).
  constexpr auto S = [](uint32_t st) { return st * kPosStatesMax * 4; };
  uint32_t state = 0;
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  uint32_t prev_byte = 0;
  uint32_t pos = 0;
  uint32_t pos_state;
  bool new_distance;
  // The [state] cells' base, set once for the repeat decisions: 0.3% fewer
  // instructions (mips gcc), 0.3% (clang).
  uint32_t* state_cells;

  for (;;) {
    pos_state = (pos & pb_mask) * 4;
    if (__builtin_expect(pos >= out_size, 0)) {
      // out_size bytes are written. The stream ends here if code is 0 after
      // a last normalisation (as at the end marker, below); otherwise only
      // an end marker may follow. A match of its own would be refused by
      // the copy's test, having nothing left to copy; the marker, by the
      // shared path, gets no further. Done here, once, so that the loop
      // does not pay for it, and through the loop's own match path for
      // size.
      rc.normalize();
      if (rc.code == 0 && !end_marker_required) goto stream_end;
      if (rc.bit(RangeDecoder::cell(probs + kIsMatch, state + pos_state)) == 0 ||
          rc.bit(RangeDecoder::cell(probs + kIsRep, state / kPosStatesMax)) != 0)
        return {LzmaStatus::kDataError, pos};
      new_distance = true;
      goto match_at_the_end;
    }

    if (rc.bit(RangeDecoder::cell(probs + kIsMatch, state + pos_state)) == 0) {
      // Literal.
      const uint32_t coder_bits = ((pos << 8) | prev_byte) & lit_mask;
      uint32_t* lit = RangeDecoder::cell(probs + kLiteral, (coder_bits * 3) << lit_shift);
      // The tree index runs from 1 to 255 and is kept x 4, as in tree().
      uint32_t symbol = 4;
      auto plain_bit = [&]() __attribute__((always_inline)) {
        rc.tree_bit(lit, symbol);
      };
      if (state >= S(kLitStates)) {
        // After a match the byte at rep0 predicts this one: its bits choose
        // between the coder's upper two thirds until the first bit that
        // differs, after which the plain walk carries on at the next level,
        // in the same code as a literal after a literal: 1.5% fewer
        // instructions (mips gcc), 3.3% (clang) than a walk of 8 matched
        // bits that masks the match byte off after the difference, and 0.2
        // KB less code. match_byte holds the bit to compare at 0x400, the x 4
        // of 0x100.
        uint32_t match_byte = out[pos - rep0 - 1] << 2;
        // The upper two thirds' base as a pointer of its own: 0.2% fewer
        // instructions (mips gcc), as many (clang).
        uint32_t* const lit_matched = lit + 0x100;
        // True if the bit differs from the match byte's, tested in each of
        // bit's paths: 0.4% fewer instructions (mips gcc), 1.0% (clang) than
        // comparing the two bits.
        auto matched_bit = [&]() __attribute__((always_inline)) {
          match_byte <<= 1;
          const uint32_t match_bit = match_byte & 0x400;
          const uint32_t b = rc.tree_bit(RangeDecoder::cell(lit_matched, match_bit), symbol);
          return b ? match_bit == 0 : match_bit != 0;
        };
        state = state < S(10) ? state - S(3) : state - S(6);
        if (matched_bit()) goto plain_1;
        if (matched_bit()) goto plain_2;
        if (matched_bit()) goto plain_3;
        if (matched_bit()) goto plain_4;
        if (matched_bit()) goto plain_5;
        if (matched_bit()) goto plain_6;
        if (matched_bit()) goto plain_7;
        matched_bit();
        goto literal_done;
      }
      state = state < S(4) ? 0 : state - S(3);
      plain_bit();
    plain_1:
      plain_bit();
    plain_2:
      plain_bit();
    plain_3:
      plain_bit();
    plain_4:
      plain_bit();
    plain_5:
      plain_bit();
    plain_6:
      plain_bit();
    plain_7:
      plain_bit();
    literal_done:
      symbol >>= 2;
      if (rc.exhausted()) return {LzmaStatus::kDataError, pos};
      prev_byte = symbol & 0xFF;
      out[pos++] = static_cast<uint8_t>(prev_byte);
      continue;
    }

    // A match or a repeat match: both take a length from their own coder at
    // one shared site (the coder is 16 bits of unrolled code: 2 KB less than
    // a site in each path), the match then its new distance.
    state_cells = RangeDecoder::cell(probs, state / kPosStatesMax);
    new_distance = rc.bit(state_cells + kIsRep) == 0;
    uint32_t* len_coder;
    if (new_distance) {
    match_at_the_end:
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = state < S(kLitStates) ? S(7) : S(10);
      len_coder = probs + kLenCoder;
    } else {
      if (rc.bit(state_cells + kIsRepG0) == 0) {
        if (rc.bit(RangeDecoder::cell(probs + kIsRep0Long, state + pos_state)) == 0) {
          // Short repeat: one byte at rep0, which is tested once pos > 0.
          if (rc.exhausted() || pos == 0) return {LzmaStatus::kDataError, pos};
          state = state < S(kLitStates) ? S(9) : S(11);
          prev_byte = out[pos - rep0 - 1];
          out[pos++] = static_cast<uint8_t>(prev_byte);
          continue;
        }
      } else {
        uint32_t dist;
        if (rc.bit(state_cells + kIsRepG1) == 0) {
          dist = rep1;
        } else {
          if (rc.bit(state_cells + kIsRepG2) == 0) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      state = state < S(kLitStates) ? S(8) : S(11);
      len_coder = probs + kRepLenCoder;
    }
    const uint32_t len = rc.length(len_coder, pos_state / 4);

    if (new_distance) {
      uint32_t len_state = len < 3 ? len : 3;
      uint32_t slot = rc.tree<6>(probs + kPosSlot + len_state * 64);
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        uint32_t direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          dist += rc.reverse_tree(probs + kSpecPos + dist - slot - 1, direct);
        } else {
          dist += rc.direct_bits(direct - 4) << 4;
          dist += rc.reverse_tree(probs + kAlign, 4);
        }
      }
      rep0 = dist;
    }
    if (rc.exhausted()) return {LzmaStatus::kDataError, pos};
    // The one test of a distance, new or repeated. Only a new one can be the
    // end marker, which fails it too: a repeated one was tested before.
    if (rep0 >= pos) {
      if (rep0 == kEndMarker) goto stream_end;
      return {LzmaStatus::kDataError, pos};
    }

    // Copy len + 2 bytes from rep0 + 1 back, forward, so that a copy may
    // overlap its own output. One that runs past out_size means the stream
    // holds more than its size says, as damage near the end does.
    uint32_t n = len + 2;
    if (n > out_size - pos) return {LzmaStatus::kDataError, pos};
    uint8_t* dst = out + pos;
    const uint8_t* src = dst - rep0 - 1;
    pos += n;
    if (rep0 >= 3 && n >= 4) {
      // Words, once the source lies 4 or more bytes back so that each word
      // read was written before; the last word ends at the end and rewrites
      // up to 3 bytes with what they already hold. 2.9% fewer instructions
      // than a byte loop (mips gcc), 3.2% (clang).
      uint8_t* const dst_last = dst + n - 4;
      const uint8_t* const src_last = src + n - 4;
      do {
        *reinterpret_cast<UnalignedWord*>(dst) = *reinterpret_cast<const UnalignedWord*>(src);
        dst += 4;
        src += 4;
      } while (dst < dst_last);
      *reinterpret_cast<UnalignedWord*>(dst_last) = *reinterpret_cast<const UnalignedWord*>(src_last);
    } else {
      do *dst++ = *src++;
      while (--n != 0);
    }
    prev_byte = out[pos - 1];
  }


stream_end:
  // The decoding ends where the stream ends. As the published decoders do,
  // normalise once more after the last symbol: a range below 2^24 still
  // needs its byte, and with none left the data is cut short. An intact
  // stream then leaves code at 0.
  rc.normalize();
  if (rc.exhausted() || rc.code != 0) return {LzmaStatus::kDataError, pos};
  return {pos < out_size ? LzmaStatus::kEndMarker : LzmaStatus::kOutputFull, pos};
}

#endif  // DECOMPRESS_LZMA_DECODER_H
