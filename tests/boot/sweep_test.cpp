// The kernel sweep's bounds: which lines it visits, in what order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot/cache.h"

namespace {

std::vector<uint32_t> swept(uint32_t first, uint32_t size) {
  std::vector<uint32_t> lines;
  sweep_lines(first, size, [&](uint32_t line) { lines.push_back(line); });
  return lines;
}

struct SweepCase {
  uint32_t first, size;
  size_t lines;
  uint32_t first_line, last_line;
};
std::string name_of(const SweepCase& c) {
  char name[40];
  std::snprintf(name, sizeof name, "At%08X_Size%u", c.first, c.size);
  return name;
}
void PrintTo(const SweepCase& c, std::ostream* os) { *os << name_of(c); }

class SweepLines : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepLines, VisitsEveryLineOfTheRangeOnceInOrder) {
  const SweepCase c = GetParam();
  const std::vector<uint32_t> lines = swept(c.first, c.size);
  ASSERT_EQ(lines.size(), c.lines);
  EXPECT_EQ(lines.front(), c.first_line);
  EXPECT_EQ(lines.back(), c.last_line);
  for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], lines[i - 1] + 32) << i;
}

INSTANTIATE_TEST_SUITE_P(
    KernelSizes, SweepLines,
    testing::Values(
        SweepCase{board::kLoadAddress, 1, 1, 0x80060000, 0x80060000},
        SweepCase{board::kLoadAddress, 32, 1, 0x80060000, 0x80060000},
        SweepCase{board::kLoadAddress, 33, 2, 0x80060000, 0x80060020},
        // The delivered kernel, 15,507,237 bytes.
        SweepCase{board::kLoadAddress, 15507237, 484602, 0x80060000, 0x80F29F20},
        // The whole room: 774,144 lines, the last just below the run address.
        SweepCase{board::kLoadAddress, board::kRoom, 774144, 0x80060000, 0x817FFFE0},
        // A start inside a line still sweeps that line.
        SweepCase{0x80060011, 32, 2, 0x80060000, 0x80060020}),
    [](const testing::TestParamInfo<SweepCase>& info) { return name_of(info.param); });

}  // namespace
