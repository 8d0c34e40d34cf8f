// A whole boot of a kernel-sized payload (the corpus of scripts/make-corpus.sh:
// 15,507,237 bytes of real MIPS code and data) on the emulated board, with
// both toolchains: the kernel arrives byte for byte, the sweep covers exactly
// its lines, and every region of the memory map holds what it should.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image/board.h"
#include "tests/support/board_fixture.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path << " (scripts/make-corpus.sh makes it)";
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

class RealisticBoot : public testing::TestWithParam<std::string> {};

TEST_P(RealisticBoot, DecodesTheKernelSweepsItsLinesAndLeavesTheMapAsItShould) {
  const std::vector<uint8_t> kernel = read_file(LOADER_CORPUS_DIR "/kernel.bin");
  const std::vector<uint8_t> payload = read_file(LOADER_CORPUS_DIR "/kernel.lzma");
  ASSERT_EQ(kernel.size(), 15507237u);
  ASSERT_EQ(le32(payload, 5), kernel.size());

  const board_test::BoardImage img = board_test::build_image(GetParam(), payload);
  emu::BootConfig config = img.config();
  config.args = {0x2, 0x80f00000, 0x80f00100, 0x04000000};
  auto board = board_test::boot(std::move(config));
  const emu::BootResult& r = board->result();
  ASSERT_FALSE(r.violation) << r.violation->message;
  ASSERT_EQ(r.outcome, emu::Outcome::kKernelEntered) << emu::outcome_name(r.outcome);
  EXPECT_EQ(r.kernel_entry->a(1), 0x80f00000u);

  EXPECT_TRUE(board->read(board::kLoadAddress, kernel.size()) == kernel) << "kernel differs from its source";

  // 484,602 lines from the load address's to the one holding the last byte.
  const std::vector<emu::LineRun> runs = r.trace.lines(board::kCacheHitWritebackInvD);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], (emu::LineRun{board::kLoadAddress, 484602}));
  EXPECT_EQ(runs[1].first + (runs[1].count - 1) * 32, 0x80F29F20u);
  EXPECT_EQ(r.trace.lines(board::kCacheHitInvalidateI), runs);

  // The running image is as linked; the globals as the header and the main routine left them.
  const uint32_t stream = img.symbol("loader_payload_start");
  const uint32_t stack_top = img.symbol("loader_stack_top");
  EXPECT_TRUE(board->read(board::kRunAddress, img.linked.image.size()) == img.linked.image);
  const uint32_t globals = img.symbol("loader_globals");
  const uint32_t expected[8] = {uint32_t(payload.size() - 13), stream + 13, 1, 2, 2, stack_top,
                                uint32_t(kernel.size()), board::kLoadAddress};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(board->read_word(globals + 4 * i), expected[i]) << "global " << i;
  EXPECT_EQ(r.kernel_entry->sp(), stack_top - board::kStackTopGap);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, RealisticBoot, testing::ValuesIn(board_test::toolchains()));

}  // namespace
