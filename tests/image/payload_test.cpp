// loader-image's verdict on payload streams: it test-decodes each with the
// loader's own decoder under the loader's rules, so it accepts what the
// loader would boot and refuses what it would not.
#include <gtest/gtest.h>
#include <lzma.h>

#include "image/board.h"
#include "tests/image/test_support.h"
#include "tools/imagelib/sha256.h"
#include "tools/loader-image/payload.h"

namespace {

using loader_image::check_payload;
using loader_image::compress_kernel;

std::vector<uint8_t> kernel_text(size_t n) {
  std::vector<uint8_t> k;
  const std::string s = "Linux version 5.4 (mips) #1 SMP; console=ttyS0,115200; root=/dev/ram0 ";
  while (k.size() < n) {
    k.insert(k.end(), s.begin(), s.end());
    const auto noise = image_test::pattern(40, uint32_t(k.size()));
    k.insert(k.end(), noise.begin(), noise.end());
  }
  k.resize(n);
  return k;
}

void set_size(std::vector<uint8_t>& stream, uint64_t size) {
  ASSERT_GE(stream.size(), 13u);
  for (int i = 0; i < 8; ++i) stream[5 + i] = uint8_t(size >> (8 * i));
}

const std::vector<uint8_t>& kernel() {
  static const std::vector<uint8_t> k = kernel_text(50000);
  return k;
}
const std::vector<uint8_t>& packed() {
  static const std::vector<uint8_t> p = compress_kernel(kernel());
  return p;
}

struct Case {
  const char* name;
  std::vector<uint8_t> payload;
  bool boots;
  uint32_t decoded_size;  // when it boots
  bool end_marker;
  const char* problem;  // part of the message when it does not
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"AsTheToolMakesIt", packed(), true, 50000, false, ""});
  out.push_back({"SizeUnknownEndedByTheEndMarker", image_test::alone_stream(kernel(), 6), true, 50000, true, ""});
  {
    // The loader keeps the low 32 bits; a high word is dropped.
    auto p = packed();
    p[9] = 1;
    out.push_back({"HighWordOfTheSizeDropped", p, true, 50000, false, ""});
  }
  {
    // A stream that holds more than its size says is what damage near its
    // end looks like.
    auto p = packed();
    set_size(p, 1234);
    out.push_back({"DeclaredSizeShorterThanTheData", p, false, 0, false, "does not decode (data error after "});
  }
  {
    // Encoders may write both: the end marker then follows the last byte.
    auto p = image_test::alone_stream(kernel(), 6);
    set_size(p, kernel().size());
    out.push_back({"DeclaredSizeAndEndMarker", p, true, 50000, false, ""});
  }
  out.push_back({"SizeUnknownAndEmpty", image_test::alone_stream({}, 6), false, 0, false, "the kernel is empty"});
  {
    auto p = packed();
    p.resize(p.size() - 200);
    out.push_back({"DataCutShort", p, false, 0, false, "does not decode (data error after "});
  }
  {
    auto p = packed();
    set_size(p, 60000);
    out.push_back({"DeclaredSizeLongerThanTheData", p, false, 0, false, "data error"});
  }
  {
    auto p = packed();
    set_size(p, UINT64_MAX);
    out.push_back({"SizeUnknownWithoutEndMarker", p, false, 0, false, "data error"});
  }
  {
    // Decodes on and on: more than the room before its end marker.
    const std::vector<uint8_t> zeros(board::kRoom + 4096);
    out.push_back({"SizeUnknownEndMarkerBeyondTheRoom", image_test::alone_stream(zeros, 0), false, 0, false,
                   "size is unknown and its data does not decode to an end marker within the 24,772,608 bytes"});
  }
  {
    // The end marker right after a full room is read, not left aside.
    const std::vector<uint8_t> zeros(board::kRoom);
    out.push_back({"SizeUnknownKernelOfExactlyTheRoom", image_test::alone_stream(zeros, 0), true, board::kRoom,
                   true, ""});
  }
  {
    auto p = packed();
    set_size(p, board::kRoom);
    out.push_back({"SizeOfExactlyTheRoomIsDecoded", p, false, 0, false, "data error"});
  }
  return out;
}

class PayloadVerdict : public testing::TestWithParam<Case> {};

TEST_P(PayloadVerdict, MatchesWhatTheLoaderWouldDo) {
  const Case& c = GetParam();
  const auto v = check_payload(c.payload);
  ASSERT_TRUE(v.decoded);
  EXPECT_EQ(v.boots(), c.boots) << v.problem;
  if (c.boots) {
    EXPECT_EQ(v.decoded_size, c.decoded_size);
    EXPECT_EQ(v.end_marker, c.end_marker);
    // Every booting case decodes a prefix of the kernel, or zeros.
    const std::vector<uint8_t> zeros(c.decoded_size > kernel().size() ? c.decoded_size : 0);
    const uint8_t* expected = zeros.empty() ? kernel().data() : zeros.data();
    EXPECT_EQ(v.kernel_sha256, imagelib::sha256_hex(expected, c.decoded_size));
  } else {
    EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
    EXPECT_EQ(v.kernel_sha256, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadVerdict, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the whole magic counts: an LZMA-alone stream may start with 0x1f or 0xfd.
TEST(ForeignFormat, IsKnownByTheWholeMagic) {
  using loader_image::ForeignFormat;
  using loader_image::foreign_format;
  const struct {
    std::vector<uint8_t> bytes;
    ForeignFormat format;
  } cases[] = {
      {{0x7f, 'E', 'L', 'F', 1, 2}, ForeignFormat::kElf},
      {{0xfd, '7', 'z', 'X', 'Z', 0, 0, 4}, ForeignFormat::kXz},
      {{0x1f, 0x8b, 8, 0}, ForeignFormat::kGzip},
      {{0x7f, 'E', 'L'}, ForeignFormat::kNone},
      {{0xfd, '7', 'z', 'X', 'Z'}, ForeignFormat::kNone},
      {{0x1f, 0x8b}, ForeignFormat::kNone},
      {{0x1f, 0x8b, 0x00, 0x80}, ForeignFormat::kNone},
      {{}, ForeignFormat::kNone},
      {packed(), ForeignFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(foreign_format(c.bytes), c.format) << testing::PrintToString(c.bytes);
}

}  // namespace
