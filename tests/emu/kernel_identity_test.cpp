// The kernel that the emulator names at the entry is the kernel that was
// wrapped: on each toolchain's loader, from a stream that declares its size
// (the image tool's) and from one that does not (liblzma's .lzma writer, as
// xz writes it), the decoded length and SHA-256 match the source's.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <tuple>
#include <vector>

#include "emu/emulator.h"
#include "image/board.h"
#include "tests/decompress/liblzma_reference.h"
#include "tests/support/board_fixture.h"
#include "tools/imagelib/sha256.h"
#include "tools/loader-image/payload.h"

namespace {

// Text that compresses, and a stretch of noise that does not, ending in zeros.
std::vector<uint8_t> kernel() {
  std::vector<uint8_t> k;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "kernel line " + std::to_string(i * 7919 % 1000) + "\n";
    k.insert(k.end(), line.begin(), line.end());
  }
  const std::vector<uint8_t> noise = board_test::pattern(20000, 11);
  k.insert(k.end(), noise.begin(), noise.end());
  k.insert(k.end(), 3000, 0);
  return k;
}

class KernelIdentity : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(KernelIdentity, LengthAndDigestAreTheSourceKernels) {
  const auto& [toolchain, size_known] = GetParam();
  const std::vector<uint8_t> k = kernel();
  const std::vector<uint8_t> stream = size_known ? loader_image::compress_kernel(k) : liblzma_alone_encode(k, 6);
  ASSERT_EQ(stream[5] == 0xFF && stream[12] == 0xFF, !size_known);
  emu::BootConfig c = board_test::image(toolchain, stream).config();
  c.keep_kernel = true;
  const auto board = board_test::boot(c);
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, emu::Outcome::kKernelEntered) << r.console_text();
  EXPECT_EQ(r.kernel_size, k.size());
  EXPECT_EQ(r.kernel_sha256, imagelib::sha256_hex(k.data(), k.size()));
  EXPECT_EQ(r.kernel, k);
}

INSTANTIATE_TEST_SUITE_P(
    Toolchains, KernelIdentity,
    testing::Combine(testing::ValuesIn(board_test::toolchains()), testing::Bool()),
    [](const auto& info) {
      return std::get<0>(info.param) + (std::get<1>(info.param) ? "_SizeDeclared" : "_SizeUnknown");
    });

}  // namespace
