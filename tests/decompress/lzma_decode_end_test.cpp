// Where the decoding ends: only where the stream ends. Damage close to the
// end of a stream leaves the range decoder in a state that an intact stream
// never ends in, and the decoder must refuse it rather than hand over an
// altered kernel.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "image/board.h"
#include "tests/decompress/liblzma_reference.h"
#include "tests/decompress/test_data.h"

namespace {

struct FlipCase {
  const char* name;
  LzmaParams params;
  bool declare_size;  // else the room bounds the decoding and the end marker must end it
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class LzmaDecodeEveryBitFlip : public testing::TestWithParam<FlipCase> {};

// liblzma's verdict on raw data: the bytes, or nothing for an error.
std::optional<std::vector<uint8_t>> liblzma_verdict(const std::vector<uint8_t>& raw, uint64_t size,
                                                    const LzmaParams& p, size_t bound) {
  lzma_options_lzma o = liblzma_options(p, size);
  lzma_filter f[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) throw std::runtime_error("lzma_raw_decoder");
  try {
    return run_liblzma(s, raw, bound);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// Every single-bit flip of a small stream gets liblzma's verdict: refused
// where liblzma refuses it, and where both accept it, the same bytes. Only
// the first byte, which the range decoder shifts out unread (and liblzma
// wants to be 0), may change without changing the kernel.
TEST_P(LzmaDecodeEveryBitFlip, EndsAsLiblzmaDoes) {
  const FlipCase& c = GetParam();
  std::vector<uint8_t> data = text_bytes(6000, 11);
  const std::vector<uint8_t> tail = random_bytes(300, 12);
  data.insert(data.end(), tail.begin(), tail.end());
  const std::vector<uint8_t> raw = liblzma_encode(data, c.params);
  const uint32_t n = static_cast<uint32_t>(data.size());
  const uint32_t bound = c.declare_size ? n : n + 4096;
  const uint64_t size = c.declare_size ? n : LZMA_VLI_UNKNOWN;
  std::vector<uint32_t> cells(board::lzma_cell_count(c.params.lc, c.params.lp));
  std::vector<uint8_t> out(bound);

  const auto decode = [&](const std::vector<uint8_t>& in) {
    return lzma_decode(out.data(), bound, in.data(), static_cast<uint32_t>(in.size()), c.params.lc, c.params.lp,
                       c.params.pb, cells.data(), !c.declare_size);
  };
  ASSERT_NE(decode(raw).status, LzmaStatus::kDataError);

  uint32_t altered = 0;
  std::vector<uint8_t> damaged = raw;
  for (size_t bit = 0; bit < 8 * raw.size(); ++bit) {
    damaged[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
    const LzmaResult r = decode(damaged);
    const auto reference = liblzma_verdict(damaged, size, c.params, bound);
    damaged[bit / 8] = raw[bit / 8];
    const bool ours = r.status != LzmaStatus::kDataError;
    if (bit < 8) {
      ASSERT_TRUE(ours && r.out_pos == n && std::equal(data.begin(), data.end(), out.begin())) << bit;
      continue;
    }
    ASSERT_EQ(ours, reference.has_value()) << "flip of bit " << bit << " of " << 8 * raw.size();
    if (!ours) continue;
    ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + r.out_pos), *reference) << "flip of bit " << bit;
    if (*reference != data) ++altered;
  }
  // The stream carries no check: a flip that makes another intact stream
  // (both decoders accept it) is rare, and never near the end.
  EXPECT_LE(altered, 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzmaDecodeEveryBitFlip,
    testing::Values(FlipCase{"SizeDeclaredNoMarker", {6, 3, 0, 2, 1 << 16, false}, true},
                    FlipCase{"SizeDeclaredAndMarker", {6, 1, 2, 2, 1 << 16, true}, true},
                    FlipCase{"SizeUnknownMarker", {6, 0, 2, 0, 1 << 16, true}, false}),
    [](const testing::TestParamInfo<FlipCase>& i) { return std::string(i.param.name); });

// Every symbol and the end marker are there, but the last byte is missing
// or not the encoder's: refused, as liblzma refuses it. The range decoder
// takes that byte within the marker or, for about 1 in 11 sizes, only in
// the normalisation after it, where only the final test sees the cut; 48
// sizes hold 6 of those. A changed byte leaves code off 0 either way.
TEST(LzmaDecode, EndMarkerStreamEndsOnlyWithItsOwnLastByte) {
  const LzmaParams p{6, 3, 0, 2, 1 << 16, true};
  std::vector<uint32_t> cells(board::lzma_cell_count(p.lc, p.lp));
  for (uint32_t n = 3000; n < 3048; ++n) {
    const std::vector<uint8_t> data = text_bytes(n, 4);
    const std::vector<uint8_t> raw = liblzma_encode(data, p);
    std::vector<uint8_t> out(data.size() + 100);
    const auto decode = [&](const std::vector<uint8_t>& in) {
      return lzma_decode(out.data(), uint32_t(out.size()), in.data(), uint32_t(in.size()), p.lc, p.lp, p.pb,
                         cells.data(), true);
    };
    const LzmaResult whole = decode(raw);
    EXPECT_EQ(whole.status, LzmaStatus::kEndMarker) << n;
    EXPECT_EQ(whole.out_pos, n);
    std::vector<uint8_t> cut(raw.begin(), raw.end() - 1);
    EXPECT_EQ(decode(cut).status, LzmaStatus::kDataError) << "size " << n << ", cut by its last byte";
    for (uint8_t change : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> changed = raw;
      changed.back() ^= change;
      EXPECT_EQ(decode(changed).status, LzmaStatus::kDataError)
          << "size " << n << ", last byte ^ " << int(change);
      EXPECT_FALSE(liblzma_verdict(changed, LZMA_VLI_UNKNOWN, p, out.size())) << n;
    }
  }
}

// Direct bits decide by the sign of code - range, as the published decoder
// does. With code >= range, which only damage reaches, a plain comparison
// would take the other branch.
TEST(RangeDecoder, DirectBitDecidesBySignOfTheDifference) {
  const uint8_t next = 0x80;
  struct Case {
    uint32_t range, code;
    uint32_t bit, code_after;
  } const cases[] = {
      // Normalised to range 0xFFFFFF00, code 0xFFFFFF80; half the range is
      // 0x7FFFFF80 and code - half has its sign bit set: 0, code kept.
      {0x00FFFFFF, 0x00FFFFFF, 0, 0xFFFFFF80},
      // Within the invariant code < range both rules agree.
      {0x80000000, 0x40000000, 1, 0x00000000},
      {0x80000000, 0x3FFFFFFF, 0, 0x3FFFFFFF},
  };
  for (const Case& c : cases) {
    lzma::RangeDecoder rc{c.range, c.code, &next, &next + 1};
    EXPECT_EQ(rc.direct_bits(1), c.bit) << std::hex << c.range << " " << c.code;
    EXPECT_EQ(rc.code, c.code_after) << std::hex << c.range << " " << c.code;
  }
}

}  // namespace
