/*
 * Range-codes a script of LZMA symbols and builds, alongside, the bytes that a decoder should give
 * back. encode walks the script once and turns each symbol into binary decisions, which
 * RangeEncoder writes using probabilities from Model. The state, the four repeat distances and the
 * output so far select the probabilities. A decoder must meet the same decisions in the same
 * order, since each modelled bit also adapts the probability it used.
 */
#include "tests/support/lzma_script_encoder.h"

#include <stdexcept>

namespace lzma_script {
namespace {

// The model as separate arrays, deliberately not the decoder's flat layout,
// so that a slip in either shows as a difference.
struct LengthModel {
  // A probability is the chance of a 0 bit in 2048ths, so 1024 starts out even.
  uint16_t choice = 1024;
  uint16_t choice2 = 1024;
  uint16_t low[16][8];
  uint16_t mid[16][8];
  uint16_t high[256];
};

// The arrays have no initial values, so encode must fill them before the first bit is coded. The
// sizes 12 and 16 are the coder states and the position states (pb up to 4).
struct Model {
  uint16_t is_match[12][16];
  uint16_t is_rep[12];
  uint16_t is_rep_g0[12];
  uint16_t is_rep_g1[12];
  uint16_t is_rep_g2[12];
  uint16_t is_rep0_long[12][16];
  uint16_t pos_slot[4][64];
  uint16_t spec_pos[115];  // index 0 unused: slot 4's tree starts at 1
  uint16_t align[16];
  LengthModel len;
  LengthModel rep_len;
  std::vector<uint16_t> literal;
};

template <size_t N>
void fill(uint16_t (&cells)[N]) {
  for (auto& c : cells) c = 1024;
}
template <size_t N, size_t M>
void fill(uint16_t (&cells)[N][M]) {
  for (auto& row : cells) fill(row);
}
void fill(LengthModel& m) {
  m.choice = m.choice2 = 1024;
  fill(m.low);
  fill(m.mid);
  fill(m.high);
}

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // Splits the range in proportion to prob: a 0 keeps the lower part, a 1 takes the upper part.
  // The probability then moves 1/32 of the way towards the bit seen, so 1024 becomes 1056 after a
  // 0 and 992 after a 1. The rounding shifts keep it within 31..2017, so neither part is ever
  // empty.
  void bit(uint16_t& prob, uint32_t b) {
    uint32_t bound = (range_ >> 11) * prob;
    if (b == 0) {
      range_ = bound;
      prob = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      prob = static_cast<uint16_t>(prob - (prob >> 5));
    }
    normalize();
  }

  // Codes n bits, highest first, at even odds and without a model, by halving the range for each.
  void direct_bits(uint32_t value, uint32_t n) {
    while (n-- != 0) {
      range_ >>= 1;
      if ((value >> n) & 1) low_ += range_;
      normalize();
    }
  }

  void flush() {
    // Five shifts push out the held byte and the four bytes still in low_; with fewer, the end of
    // the stream would be missing.
    for (int i = 0; i < 5; i++) shift_low();
  }

 private:
  void normalize() {
    // A range of at least 2^24 leaves 13 bits or more after the shift by 11 in bit(), which keeps
    // bound above zero.
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }

  // Holds back a byte and any run of 0xFF behind it until a carry out of
  // `low` can no longer change them.
  void shift_low() {
    // A top byte of 0xFF without a carry is only counted, since a later carry could still ripple
    // through it. With 0x12 held and one 0xFF behind it, a carry writes 0x13 0x00; without one,
    // 0x12 0xFF.
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t held = cache_;
      do {
        out_.push_back(static_cast<uint8_t>(held + carry));
        held = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    cache_size_++;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>& out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  // Counts the held byte plus the 0xFF run behind it. Starting at 1 makes the initial zero in
  // cache_ the first byte written.
  uint64_t cache_size_ = 1;
};

// Codes value from its highest bit down. m is a leading 1 followed by the bits so far, so each
// prefix has its own probability: 3 bits of value 5 use probs[1], probs[3] and probs[6].
void tree(RangeEncoder& rc, uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = bits; i-- != 0;) {
    uint32_t b = (value >> i) & 1;
    rc.bit(probs[m], b);
    m = (m << 1) | b;
  }
}

// The same walk from the lowest bit up: 3 bits of value 6 use probs[1], probs[2] and probs[5].
void reverse_tree(RangeEncoder& rc, uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < bits; i++) {
    uint32_t b = (value >> i) & 1;
    rc.bit(probs[m], b);
    m = (m << 1) | b;
  }
}

// Lengths 2..9 go to low, 10..17 to mid and 18..273 to high. Length 20, for example, is coded as 2
// in high.
void length(RangeEncoder& rc, LengthModel& m, uint32_t pos_state, uint32_t len) {
  if (len < 2 || len > 273) throw std::invalid_argument("match length outside 2..273");
  uint32_t l = len - 2;
  if (l < 8) {
    rc.bit(m.choice, 0);
    tree(rc, m.low[pos_state], 3, l);
  } else if (l < 16) {
    rc.bit(m.choice, 1);
    rc.bit(m.choice2, 0);
    tree(rc, m.mid[pos_state], 3, l - 8);
  } else {
    rc.bit(m.choice, 1);
    rc.bit(m.choice2, 1);
    tree(rc, m.high, 8, l - 16);
  }
}

void distance(RangeEncoder& rc, Model& m, uint32_t len, uint32_t dist) {
  // Lengths 2, 3 and 4 have their own slot trees; 5 and above share the last one.
  uint32_t len_state = len - 2 < 3 ? len - 2 : 3;
  uint32_t slot;
  if (dist < 4) {
    slot = dist;
  } else {
    // The slot holds the position of the top bit and the bit below it. For dist 10, top is 3 and
    // the slot is 6; below, direct is 2, base is 8 and rest is 2.
    uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(dist));
    slot = 2 * top + ((dist >> (top - 1)) & 1);
  }
  tree(rc, m.pos_slot[len_state], 6, slot);
  if (slot < 4) return;
  uint32_t direct = (slot >> 1) - 1;
  uint32_t base = (2 | (slot & 1)) << direct;
  uint32_t rest = dist - base;
  if (slot < 14) {
    // The trees for slots 4 to 13 are packed end to end. Slot 13 has base 96 and so offset 83, and
    // its largest node, 31, lands on 114, the last cell.
    reverse_tree(rc, m.spec_pos + base - slot, direct, rest);
  } else {
    rc.direct_bits(rest >> 4, direct - 4);
    reverse_tree(rc, m.align, 4, rest & 15);
  }
}

}  // namespace

std::vector<Symbol> literals(const char* text) {
  std::vector<Symbol> out;
  for (const char* c = text; *c; c++) out.push_back(literal(static_cast<uint8_t>(*c)));
  return out;
}

Stream encode(const std::vector<Symbol>& script, const Options& o) {
  Model m;
  fill(m.is_match);
  fill(m.is_rep);
  fill(m.is_rep_g0);
  fill(m.is_rep_g1);
  fill(m.is_rep_g2);
  fill(m.is_rep0_long);
  fill(m.pos_slot);
  fill(m.spec_pos);
  fill(m.align);
  fill(m.len);
  fill(m.rep_len);
  // Each literal context has 0x100 cells for plain coding and 0x200 for coding against a match
  // byte.
  m.literal.assign(0x300u << (o.lc + o.lp), 1024);

  Stream s;
  RangeEncoder rc(s.data);
  std::vector<uint8_t>& out = s.expected;
  uint32_t state = 0;
  uint32_t reps[4] = {0, 0, 0, 0};
  const uint32_t pb_mask = (1u << o.pb) - 1;
  const uint32_t lp_mask = (1u << o.lp) - 1;

  auto byte_back = [&out](uint32_t d) -> uint8_t {
    return d < out.size() ? out[out.size() - 1 - d] : 0;
  };
  // Goes byte by byte because the source may overlap the bytes being written: distance 0 with
  // length 5 repeats the last byte five times.
  auto copy = [&](uint32_t len, uint32_t d) {
    for (uint32_t i = 0; i < len; i++) out.push_back(byte_back(d));
  };

  for (const Symbol& sym : script) {
    const uint32_t pos = static_cast<uint32_t>(out.size());
    const uint32_t pos_state = pos & pb_mask;
    if (sym.kind == Symbol::kLiteral) {
      rc.bit(m.is_match[state][pos_state], 0);
      uint32_t prev = pos == 0 ? 0 : out.back();
      // The context joins the low lp bits of the position to the top lc bits of the previous byte.
      // With lc 3 and lp 0, a previous byte of 0x61 selects context 3.
      uint16_t* lit = &m.literal[0x300 * (((pos & lp_mask) << o.lc) + (prev >> (8 - o.lc)))];
      uint32_t symbol = 1;
      bool matched = state >= 7;
      uint32_t match_byte = matched ? byte_back(reps[0]) : 0;
      for (int i = 7; i >= 0; i--) {
        uint32_t b = (sym.byte >> i) & 1;
        // After a match, the byte at the latest distance serves as a prediction. Its bits pick the
        // cells until the first one that differs; the remaining bits use the plain cells.
        if (matched) {
          uint32_t match_bit = (match_byte >> i) & 1;
          rc.bit(lit[0x100 + (match_bit << 8) + symbol], b);
          matched = match_bit == b;
        } else {
          rc.bit(lit[symbol], b);
        }
        symbol = (symbol << 1) | b;
      }
      out.push_back(sym.byte);
      // States below 7 mean that the last symbol was a literal. Further literals step back to 0,
      // as in 7, 4, 1, 0.
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }

    rc.bit(m.is_match[state][pos_state], 1);
    if (sym.kind == Symbol::kMatch || sym.kind == Symbol::kEndMarker) {
      rc.bit(m.is_rep[state], 0);
      // The length goes first because it selects the slot tree for the distance.
      length(rc, m.len, pos_state, sym.len);
      distance(rc, m, sym.len, sym.dist);
      reps[3] = reps[2];
      reps[2] = reps[1];
      reps[1] = reps[0];
      reps[0] = sym.dist;
      state = state < 7 ? 7 : 10;
      // The marker is coded like a match but copies nothing, and any symbols after it in the
      // script are ignored.
      if (sym.kind == Symbol::kEndMarker) break;
      copy(sym.len, sym.dist);
      continue;
    }

    rc.bit(m.is_rep[state], 1);
    if (sym.kind == Symbol::kShortRep) {
      rc.bit(m.is_rep_g0[state], 0);
      rc.bit(m.is_rep0_long[state][pos_state], 0);
      state = state < 7 ? 9 : 11;
      copy(1, reps[0]);
      continue;
    }

    if (sym.index > 3) throw std::invalid_argument("repeat index outside 0..3");
    if (sym.index == 0) {
      rc.bit(m.is_rep_g0[state], 0);
      rc.bit(m.is_rep0_long[state][pos_state], 1);
    } else {
      rc.bit(m.is_rep_g0[state], 1);
      if (sym.index == 1) {
        rc.bit(m.is_rep_g1[state], 0);
      } else {
        rc.bit(m.is_rep_g1[state], 1);
        rc.bit(m.is_rep_g2[state], sym.index - 2);
      }
      uint32_t d = reps[sym.index];
      // Moves the chosen distance to the front and keeps the order of the others: {5, 9, 2, 7}
      // with index 2 becomes {2, 5, 9, 7}.
      for (uint32_t i = sym.index; i > 0; i--) reps[i] = reps[i - 1];
      reps[0] = d;
    }
    length(rc, m.rep_len, pos_state, sym.len);
    state = state < 7 ? 8 : 11;
    copy(sym.len, reps[0]);
  }

  rc.flush();
  // flush has written at least five bytes, so data[0] exists even for an empty script.
  s.data[0] = o.first_byte;
  return s;
}

std::vector<uint8_t> with_header(uint8_t properties, uint32_t dict_size, uint64_t size,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  out.push_back(properties);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace lzma_script
