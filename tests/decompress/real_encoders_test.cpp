// Every stream that the real encoders write decodes to its source through
// the loader's payload path, over a spread of their options; liblzma, where
// it can take the stream, agrees on every one.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/decompress/loader_oracle.h"
#include "tests/decompress/real_encoders.h"
#include "tests/decompress/test_data.h"

namespace {

using real_encoders::Options;

// 40 KB of text, machine code, noise and zeros: literals in every context,
// short and long matches, distances beyond a 4 KiB dictionary.
std::vector<uint8_t> source() {
  std::vector<uint8_t> d = text_bytes(14000, 3);
  const std::vector<uint8_t> code = code_bytes(12000);
  const std::vector<uint8_t> noise = random_bytes(6000, 9);
  d.insert(d.end(), code.begin(), code.end());
  d.insert(d.end(), noise.begin(), noise.end());
  d.insert(d.end(), 2000, 0);
  d.insert(d.end(), d.begin() + 100, d.begin() + 6100);  // again, 34 KB back
  return d;
}

struct Decoded {
  oracle::Ending ending;
  std::vector<uint8_t> out;
  oracle::Comparison liblzma;
};

Decoded decode(const std::vector<uint8_t>& payload) {
  static std::vector<uint8_t> out(board::kRoom), theirs(board::kRoom);
  static std::vector<uint32_t> cells;
  const oracle::LoaderVerdict v = oracle::loader_verdict(payload, out.data(), cells);
  return {v.ending, std::vector<uint8_t>(out.begin(), out.begin() + v.written),
          oracle::compare_with_liblzma(payload, v, out.data(), theirs.data())};
}

// A stream that decodes to data, and liblzma agrees with nothing to explain.
void expect_decodes(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& data, bool liblzma_takes,
                    const std::string& what) {
  ASSERT_GE(payload.size(), kPayloadHeaderSize) << what;
  const Decoded d = decode(payload);
  EXPECT_EQ(d.ending, oracle::Ending::kBooted) << what;
  EXPECT_TRUE(d.out == data) << what << ": " << d.out.size() << " bytes";
  EXPECT_EQ(d.liblzma.took, liblzma_takes) << what;
  if (liblzma_takes) {
    EXPECT_TRUE(d.liblzma.agreed && d.liblzma.reasons.empty()) << what << ": " << d.liblzma.reasons;
  }
}

std::vector<uint8_t> with_size(std::vector<uint8_t> payload, uint64_t size) {
  for (int i = 0; i < 8; i++) payload[5 + i] = uint8_t(size >> (8 * i));
  return payload;
}

const char* const kXzFinders[] = {"hc3", "hc4", "bt2", "bt3", "bt4"};
const char* const kSdkFinders[] = {"hc4", "bt2", "bt3", "bt4"};
const uint32_t kDictLogs[] = {12, 14, 16, 20, 23};

// xz: every lc/lp pair with lc + lp <= 4, each pb, match finder, mode and
// four dictionary sizes among them. Size unknown with an end marker; and
// the same stream with its size in the header, where the decoding stops at
// the size and the marker follows it.
TEST(RealEncoders, XzLzmaStreamsDecodeToTheirSource) {
  const std::vector<uint8_t> data = source();
  int n = 0;
  for (uint32_t lc = 0; lc <= 4; lc++)
    for (uint32_t lp = 0; lc + lp <= 4; lp++)
      for (int k = 0; k < 2; k++, n++) {
        const Options o{lc, lp, uint32_t(n % 5), kDictLogs[n % 5], kXzFinders[(n / 2) % 5], n % 3 == 0, true};
        const std::vector<uint8_t> payload = real_encoders::xz_lzma(data, o);
        expect_decodes(payload, data, true, "xz " + real_encoders::describe(o));
        if (k == 0) expect_decodes(with_size(payload, data.size()), data, true, "xz, size declared, " + real_encoders::describe(o));
      }
}

// lzma_alone: lc 0..8 and lp 0..4, lc + lp above 4 as well (liblzma
// cannot take those, the loader must), with and without -eos.
TEST(RealEncoders, LzmaAloneStreamsDecodeToTheirSource) {
  const std::vector<uint8_t> data = source();
  for (uint32_t n = 0; n < 36; n++) {
    const uint32_t lc = n % 9, lp = (n / 9 + n) % 5;
    const Options o{lc, lp, (n / 2) % 5, kDictLogs[n % 5], kSdkFinders[n % 4], n % 3 == 1, (n / 4) % 2 == 1};
    expect_decodes(real_encoders::lzma_alone(data, o), data, lc + lp <= 4, "lzma_alone " + real_encoders::describe(o));
  }
}

// Where the loader parts from liblzma on purpose, each shown on an encoder's
// stream: what the loader does, and the reason the comparison names.
TEST(RealEncoders, DeliberateDifferencesFromLiblzmaAreNamed) {
  const std::vector<uint8_t> data = source();
  const Options o{3, 0, 2, 20, "bt4", false, true};
  const std::vector<uint8_t> xz = real_encoders::xz_lzma(data, o);
  const std::vector<uint8_t> sized = real_encoders::lzma_alone(data, {3, 0, 2, 20, "bt4", false, false});
  std::vector<uint8_t> first_byte = sized, small_dictionary = xz;
  first_byte[kPayloadHeaderSize] = 0x5A;
  small_dictionary[1] = 0, small_dictionary[2] = 0x10, small_dictionary[3] = 0;  // 4 KiB
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    oracle::Ending ending;
    const char* reasons;
  } cases[] = {
      {"first byte not 0", first_byte, oracle::Ending::kBooted, "non-zero first byte"},
      {"size with a high word", with_size(sized, data.size() | 1ull << 32), oracle::Ending::kBooted,
       "high word of the size ignored"},
      {"dictionary smaller than the distances", small_dictionary, oracle::Ending::kBooted,
       "distance beyond the dictionary size"},
      {"end marker before the size", with_size(xz, data.size() + 1000), oracle::Ending::kBooted,
       "end marker before the declared size"},
      {"empty file, size 0", real_encoders::lzma_alone({}, {3, 0, 2, 16, "bt4", false, false}),
       oracle::Ending::kEmptyKernel, "declared size 0"},
      {"empty file, size unknown", real_encoders::xz_lzma({}, o), oracle::Ending::kEmptyAfterDecoding,
       "end marker before any byte"},
      {"empty file, -eos", real_encoders::lzma_alone({}, {3, 0, 2, 16, "bt4", false, true}),
       oracle::Ending::kEmptyAfterDecoding, "end marker before any byte"},
      {"empty file, end marker and size", with_size(real_encoders::xz_lzma({}, o), 0),
       oracle::Ending::kEmptyKernel, "declared size 0"},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.payload);
    EXPECT_EQ(d.ending, c.ending) << c.name;
    if (c.ending == oracle::Ending::kBooted) {
      EXPECT_TRUE(d.out == data) << c.name;
    }
    EXPECT_TRUE(d.liblzma.took && d.liblzma.agreed) << c.name;
    EXPECT_EQ(d.liblzma.reasons, c.reasons) << c.name;
  }
  // lc + lp above 4: the loader decodes what liblzma cannot take.
  const Decoded wide = decode(real_encoders::lzma_alone(data, {8, 4, 2, 20, "bt4", false, false}));
  EXPECT_EQ(wide.out, data);
  EXPECT_FALSE(wide.liblzma.took);
}

}  // namespace
