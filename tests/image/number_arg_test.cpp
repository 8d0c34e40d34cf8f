// The tools' number arguments and the kernel digest.
#include "tools/imagelib/number_arg.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/imagelib/sha256.h"

namespace {

using imagelib::parse_number_arg;
using imagelib::Suffixes;

struct NumberCase {
  // Printed in quotes when a case fails, so blank or empty texts still show where they begin and
  // end.
  const char* text;
  Suffixes suffixes;
  // std::nullopt marks a text that must be refused, which differs from a text that is read as 0.
  std::optional<uint64_t> value;
};

TEST(NumberArg, ReadsDecimalAndHexOnlyAsHelpSays) {
  const NumberCase cases[] = {
      {"0", Suffixes::kNone, 0},
      {"010", Suffixes::kNone, 10},  // decimal, never octal
      {"0x10", Suffixes::kNone, 16},
      {"0XfF", Suffixes::kNone, 255},
      {"4294967295", Suffixes::kNone, 0xFFFFFFFFu},
      {"4294967296", Suffixes::kNone, std::nullopt},  // above max
      {"0xFFFFFFFF", Suffixes::kNone, 0xFFFFFFFFu},
      {"32M", Suffixes::kSize, 32u << 20},
      {"64k", Suffixes::kSize, 64u << 10},
      {"0x10M", Suffixes::kSize, 16u << 20},
      {"4096M", Suffixes::kSize, std::nullopt},  // 2^32: above max
      {"32M", Suffixes::kNone, std::nullopt},
      {"", Suffixes::kNone, std::nullopt},
      {"0x", Suffixes::kNone, std::nullopt},
      {"M", Suffixes::kSize, std::nullopt},
      {"-1", Suffixes::kNone, std::nullopt},
      {" -1", Suffixes::kNone, std::nullopt},
      {" 1", Suffixes::kNone, std::nullopt},
      {"1 ", Suffixes::kNone, std::nullopt},
      {"+1", Suffixes::kNone, std::nullopt},
      {"1e3", Suffixes::kNone, std::nullopt},
      {"0x1g", Suffixes::kNone, std::nullopt},
      {"99999999999999999999999", Suffixes::kNone, std::nullopt},
  };
  // Every case in the table runs with the same maximum, 0xFFFFFFFF, so "4294967295" is the last
  // number that passes.
  for (const NumberCase& c : cases)
    EXPECT_EQ(parse_number_arg(c.text, 0xFFFFFFFFu, c.suffixes), c.value) << '"' << c.text << '"';
  // These two calls pass no suffix argument and so rely on its default. The largest uint64_t has
  // to be read, while one more, 2^64, must be refused and not wrap round to 0.
  EXPECT_EQ(parse_number_arg("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parse_number_arg("18446744073709551616", UINT64_MAX), std::nullopt);
}

TEST(Sha256, MatchesTheKnownDigests) {
  // A null pointer is allowed with length 0 and gives the digest of the empty message.
  EXPECT_EQ(imagelib::sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  // The size leaves out the string's closing NUL, so exactly three bytes are hashed.
  EXPECT_EQ(imagelib::sha256_hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
