// Header reader and decoder together, as the loader runs them: the globals
// they leave and the rules for the declared output size.
#include <gtest/gtest.h>

#include <vector>

#include "decompress/payload.h"
#include "tests/decompress/guarded_buffer.h"
#include "tests/decompress/test_data.h"
#include "tests/support/lzma_script_encoder.h"

namespace {

using namespace lzma_script;

constexpr uint8_t kFill = 0xEE;

struct Boot {
  LoaderGlobals g{};
  HeaderStatus header;
  KernelStatus kernel;
};

// Reads the header of `stream` and decodes it into `out` with the cells in
// a workspace of exactly the count that lc and lp need.
Boot boot(GuardedBuffer& stream, GuardedBuffer& out) {
  Boot b;
  b.header = read_payload_header(b.g, stream.data(), stream.data() + stream.size());
  EXPECT_EQ(b.header, HeaderStatus::kValid);
  EXPECT_TRUE(classify_output_size(b.g.output_size) == OutputSizeClass::kUnknown ||
              b.g.output_size <= out.size());
  GuardedBuffer cells(4 * board::lzma_cell_count(b.g.lc, b.g.lp));
  const LoaderGlobals before = b.g;
  b.kernel = decompress_payload(b.g, out.data(), cells.words());
  EXPECT_EQ(b.g.workspace, cells.words());
  EXPECT_EQ(b.g.payload_next, before.payload_next);
  EXPECT_EQ(b.g.payload_remaining, before.payload_remaining);
  EXPECT_EQ(b.g.output_size, before.output_size);
  EXPECT_EQ(b.g.lc, before.lc);
  EXPECT_EQ(b.g.lp, before.lp);
  EXPECT_EQ(b.g.pb, before.pb);
  return b;
}

TEST(DecompressPayload, KnownSizeDecodesToThatSize) {
  Stream s = encode(literals("kernel image ") + std::vector{match(40, 12)}, {1, 2, 2, 0});
  GuardedBuffer stream(with_header(109, 8 << 20, s.expected.size(), s.data));
  GuardedBuffer out(s.expected.size());
  Boot b = boot(stream, out);
  EXPECT_EQ(b.kernel, KernelStatus::kSuccess);
  EXPECT_TRUE(out.bytes(0, out.size()) == s.expected);
}

TEST(DecompressPayload, EndMarkerBeforeTheKnownSizeSucceedsAndLeavesTheRest) {
  Stream s = encode(literals("short") + std::vector{end_marker()});
  GuardedBuffer stream(with_header(0x5D, 1 << 16, 100, s.data));
  GuardedBuffer out(100, kFill);
  Boot b = boot(stream, out);
  EXPECT_EQ(b.kernel, KernelStatus::kSuccess);
  EXPECT_EQ(out.bytes(0, 5), std::vector<uint8_t>({'s', 'h', 'o', 'r', 't'}));
  EXPECT_EQ(out.bytes(5, 100), std::vector<uint8_t>(95, kFill));
}

TEST(DecompressPayload, DistanceBeyondTheHeadersDictionaryIsAccepted) {
  std::vector<Symbol> script;
  for (uint8_t b : random_bytes(20000, 4)) script.push_back(literal(b));
  script.push_back(match(50, 19000));
  Stream s = encode(script);
  GuardedBuffer stream(with_header(0x5D, 4096, s.expected.size(), s.data));
  GuardedBuffer out(s.expected.size());
  Boot b = boot(stream, out);
  EXPECT_EQ(b.kernel, KernelStatus::kSuccess);
  EXPECT_TRUE(out.bytes(0, out.size()) == s.expected);
}

TEST(DecompressPayload, DamagedDataIsADataError) {
  Stream s = encode(literals("abcdefgh") + std::vector{match(2, 7)});
  // A distance before the first byte, an exhausted window.
  Stream bad = encode(literals("abc") + std::vector{match(2, 3)});
  for (const std::vector<uint8_t>& data :
       {bad.data, std::vector<uint8_t>(s.data.begin(), s.data.begin() + 6), std::vector<uint8_t>()}) {
    GuardedBuffer stream(with_header(0x5D, 1 << 16, 10, data));
    GuardedBuffer out(10);
    EXPECT_EQ(boot(stream, out).kernel, KernelStatus::kDataError);
  }
}

TEST(DecompressPayload, UnknownSizeEndsAtTheEndMarker) {
  Stream s = encode(literals("unknown size") + std::vector{match(100, 4), end_marker()});
  GuardedBuffer stream(with_header(0x5D, 1 << 16, ~uint64_t{0}, s.data));
  GuardedBuffer out(board::kRoom, kFill);
  Boot b = boot(stream, out);
  EXPECT_EQ(b.kernel, KernelStatus::kSuccess);
  EXPECT_TRUE(out.bytes(0, s.expected.size()) == s.expected);
  EXPECT_EQ(out.data()[s.expected.size()], kFill);
}

TEST(DecompressPayload, UnknownSizeWithoutEndMarkerIsADataError) {
  // Data that runs out before the room is full, and data that fills it.
  Stream cut = encode(literals("no marker") + std::vector{match(100, 4)});
  std::vector<Symbol> long_script = literals("x");
  for (uint32_t n = 1; n <= board::kRoom; n += 273) long_script.push_back(rep(0, 273));
  Stream full = encode(long_script);
  ASSERT_GT(full.expected.size(), board::kRoom);
  for (const Stream* s : {&cut, &full}) {
    GuardedBuffer stream(with_header(0x5D, 1 << 16, ~uint64_t{0}, s->data));
    GuardedBuffer out(board::kRoom);
    EXPECT_EQ(boot(stream, out).kernel, KernelStatus::kDataError);
  }
}

TEST(DecompressPayload, NegativeRemainingReadsNothing) {
  // Only a stream shorter than its header leaves this; the window is taken
  // as empty, so the guard right after the header is never touched.
  GuardedBuffer stream(std::vector<uint8_t>{0x5D, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0});
  LoaderGlobals g{};
  g.payload_next = stream.data() + stream.size();
  g.payload_remaining = -3;
  g.lc = 3;
  g.pb = 2;
  g.output_size = 5;
  GuardedBuffer cells(4 * board::lzma_cell_count(3, 0));
  GuardedBuffer out(5);
  EXPECT_EQ(decompress_payload(g, out.data(), cells.words()), KernelStatus::kDataError);
}

}  // namespace
