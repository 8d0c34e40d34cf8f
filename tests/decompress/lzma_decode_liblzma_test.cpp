// The decoder against liblzma on streams that liblzma's own encoder makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "image/board.h"
#include "tests/decompress/guarded_buffer.h"
#include "tests/decompress/liblzma_reference.h"
#include "tests/decompress/test_data.h"

namespace {
// Declared ahead of its definition because PrintTo below needs it and has to stand outside the
// unnamed namespace.
std::string params_name(const LzmaParams& p);
}  // namespace

// googletest finds a PrintTo by argument-dependent lookup, so this one sits in the namespace of
// LzmaParams itself. Inside the unnamed namespace it would be passed over and a failure would
// print raw bytes.
void PrintTo(const LzmaParams& p, std::ostream* os) { *os << params_name(p); }

namespace {

// make is a plain function pointer, which a lambda without captures converts to, so the table
// holds recipes and each test builds its own data when it runs.
struct DataCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};

const DataCase kData[] = {
    {"Text", [] { return text_bytes(100000); }},
    {"MachineCode", [] { return code_bytes(200000); }},
    {"Zeros", [] { return std::vector<uint8_t>(300000, 0); }},
    {"Incompressible", [] { return random_bytes(65536); }},
    {"Mixed",
     [] {
       // The parts are 30000, 5000 and 20000 bytes, so the repeated text lies 55000 bytes behind
       // its copy. A 65536-byte dictionary reaches that far, a 4096-byte one does not.
       std::vector<uint8_t> v = text_bytes(30000, 3), r = random_bytes(5000, 9), z(20000, 0);
       v.insert(v.end(), r.begin(), r.end());
       v.insert(v.end(), z.begin(), z.end());
       std::vector<uint8_t> t = text_bytes(30000, 3);  // repeats the start: long distances
       v.insert(v.end(), t.begin(), t.end());
       return v;
     }},
    {"Empty", [] { return std::vector<uint8_t>(); }},
    {"OneByte", [] { return std::vector<uint8_t>{0x42}; }},
    {"TwoBytes", [] { return std::vector<uint8_t>{0x42, 0x42}; }},
};

// lc + lp <= 4 is as far as liblzma goes.
const LzmaParams kParams[] = {
    {6, 3, 0, 2, 8 << 20, false},  // xz's defaults
    {6, 3, 0, 2, 8 << 20, true},
    {9, 1, 2, 2, 8 << 20, false},  // the delivered payload's lc/lp/pb
    {1, 0, 0, 0, 4096, true},      // smallest dictionary
    {0, 4, 0, 4, 65536, false},
    {2, 0, 4, 0, 1 << 20, true},
    {6, 2, 2, 1, 65536, false},
    {9, 0, 0, 3, 32 << 20, true},
    {3, 4, 0, 4, 1 << 16, false},
    {6, 1, 3, 2, 4096, true},
};

// Test names must be unique and hold only letters, digits and underscores. The first two rows of
// kParams differ in nothing but the end marker, so the suffix is what keeps their names apart.
std::string params_name(const LzmaParams& p) {
  return "preset" + std::to_string(p.preset) + "_lc" + std::to_string(p.lc) + "lp" + std::to_string(p.lp) +
         "pb" + std::to_string(p.pb) + "_dict" + std::to_string(p.dict_size) +
         (p.end_marker ? "_marker" : "_nomarker");
}

std::string name_of(const testing::TestParamInfo<std::tuple<DataCase, LzmaParams>>& info) {
  const auto& [d, p] = info.param;
  return std::string(d.name) + "_" + params_name(p);
}

void PrintTo(const DataCase& d, std::ostream* os) { *os << d.name; }

class LzmaDecodeAgainstLiblzma : public testing::TestWithParam<std::tuple<DataCase, LzmaParams>> {};

// The output region, the input window and the cells each end at a guard
// page, so a byte past any of them faults.
TEST_P(LzmaDecodeAgainstLiblzma, DecodesByteIdenticallyWithinGuards) {
  const auto& [d, p] = GetParam();
  const std::vector<uint8_t> data = d.make();
  const std::vector<uint8_t> raw = liblzma_encode(data, p);
  // Checks the reference first: if liblzma cannot restore its own stream, the comparisons below
  // would say nothing about the decoder under test.
  ASSERT_EQ(liblzma_decode(raw, data.size(), p), data);

  const uint32_t n = static_cast<uint32_t>(data.size());
  GuardedBuffer in(raw);
  // The count is in 32-bit cells and GuardedBuffer takes bytes, hence the factor 4.
  GuardedBuffer cells(4 * board::lzma_cell_count(p.lc, p.lp));
  {
    // The region holds exactly n bytes, so even a stream with an end marker reports kOutputFull
    // here. With the Empty data n is 0 and the same result is expected.
    GuardedBuffer out(n);
    LzmaResult r = lzma_decode(out.data(), n, in.data(), static_cast<uint32_t>(raw.size()), p.lc,
                               p.lp, p.pb, cells.words());
    EXPECT_EQ(r.status, LzmaStatus::kOutputFull);
    EXPECT_EQ(r.out_pos, n);
    EXPECT_TRUE(out.bytes(0, n) == data);
  }
  if (p.end_marker) {
    // Room to spare: the marker ends the decoding and the rest stays as it was.
    GuardedBuffer out(n + 4096, 0xEE);
    // The cells still hold what the first decoding left in them. This run succeeds only because
    // lzma_decode sets them afresh at its start.
    LzmaResult r = lzma_decode(out.data(), n + 4096, in.data(), static_cast<uint32_t>(raw.size()),
                               p.lc, p.lp, p.pb, cells.words());
    EXPECT_EQ(r.status, LzmaStatus::kEndMarker);
    EXPECT_EQ(r.out_pos, n);
    EXPECT_TRUE(out.bytes(0, n) == data);
    EXPECT_EQ(out.bytes(n, n + 4096), std::vector<uint8_t>(4096, 0xEE));
  }
}

INSTANTIATE_TEST_SUITE_P(Spread, LzmaDecodeAgainstLiblzma,
                         testing::Combine(testing::ValuesIn(kData), testing::ValuesIn(kParams)),
                         name_of);

TEST(LzmaDecode, XzUtilsAloneFileDecodesUpToItsEndMarker) {
  const std::vector<uint8_t> data = text_bytes(50000, 5);
  const std::vector<uint8_t> file = liblzma_alone_encode(data, 6);
  // lc 3, lp 0, pb 2; size unknown.
  ASSERT_EQ(file[0], 0x5D);
  ASSERT_EQ(std::vector<uint8_t>(file.begin() + 5, file.begin() + 13), std::vector<uint8_t>(8, 0xFF));
  // The raw data starts behind the 13 header bytes: one of properties, four of dictionary size,
  // eight of output size. lzma_decode takes no header, so lc, lp and pb are passed by hand.
  GuardedBuffer in(std::vector<uint8_t>(file.begin() + 13, file.end()));
  GuardedBuffer cells(4 * board::lzma_cell_count(3, 0));
  // 1048576 bytes of room for 50000 bytes of text, so the region cannot fill up and only the
  // marker can end the decoding.
  GuardedBuffer out(1 << 20);
  LzmaResult r = lzma_decode(out.data(), 1 << 20, in.data(), static_cast<uint32_t>(in.size()), 3, 0, 2,
                             cells.words());
  EXPECT_EQ(r.status, LzmaStatus::kEndMarker);
  EXPECT_EQ(r.out_pos, data.size());
  EXPECT_TRUE(out.bytes(0, data.size()) == data);
}

}  // namespace
