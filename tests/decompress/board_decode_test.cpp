// The decoder on the emulated board, in the real image, with each toolchain:
// 1.5 MiB of real MIPS machine code compressed as loader-image --kernel does,
// an lc 8 / lp 4 stream and a damaged stream. The emulator stops the boot on
// any write outside the memory map, so a decoding that strays ends as a
// violation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/emulator.h"
#include "image/board.h"
#include "tests/decompress/liblzma_reference.h"
#include "tests/decompress/real_encoders.h"
#include "tests/decompress/test_data.h"
#include "tests/support/board_fixture.h"
#include "tests/support/lzma_script_encoder.h"

namespace {

struct Booted {
  std::unique_ptr<emu::Emulator> board;
  emu::BootResult result;
};

// Boots the loader linked with this payload stream up to the kernel's first
// instruction (or a halt).
Booted boot(const std::string& toolchain, const std::vector<uint8_t>& stream) {
  Booted b;
  b.board = board_test::boot(board_test::build_image(toolchain, stream).config());
  b.result = b.board->result();
  return b;
}

// A kernel stand-in: real MIPS32 big-endian code and data (the cross
// C library), as loader-image --kernel compresses a kernel.
std::vector<uint8_t> kernel_like(size_t n) {
  std::vector<uint8_t> k;
  if (FILE* f = fopen("/usr/mips-linux-gnu/lib/libc.so.6", "rb")) {
    k.resize(n);
    k.resize(fread(k.data(), 1, n, f));
    fclose(f);
  }
  std::vector<uint8_t> text = text_bytes(n - k.size(), 17);  // where the library falls short
  k.insert(k.end(), text.begin(), text.end());
  return k;
}

std::vector<uint8_t> header_and(uint8_t props, uint64_t size, const std::vector<uint8_t>& raw) {
  return board_test::payload_stream(props, size, raw);
}

class BoardDecode : public testing::TestWithParam<std::string> {};

TEST_P(BoardDecode, RealMachineCodePayloadDecodesToItsSource) {
  const std::vector<uint8_t> kernel = kernel_like(1536 * 1024);
  const LzmaParams p{9, 1, 2, 2, 8 << 20, false};
  Booted b = boot(GetParam(), header_and(109, kernel.size(), liblzma_encode(kernel, p)));
  ASSERT_EQ(b.result.outcome, emu::Outcome::kKernelEntered) << b.result.console_text();
  EXPECT_NE(b.result.console_text().find("Decompressing kernel... done!"), std::string::npos);
  EXPECT_TRUE(b.board->read(board::kLoadAddress, kernel.size()) == kernel);
}

TEST_P(BoardDecode, Lc8Lp4StreamDecodes) {
  using namespace lzma_script;
  std::vector<Symbol> script;
  uint32_t seed = 5;
  for (int i = 0; i < 4000; i++) {
    uint32_t r = test_rand(seed);
    if (i < 16 || r % 3 == 0) script.push_back(literal(static_cast<uint8_t>(r >> 8)));
    else if (r % 3 == 1) script.push_back(match(2 + r % 40, (r >> 8) % 16));
    else script.push_back(rep((r >> 4) % 4, 2 + r % 9));
  }
  // Then a literal at a position of 15 mod 16 after 0xFF: the last literal
  // coder, ((15 << 8) + 0xFF), whose cells end the workspace.
  for (size_t pos = encode(script, {8, 4, 4, 0}).expected.size(); pos % 16 != 14; pos++)
    script.push_back(literal(0x5A));
  script.push_back(literal(0xFF));
  script.push_back(literal(0x3C));
  const Stream s = encode(script, {8, 4, 4, 0});
  ASSERT_EQ(s.expected.size() % 16, 0u);

  auto board = std::make_unique<emu::Emulator>(
      board_test::build_image(GetParam(), header_and(224, s.expected.size(), s.data)).config());
  const uint32_t workspace = board->memory_map().stack_top;
  // The fixed model's 1846 cells and 4096 literal coders of 0x300.
  constexpr uint32_t cells = 1846 + 0x300 * (1u << (8 + 4));
  static_assert(cells == 3147574);
  const uint32_t last_coder = workspace + 4 * (cells - 0x300);
  const uint32_t past_end = workspace + 4 * cells;
  const std::vector<uint8_t> beyond_before = board->read(past_end, 4096);
  const emu::BootResult& r = board->run();
  ASSERT_EQ(r.outcome, emu::Outcome::kKernelEntered) << r.console_text();
  EXPECT_TRUE(board->read(board::kLoadAddress, s.expected.size()) == s.expected);
  // The board's own workspace: every cell of the last literal coder holds a
  // probability (set up, then adapted), some moved from 1024 by the decoding,
  // and nothing after it was written.
  uint32_t moved = 0;
  for (uint32_t a = last_coder; a < past_end; a += 4) {
    const uint32_t p = board->read_word(a);
    ASSERT_TRUE(p > 0 && p < 2048) << std::hex << a << ": " << p;
    moved += p != 1024;
  }
  EXPECT_GT(moved, 0u);
  EXPECT_EQ(board->read(past_end, 4096), beyond_before);
}

// The real encoders' streams, as a user would hand them over: size unknown
// with an end marker, the same with the size declared, lc + lp above 4.
TEST_P(BoardDecode, RealEncoderStreamsDecodeToTheirSource) {
  using real_encoders::Options;
  const std::vector<uint8_t> kernel = kernel_like(48 * 1024);
  std::vector<uint8_t> declared = real_encoders::xz_lzma(kernel, {1, 2, 2, 16, "bt4", false, true});
  for (int i = 0; i < 8; i++) declared[5 + i] = uint8_t(uint64_t(kernel.size()) >> (8 * i));
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
  } streams[] = {
      {"xz lc0 lp4 pb4", real_encoders::xz_lzma(kernel, {0, 4, 4, 20, "hc4", true, true})},
      {"xz, size declared", declared},
      {"lzma_alone lc8 lp4 pb0", real_encoders::lzma_alone(kernel, {8, 4, 0, 16, "bt2", false, false})},
      {"lzma_alone lc4 lp0 pb1 -eos", real_encoders::lzma_alone(kernel, {4, 0, 1, 23, "hc4", true, true})},
  };
  for (const auto& s : streams) {
    Booted b = boot(GetParam(), s.payload);
    ASSERT_EQ(b.result.outcome, emu::Outcome::kKernelEntered) << s.name << ": " << b.result.console_text();
    EXPECT_TRUE(b.board->read(board::kLoadAddress, kernel.size()) == kernel) << s.name;
  }
}

TEST_P(BoardDecode, DamagedStreamEndsInADataErrorWithinTheMemoryMap) {
  const std::vector<uint8_t> kernel = kernel_like(256 * 1024);
  std::vector<uint8_t> raw = liblzma_encode(kernel, {6, 1, 2, 2, 8 << 20, false});
  for (size_t i = raw.size() / 2; i < raw.size() / 2 + 16; i++) raw[i] ^= 0x5A;
  Booted b = boot(GetParam(), header_and(109, kernel.size(), raw));
  ASSERT_EQ(b.result.outcome, emu::Outcome::kHalted)
      << (b.result.violation ? b.result.violation->message : b.result.console_text());
  const std::string console = b.result.console_text();
  const std::string tail = "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, BoardDecode, testing::ValuesIn(board_test::toolchains()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
