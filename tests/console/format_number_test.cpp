// format_number: the field and its length, and nothing written past it.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>

#include "console/format.h"

namespace {

struct NumberCase {
  const char* conversion;  // what lp_Print was asked for, to name the case
  uint32_t value;
  uint32_t base;
  // The sign travels apart from the digits: value holds the magnitude and a nonzero negative asks
  // for a '-'. So -42 is passed as 42 with 1, and the most negative number as 0x80000000 with 1,
  // which gives "-2147483648".
  int32_t negative;
  int32_t width;
  int32_t left_adjust;
  char fill;
  int32_t upper_case;
  // The exact characters expected; its size is also the length that format_number must return.
  std::string field;
};

// A buffer with room to spare, so that a byte written past the field shows;
// the 256-character rows show that the largest field ends at the last byte
// of lp_Print's field buffer.
struct Buffer {
  // The widest rows fill 256 characters, which leaves 44 canary bytes behind them to catch an
  // overrun.
  static constexpr size_t kSize = 300;
  // No expected field contains this byte, so a changed position can't be mistaken for an untouched
  // one.
  static constexpr char kCanary = '\xa5';
  char bytes[kSize];
  Buffer() { memset(bytes, kCanary, kSize); }
  // Gives the index of the first changed byte at or after start, or kSize when there is none. A
  // write beyond the 300 bytes is outside what it can see.
  size_t untouched_from(size_t start) const {
    for (size_t i = start; i < kSize; ++i)
      if (bytes[i] != kCanary) return i;
    return kSize;
  }
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.conversion; }

class FormatNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, WritesTheFieldAndNothingPastIt) {
  const NumberCase& c = GetParam();
  Buffer buffer;
  const int32_t length = format_number(buffer.bytes, c.value, c.base, c.negative, c.width,
                                       c.left_adjust, c.fill, c.upper_case);
  // This has to stop the test on a mismatch, because the lines below use length as a byte count
  // and as a start index; a negative one would turn into a huge size_t.
  ASSERT_EQ(length, static_cast<int32_t>(c.field.size())) << c.conversion;
  EXPECT_EQ(std::string(buffer.bytes, length), c.field) << c.conversion;
  // A terminating NUL counts as a write past the field too: for "00042" the byte at index 5 must
  // still be the canary.
  EXPECT_EQ(buffer.untouched_from(length), Buffer::kSize) << c.conversion;
}

// Where zeros fill, they stand between sign and digits and the sign uses up one place of the
// width: -42 in width 6 is '-', three zeros and "42".
const NumberCase kNumbers[] = {
    {"%05d 42", 42, 10, 0, 5, 0, '0', 0, "00042"},
    {"%06d -42", 42, 10, 1, 6, 0, '0', 0, "-00042"},
    {"%05d -42", 42, 10, 1, 5, 0, '0', 0, "-0042"},
    {"%5d -42", 42, 10, 1, 5, 0, ' ', 0, "  -42"},
    {"%-5d -42", 42, 10, 1, 5, 1, ' ', 0, "-42  "},
    {"%-05d -42", 42, 10, 1, 5, 1, '0', 0, "-42  "},
    {"%03d -42", 42, 10, 1, 3, 0, '0', 0, "-42"},
    {"%d 0", 0, 10, 0, 0, 0, ' ', 0, "0"},
    {"%3d 0", 0, 10, 0, 3, 0, ' ', 0, "  0"},
    {"%3d 123456", 123456, 10, 0, 3, 0, ' ', 0, "123456"},
    {"%08x 0x80060000", 0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
    {"%08x 0x1f", 0x1f, 16, 0, 8, 0, '0', 0, "0000001f"},
    {"%-8x 0x1f", 0x1f, 16, 0, 8, 1, ' ', 0, "1f      "},
    {"%08X 0xfe", 0xfe, 16, 0, 8, 0, '0', 1, "000000FE"},
    {"%08b 5", 5, 2, 0, 8, 0, '0', 0, "00000101"},
    {"%d 0x80000000", 0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {"%d 0xffffffff", 1, 10, 1, 0, 0, ' ', 0, "-1"},
    {"%u 0xffffffff", 0xffffffff, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {"%o 0xffffffff", 0xffffffff, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {"%x 0xffffffff", 0xffffffff, 16, 0, 0, 0, ' ', 0, "ffffffff"},
    {"%b 0xffffffff", 0xffffffff, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
    {"%0256d -42", 42, 10, 1, 256, 0, '0', 0, "-" + std::string(253, '0') + "42"},
    // Further edges.
    {"width -5", 42, 10, 0, -5, 0, ' ', 0, "42"},
    {"width INT32_MIN", 42, 10, 1, INT32_MIN, 0, '0', 0, "-42"},
    {"%x all letters", 0xabcdef, 16, 0, 0, 0, ' ', 0, "abcdef"},
    {"%X all letters", 0xabcdef, 16, 0, 0, 0, ' ', 1, "ABCDEF"},
    {"upper case in base 10", 1234567890, 10, 0, 0, 0, ' ', 1, "1234567890"},
    {"%o 8", 8, 8, 0, 0, 0, ' ', 0, "10"},
    {"%b 0", 0, 2, 0, 0, 0, ' ', 0, "0"},
    {"%-010x: zeros never fill a left-adjusted number", 0x1f, 16, 0, 10, 1, '0', 0, "1f        "},
    {"%-3d 123456", 123456, 10, 0, 3, 1, ' ', 0, "123456"},
    // A fill other than '0' stands before the sign.
    {"fill '*' -42", 42, 10, 1, 6, 0, '*', 0, "***-42"},
    {"%256d 1", 1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
    {"%-256u 7", 7, 10, 0, 256, 1, ' ', 0, "7" + std::string(255, ' ')},
    {"%0256x 0xffffffff", 0xffffffff, 16, 0, 256, 0, '0', 0, std::string(248, '0') + "ffffffff"},
    {"%-0256b 0xffffffff with sign", 0xffffffff, 2, 1, 256, 1, '0', 0,
     "-" + std::string(32, '1') + std::string(223, ' ')},
};

// Named after the row's number and its letters and digits: "3_05d42".
std::string row_name(const testing::TestParamInfo<NumberCase>& info) {
  // The index keeps the names unique, as googletest requires: "%5d -42" and "%-5d -42" both shrink
  // to "5d42" and become "3_5d42" and "4_5d42".
  std::string name = std::to_string(info.index) + "_";
  // Punctuation and blanks are dropped because a test name may hold only letters, digits and
  // underscores.
  for (const char* p = info.param.conversion; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fields, FormatNumber, testing::ValuesIn(kNumbers), row_name);

}  // namespace
