/*
 * Checks how the 13 bytes in front of the compressed data are read and what is made of them. The
 * tests build a header byte by byte, run read_payload_header over it and look at the LoaderGlobals
 * it fills, which also carry the read position from one byte to the next. Fields are preset to a
 * marker value, so a field written too early or by mistake shows up. The byte reader and the
 * sorting of output sizes are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompress/payload.h"

namespace {

// Far above any valid lc, lp or pb, so a field that still holds it was not stored to.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Joins the parts without checking their lengths. The caller must give 4 dictionary bytes and 8
// size bytes, or the fields behind them shift.
std::vector<uint8_t> header(uint8_t props, std::vector<uint8_t> dict, std::vector<uint8_t> size) {
  std::vector<uint8_t> h{props};
  h.insert(h.end(), dict.begin(), dict.end());
  h.insert(h.end(), size.begin(), size.end());
  return h;
}

// The workspace address is made up: it is compared and never followed here. The read position
// starts out null with nothing remaining, and read_payload_header sets it from the two pointers it
// is given.
LoaderGlobals fresh_globals() {
  LoaderGlobals g{};
  g.lc = g.lp = g.pb = kUntouched;
  g.workspace = reinterpret_cast<uint32_t*>(uintptr_t{0x1234});
  g.load_address = kUntouched;
  return g;
}

// For a refused byte the expected lc, lp and pb are kUntouched: all three stay as they were.
struct PropertiesCase {
  uint8_t props;
  HeaderStatus status;
  uint32_t lc, lp, pb;
};
std::string name_of(const PropertiesCase& c) { return "Properties" + std::to_string(c.props); }
void PrintTo(const PropertiesCase& c, std::ostream* os) { *os << name_of(c); }

class ReadPayloadHeaderProperties : public testing::TestWithParam<PropertiesCase> {};

TEST_P(ReadPayloadHeaderProperties, SplitsOrRefusesAfterAllThirteenBytes) {
  const PropertiesCase& c = GetParam();
  // Header, then three bytes of data that must stay unread.
  std::vector<uint8_t> stream = header(c.props, {0, 0, 0x80, 0}, {0x25, 0x9F, 0xEC, 0, 0, 0, 0, 0});
  stream.insert(stream.end(), {1, 2, 3});
  LoaderGlobals g = fresh_globals();
  int calls = 0;
  // The callback stands in for the default reader and counts the calls. It reads through g, which
  // works only because the read position is stored there before the first call.
  HeaderStatus s = read_payload_header(g, stream.data(), stream.data() + stream.size(), [&] {
    calls++;
    return payload_read_byte(g);
  });
  EXPECT_EQ(s, c.status);
  // Also 13 for a refused properties byte: the header is read to its end before the properties are
  // judged.
  EXPECT_EQ(calls, 13);
  EXPECT_EQ(g.payload_next, stream.data() + 13);
  // 16 bytes were given and 13 taken.
  EXPECT_EQ(g.payload_remaining, 3);
  EXPECT_EQ(g.output_size, 15507237u);  // stored before the properties test
  EXPECT_EQ(g.lc, c.lc);
  EXPECT_EQ(g.lp, c.lp);
  EXPECT_EQ(g.pb, c.pb);
  EXPECT_EQ(g.workspace, reinterpret_cast<uint32_t*>(uintptr_t{0x1234}));
  EXPECT_EQ(g.load_address, kUntouched);
}

// The byte is lc + 9 * lp + 45 * pb. For 109, pb is 2 with 19 left, which makes lp 2 and lc 1. The
// largest valid value is 8 + 36 + 180 = 224, so 225 is the first to be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadPayloadHeaderProperties,
    testing::Values(PropertiesCase{0, HeaderStatus::kValid, 0, 0, 0},
                    PropertiesCase{44, HeaderStatus::kValid, 8, 4, 0},
                    PropertiesCase{45, HeaderStatus::kValid, 0, 0, 1},
                    PropertiesCase{93, HeaderStatus::kValid, 3, 0, 2},
                    PropertiesCase{109, HeaderStatus::kValid, 1, 2, 2},
                    PropertiesCase{224, HeaderStatus::kValid, 8, 4, 4},
                    PropertiesCase{225, HeaderStatus::kInvalidProperties, kUntouched, kUntouched,
                                   kUntouched},
                    PropertiesCase{255, HeaderStatus::kInvalidProperties, kUntouched, kUntouched,
                                   kUntouched}),
    [](const testing::TestParamInfo<PropertiesCase>& i) { return name_of(i.param); });

TEST(ReadPayloadHeader, EveryValidPropertiesByteSplitsToItsOwnTriple) {
  for (uint32_t p = 0; p < 225; p++) {
    std::vector<uint8_t> stream = header(static_cast<uint8_t>(p), {0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0});
    LoaderGlobals g = fresh_globals();
    ASSERT_EQ(read_payload_header(g, stream.data(), stream.data() + stream.size()), HeaderStatus::kValid);
    // The sum alone would not prove the split: for 45 it also holds with lc 45 and the others 0.
    // Only together with the three limits below is the triple unique.
    EXPECT_EQ(g.lc + 9 * g.lp + 45 * g.pb, p);
    EXPECT_LE(g.lc, 8u);
    EXPECT_LE(g.lp, 4u);
    EXPECT_LE(g.pb, 4u);
  }
}

struct SizeCase {
  const char* name;
  std::vector<uint8_t> dict;
  std::vector<uint8_t> size;
  uint32_t output_size;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ReadPayloadHeaderSize : public testing::TestWithParam<SizeCase> {};

// The stream ends with the header, so nothing may remain afterwards. The properties byte 0x6D is
// 109, which splits to 1, 2, 2 whatever the dictionary and size bytes are.
TEST_P(ReadPayloadHeaderSize, TakesTheLowWordAndIgnoresTheRest) {
  const SizeCase& c = GetParam();
  std::vector<uint8_t> stream = header(0x6D, c.dict, c.size);
  LoaderGlobals g = fresh_globals();
  ASSERT_EQ(read_payload_header(g, stream.data(), stream.data() + stream.size()), HeaderStatus::kValid);
  EXPECT_EQ(g.output_size, c.output_size);
  EXPECT_EQ(g.payload_remaining, 0);
  EXPECT_EQ(g.lc, 1u);
  EXPECT_EQ(g.lp, 2u);
  EXPECT_EQ(g.pb, 2u);
}

// The size is little-endian: 0x25, 0x9F, 0xEC gives 0x00EC9F25. HighWordDropped stores 2^32 + 5
// and comes out as 5. Bytes above 0x7F show that no sign is carried into the higher bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadPayloadHeaderSize,
    testing::Values(
        SizeCase{"DeliveredBytesAbove0x7F", {0, 0, 0x80, 0}, {0x25, 0x9F, 0xEC, 0, 0, 0, 0, 0}, 0x00EC9F25u},
        SizeCase{"HighWordDropped", {0, 0, 0x80, 0}, {5, 0, 0, 0, 1, 0, 0, 0}, 5},
        SizeCase{"AllOnes", {0, 0, 0x80, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        SizeCase{"TopByteOnly", {0, 0, 0x80, 0}, {0, 0, 0, 0x81, 0, 0, 0, 0}, 0x81000000u},
        SizeCase{"DictionaryZero", {0, 0, 0, 0}, {7, 0, 0, 0, 0, 0, 0, 0}, 7},
        SizeCase{"DictionaryAllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, {7, 0, 0, 0, 0, 0, 0, 0}, 7}),
    [](const testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

// The second read happens with nothing remaining and still returns a byte: the reader does not
// stop at the end, it only lets the signed count go to -1. The array holds two bytes, so that read
// stays inside it.
TEST(PayloadReadByte, ZeroExtendsAndCountsBelowZero) {
  const uint8_t bytes[] = {0xFF, 0x80};
  LoaderGlobals g{};
  g.payload_next = bytes;
  g.payload_remaining = 1;
  EXPECT_EQ(payload_read_byte(g), 0xFFu);
  EXPECT_EQ(payload_read_byte(g), 0x80u);
  EXPECT_EQ(g.payload_remaining, -1);
  EXPECT_EQ(g.payload_next, bytes + 2);
}

// The sizes sit on both sides of each border: 24772608 is the largest that fits and one more is
// too large. 0xFFFFFFFF means an unknown size and has to be told apart before the limit is
// applied, or it would count as too large like 0xFFFFFFFE.
TEST(ClassifyOutputSize, SortsEverySizeIntoOneClass) {
  const struct {
    uint32_t size;
    OutputSizeClass c;
  } cases[] = {
      {0, OutputSizeClass::kEmpty},
      {1, OutputSizeClass::kFits},
      {15507237, OutputSizeClass::kFits},
      {24772608, OutputSizeClass::kFits},  // ends just below the run address
      {24772609, OutputSizeClass::kTooLarge},
      {0xFFFFFFFEu, OutputSizeClass::kTooLarge},
      {0xFFFFFFFFu, OutputSizeClass::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_output_size(c.size), c.c) << c.size;
}

}  // namespace
