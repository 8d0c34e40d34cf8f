// The decoder on streams beyond liblzma's reach, made by the test-side
// script encoder: chosen symbols, any lc/lp/pb, damaged and cut data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "image/board.h"
#include "tests/decompress/guarded_buffer.h"
#include "tests/decompress/test_data.h"
#include "tests/support/lzma_script_encoder.h"

namespace {

using namespace lzma_script;

// Written over the whole output region before each decoding, so that bytes the decoder left alone
// can be told from bytes it set, zeros included.
constexpr uint8_t kFill = 0xEE;

// The bytes from result.out_pos on should still be kFill, which is how the tests notice a write
// past the reported end.
struct Decoded {
  LzmaResult result;
  std::vector<uint8_t> out;  // the whole output region afterwards
};

// Decodes with every region ending at a guard page.
Decoded decode(const std::vector<uint8_t>& data, uint32_t out_size, uint32_t lc, uint32_t lp,
               uint32_t pb) {
  // The three buffers live only as long as this call, so the output is copied into the result
  // before they go.
  GuardedBuffer in(data);
  GuardedBuffer cells(4 * board::lzma_cell_count(lc, lp));
  GuardedBuffer out(out_size, kFill);
  LzmaResult r = lzma_decode(out.data(), out_size, in.data(), static_cast<uint32_t>(data.size()), lc, lp,
                             pb, cells.words());
  return {r, out.bytes(0, out_size)};
}

// A script that uses every kind of symbol at many positions, with valid
// distances only.
std::vector<Symbol> mixed_script(size_t symbols, uint32_t seed) {
  // pos follows the length of the output so far, which bounds the distances that may be named. The
  // script has exactly the asked number of symbols but yields more bytes than that, so callers
  // take the output size from the encoded stream.
  std::vector<Symbol> s;
  uint64_t pos = 0;
  while (s.size() < symbols) {
    uint32_t r = test_rand(seed);
    // The first two symbols are literals, since a copy needs at least one byte behind it. After
    // that, of eight values three give a literal, two a match, two a repeat and one a short
    // repeat.
    uint32_t kind = pos < 2 ? 0 : r % 8;
    if (kind < 3) {
      // Six times in seven the byte is one of 'a' to 'e', otherwise any value, so that the literal
      // contexts see both frequent and rare bytes.
      s.push_back(literal(static_cast<uint8_t>(test_rand(seed) % 7 == 0 ? test_rand(seed) : 'a' + r % 5)));
      pos++;
    } else if (kind < 5) {
      // Distances count from 0, the byte just written, so the remainder by pos is at most pos - 1,
      // the very first byte. Kind 3 ranges over the whole output, kind 4 stays within the last 16
      // bytes.
      uint32_t dist = static_cast<uint32_t>(test_rand(seed) % (kind == 3 ? pos : (pos < 16 ? pos : 16)));
      uint32_t len = 2 + test_rand(seed) % (r % 16 == 0 ? 272 : 12);
      s.push_back(match(len, dist));
      pos += len;
    } else if (kind < 7) {
      uint32_t len = 2 + test_rand(seed) % 20;
      // Any of the four remembered distances is valid here. Each is either still 0, as at the
      // start, or came from an earlier match, and the output has only grown since.
      s.push_back(rep(test_rand(seed) % 4, len));
      pos += len;
    } else {
      s.push_back(short_rep());
      pos++;
    }
  }
  return s;
}

struct ParamsCase {
  uint32_t lc, lp, pb;
};
std::string name_of(const ParamsCase& p) {
  return "lc" + std::to_string(p.lc) + "lp" + std::to_string(p.lp) + "pb" + std::to_string(p.pb);
}
void PrintTo(const ParamsCase& p, std::ostream* os) { *os << name_of(p); }

class LzmaDecodeAnyParams : public testing::TestWithParam<ParamsCase> {};

// The seed is different for every lc/lp/pb triple, because lp and pb stay below 5: lc 8, lp 4, pb
// 4 gives 11 + 200 + 20 + 4 = 235. The region is as long as the expected output, so kOutputFull is
// the only right ending.
TEST_P(LzmaDecodeAnyParams, DecodesAMixedScriptExactly) {
  const ParamsCase& p = GetParam();
  Stream s = encode(mixed_script(3000, 11 + p.lc * 25 + p.lp * 5 + p.pb), {p.lc, p.lp, p.pb, 0});
  const uint32_t n = static_cast<uint32_t>(s.expected.size());
  Decoded d = decode(s.data, n, p.lc, p.lp, p.pb);
  EXPECT_EQ(d.result.status, LzmaStatus::kOutputFull);
  EXPECT_EQ(d.result.out_pos, n);
  EXPECT_TRUE(d.out == s.expected);
}

// Up to lc 8 / lp 4: 3,147,574 cells, 12,590,296 bytes.
INSTANTIATE_TEST_SUITE_P(Table, LzmaDecodeAnyParams,
                         testing::Values(ParamsCase{8, 4, 4}, ParamsCase{8, 0, 0}, ParamsCase{4, 4, 2},
                                         ParamsCase{5, 1, 0}, ParamsCase{0, 4, 4}, ParamsCase{3, 0, 2},
                                         ParamsCase{0, 0, 0}, ParamsCase{1, 2, 2}),
                         [](const testing::TestParamInfo<ParamsCase>& i) { return name_of(i.param); });

// For a case that ends in an error, out_pos and expected describe the valid output written before
// the symbol that was refused.
struct ScriptCase {
  const char* name;
  std::vector<Symbol> script;
  uint32_t out_size;
  LzmaStatus status;
  uint32_t out_pos;
  std::string expected;  // the first out_pos bytes
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class LzmaDecodeScript : public testing::TestWithParam<ScriptCase> {};

// Writes exactly the bytes before out_pos and nothing after them.
TEST_P(LzmaDecodeScript, EndsAsExpectedAndWritesNothingBeyond) {
  const ScriptCase& c = GetParam();
  // Encoded with the encoder's default options, which must agree with the lc 3, lp 0, pb 2 given
  // to the decoder on the next line.
  Stream s = encode(c.script);
  Decoded d = decode(s.data, c.out_size, 3, 0, 2);
  EXPECT_EQ(d.result.status, c.status);
  EXPECT_EQ(d.result.out_pos, c.out_pos);
  // Sliced at the position the decoder reports. The slice below takes the rest of the region, so
  // together the two checks cover every byte of it.
  EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + d.result.out_pos), c.expected);
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin() + d.result.out_pos, d.out.end()),
            std::vector<uint8_t>(c.out_size - d.result.out_pos, kFill));
}

const LzmaStatus kFull = LzmaStatus::kOutputFull;
const LzmaStatus kMarker = LzmaStatus::kEndMarker;
const LzmaStatus kError = LzmaStatus::kDataError;

// Distances count from 0: after "abcde", distance 4 names the 'a' and 5 is refused. In
// RepeatDistancesRotate the three matches leave the remembered distances at 2, 5, 9, 0. Then
// rep(3) takes the 0 and moves it to the front, giving 0, 2, 5, 9, and rep(2) takes the 5, giving
// 5, 0, 2, 9. A match that does not fit is refused whole: in OutputSizeCutsAMatch there is room
// for 4 of its 10 bytes, yet out_pos stays 3.
INSTANTIATE_TEST_SUITE_P(
    Table, LzmaDecodeScript,
    testing::Values(
        ScriptCase{"MatchFirst", {match(2, 0), literal('a')}, 8, kError, 0, ""},
        ScriptCase{"RepMatchFirst", {rep(0, 3), literal('a')}, 8, kError, 0, ""},
        ScriptCase{"RepThreeFirst", {rep(3, 2)}, 8, kError, 0, ""},
        ScriptCase{"ShortRepFirst", {short_rep(), literal('a')}, 8, kError, 0, ""},
        ScriptCase{"EndMarkerFirst", {end_marker()}, 8, kMarker, 0, ""},
        ScriptCase{"DistanceNamesFirstByte", literals("abcde") + std::vector{match(4, 4)}, 9, kFull, 9,
                   "abcdeabcd"},
        ScriptCase{"DistanceBeforeFirstByte", literals("abcde") + std::vector{match(4, 5)}, 9, kError, 5,
                   "abcde"},
        ScriptCase{"DistanceFarBeforeFirstByte", literals("abcde") + std::vector{match(2, 70000)}, 9, kError,
                   5, "abcde"},
        ScriptCase{"RepeatsAtOneByteBackOnceAByteExists", literals("x") + std::vector{rep(2, 3), short_rep()},
                   5, kFull, 5, "xxxxx"},
        ScriptCase{"DistanceZeroOverlapsItsOwnOutput", literals("ab") + std::vector{match(6, 0)}, 8, kFull, 8,
                   "abbbbbbb"},
        ScriptCase{"RepeatDistancesRotate",
                   literals("0123456789") +
                       std::vector{match(2, 9), match(2, 5), match(2, 2), rep(3, 2), rep(2, 2), rep(1, 2),
                                   rep(0, 2), short_rep()},
                   25, kFull, 25, "0123456789016716666777777"},
        ScriptCase{"MatchedLiteralAfterMatch", literals("abcabd") + std::vector{match(3, 2), literal('d'), literal('e')},
                   11, kFull, 11, "abcabdabdde"},
        ScriptCase{"EndMarkerBeforeOutputSize", literals("hello") + std::vector{end_marker()}, 64, kMarker, 5,
                   "hello"},
        ScriptCase{"EndMarkerRightAfterOutputSize", literals("hello") + std::vector{end_marker()}, 5, kFull, 5,
                   "hello"},
        // A stream that holds more than its size says is what damage near
        // its end looks like: refused.
        ScriptCase{"OutputSizeCutsAMatch", literals("abc") + std::vector{match(10, 2)}, 7, kError, 3, "abc"},
        ScriptCase{"OutputSizeBeforeALiteral", literals("abc"), 1, kError, 1, "a"},
        ScriptCase{"OutputSizeBeforeAMatch", literals("abc") + std::vector{match(3, 2)}, 3, kError, 3, "abc"},
        ScriptCase{"OutputSizeBeforeARepeat", literals("abc") + std::vector{rep(0, 2)}, 3, kError, 3, "abc"},
        ScriptCase{"OutputSizeBeforeAShortRepeat", literals("abc") + std::vector{short_rep()}, 3, kError, 3,
                   "abc"},
        ScriptCase{"LongestMatch", literals("z") + std::vector{match(273, 0)}, 274, kFull, 274,
                   std::string(274, 'z')},
        ScriptCase{"OutputSizeZeroOfAnEmptyStream", {}, 0, kFull, 0, ""},
        ScriptCase{"OutputSizeZeroOfAStreamWithData", literals("abc"), 0, kError, 0, ""}),
    [](const testing::TestParamInfo<ScriptCase>& i) { return i.param.name; });

TEST(LzmaDecode, DistancesOfEverySlotWithinTheOutput) {
  // Every distance slot that 2^17 bytes of output can name, at both ends of
  // the slot, then a copy back to the very first byte.
  std::vector<Symbol> script;
  // Random bytes, so that a copy from a slightly wrong distance almost surely shows up as
  // different output.
  std::vector<uint8_t> bytes = random_bytes(1 << 17, 21);
  for (uint8_t b : bytes) script.push_back(literal(b));
  // For d = 64 the distances are 63, 64 and 96: the last of slot 11, the first of slot 12 and the
  // first of slot 13. The largest, 65536 + 32768 = 98304, still lies within the literals.
  for (uint32_t d = 1; d < (1u << 17); d <<= 1) {
    script.push_back(match(2 + d % 5, d - 1));
    script.push_back(match(3, d));
    script.push_back(match(2, d + d / 2));
  }
  // Encoded twice: the first pass only tells how long the output is, which gives the distance n -
  // 1 back to the first byte. The added match makes the output 5 bytes longer, so n is taken again
  // from the second pass.
  Stream s = encode(script, {0, 0, 0, 0});
  uint32_t n = static_cast<uint32_t>(s.expected.size());
  script.push_back(match(5, n - 1));
  s = encode(script, {0, 0, 0, 0});
  n = static_cast<uint32_t>(s.expected.size());
  Decoded d = decode(s.data, n, 0, 0, 0);
  EXPECT_EQ(d.result.status, kFull);
  EXPECT_TRUE(d.out == s.expected);
}

TEST(LzmaDecode, NonZeroFirstByteDecodesTheSame) {
  std::vector<Symbol> script = mixed_script(500, 3);
  const Stream plain = encode(script);
  const uint32_t n = static_cast<uint32_t>(plain.expected.size());
  for (uint8_t first : {0x01, 0x80, 0xA5, 0xFF}) {
    Options o;
    o.first_byte = first;
    Stream s = encode(script, o);
    // Makes sure the encoder really wrote the chosen byte, without which the loop would prove
    // nothing.
    ASSERT_EQ(s.data[0], first);
    Decoded d = decode(s.data, n, 3, 0, 2);
    EXPECT_EQ(d.result.status, kFull) << int(first);
    EXPECT_TRUE(d.out == plain.expected) << int(first);
  }
}

// The input length is a limit, not a claim that the stream ends there. The region is full after n
// bytes, and the 100 bytes behind the stream must change neither the status nor the output.
TEST(LzmaDecode, InputLeftOverIsNoError) {
  Stream s = encode(mixed_script(200, 5));
  const uint32_t n = static_cast<uint32_t>(s.expected.size());
  std::vector<uint8_t> data = s.data;
  std::vector<uint8_t> junk = random_bytes(100, 8);
  data.insert(data.end(), junk.begin(), junk.end());
  Decoded d = decode(data, n, 3, 0, 2);
  EXPECT_EQ(d.result.status, kFull);
  EXPECT_TRUE(d.out == s.expected);
}

// The start bytes are needed even when no output is asked for, hence the size 0 beside 3. The
// input ends at a guard page, so reading a missing start byte would fault instead of passing
// unnoticed.
TEST(LzmaDecode, FewerThanFiveStartBytesIsADataErrorAfterTheCellsAreSet) {
  Stream s = encode(literals("abc"));
  for (uint32_t out_size : {0u, 3u}) {
    for (uint32_t cut = 0; cut < 5; cut++) {
      std::vector<uint8_t> data(s.data.begin(), s.data.begin() + cut);
      GuardedBuffer in(data);
      const uint32_t count = board::lzma_cell_count(8, 4);
      GuardedBuffer cells(4 * count);
      GuardedBuffer out(out_size, kFill);
      LzmaResult r = lzma_decode(out.data(), out_size, in.data(), cut, 8, 4, 0, cells.words());
      EXPECT_EQ(r.status, kError) << cut;
      EXPECT_EQ(r.out_pos, 0u);
      EXPECT_EQ(out.bytes(0, out_size), std::vector<uint8_t>(out_size, kFill));
      // With no input at all, the cells must still all hold 1024, the even chance on LZMA's 11-bit
      // probability scale. So they have to be set before the first input byte is asked for.
      if (cut == 0) {
        const uint32_t* c = cells.words();
        EXPECT_EQ(std::count(c, c + count, 1024u), static_cast<long>(count));
      }
    }
  }
}

TEST(LzmaDecode, OutputSizeZeroWithFiveStartBytesOfAnEmptyStreamSucceeds) {
  Stream s = encode({});
  // Five bytes are just what the range decoder loads at its start, so an empty stream has nothing
  // beyond them. One byte fewer is the error tested above.
  ASSERT_EQ(s.data.size(), 5u);
  Decoded d = decode(s.data, 0, 3, 0, 2);
  EXPECT_EQ(d.result.status, kFull);
  EXPECT_EQ(d.result.out_pos, 0u);
}

// Cut the data at every length: each cut either decodes everything or ends
// in a data error, with what it wrote a prefix of the true output.
TEST(LzmaDecode, DataCutAtEveryLengthFailsCleanly) {
  Stream s = encode(mixed_script(120, 9));
  const uint32_t n = static_cast<uint32_t>(s.expected.size());
  uint32_t first_success = 0;
  // Runs from the full length down to 0. The test comes before the decrement, so the unsigned
  // counter takes the value 0 in the body and the loop still ends.
  for (uint32_t cut = s.data.size() + 1; cut-- > 0;) {
    Decoded d = decode(std::vector<uint8_t>(s.data.begin(), s.data.begin() + cut), n, 3, 0, 2);
    // Has to hold before the checks below, which use out_pos to slice both outputs.
    ASSERT_LE(d.result.out_pos, n);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + d.result.out_pos, s.expected.begin())) << cut;
    EXPECT_EQ(std::vector<uint8_t>(d.out.begin() + d.result.out_pos, d.out.end()),
              std::vector<uint8_t>(n - d.result.out_pos, kFill))
        << cut;
    if (d.result.status == kFull) {
      // Going down, all successes must come before the first failure. Once first_success is set, a
      // further success breaks that order.
      EXPECT_EQ(first_success, 0u) << "a shorter cut succeeded after a longer one failed";
      continue;
    }
    ASSERT_EQ(d.result.status, kError) << cut;
    // The longest failing cut plus one is the shortest that decodes everything: if 391 bytes
    // succeed and 390 fail, it becomes 391. Should the full data fail already, it becomes the size
    // plus one and the upper bound below catches it.
    if (first_success == 0) first_success = cut + 1;
  }
  // The encoder flushes what the decoder's last normalisations take.
  EXPECT_LE(first_success, s.data.size());
  // The start bytes alone cannot carry 120 symbols.
  EXPECT_GT(first_success, 5u);
}

// The one point where a byte is needed and not taken: all symbols decoded,
// range below 2^24, no byte left.
TEST(LzmaDecode, FinalTestWithoutItsByteIsADataError) {
  Stream s = encode(mixed_script(300, 13));
  int found = 0;
  for (uint32_t n = 1; n < s.expected.size() && found < 5; n++) {
    // The shortest cut that decodes n bytes.
    uint32_t lo = 5, hi = static_cast<uint32_t>(s.data.size());
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      Decoded d = decode(std::vector<uint8_t>(s.data.begin(), s.data.begin() + mid), n, 3, 0, 2);
      if (d.result.status == kFull) hi = mid; else lo = mid + 1;
    }
    // lo starts at 5 and only grows, so lo - 1 is at least 4 and the subtraction cannot wrap.
    Decoded shorter = decode(std::vector<uint8_t>(s.data.begin(), s.data.begin() + lo - 1), n, 3, 0, 2);
    ASSERT_EQ(shorter.result.status, kError);
    // An error with out_pos equal to n means that all n bytes were written and the refusal came
    // after the last of them. Where a copy would run past n, it is refused whole, out_pos stays
    // short and that n is not counted.
    if (shorter.result.out_pos == n) {
      found++;
      EXPECT_TRUE(std::equal(shorter.out.begin(), shorter.out.end(), s.expected.begin()));
    }
  }
  EXPECT_EQ(found, 5) << "no output size ends with the final test short of its byte";
}

}  // namespace
