// console_write: the bytes on the wire for each run, through the UART.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/fake_uart.h"

namespace {

using namespace std::string_literals;

struct RunCase {
  const char* name;
  std::string run;
  std::string wire;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWrite : public testing::TestWithParam<RunCase> {};

TEST_P(ConsoleWrite, SendsTheRunWithACarriageReturnAfterEachLineFeed) {
  const RunCase& c = GetParam();
  FakeUart uart;
  uart.console_write(c.run.data(), static_cast<int32_t>(c.run.size()));
  EXPECT_EQ(uart.wire(), c.wire);
  // Every byte is one store of its sign-widened word, with a read before and
  // after; nothing else on the block is touched.
  ASSERT_EQ(uart.accesses.size(), 3 * c.wire.size());
  for (size_t i = 0; i < c.wire.size(); ++i) {
    const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c.wire[i])));
    EXPECT_EQ(uart.accesses[3 * i], load(0x14, 0x20)) << i;
    EXPECT_EQ(uart.accesses[3 * i + 1], store(0x00, word)) << i;
    EXPECT_EQ(uart.accesses[3 * i + 2], load(0x14, 0x20)) << i;
  }
}

const RunCase kRuns[] = {
    {"Done", "done!\n", "done!\n\r"},
    {"Halted", "\nSystem halted!\n", "\n\rSystem halted!\n\r"},
    {"Decompressing", "Decompressing kernel... ", "Decompressing kernel... "},
    {"FatalMessage", "fatal error in lp_Print!", "fatal error in lp_Print!"},
    {"OneNul_SendsNothing", "\0"s, ""},
    {"TwoNuls_SendsBoth", "\0\0"s, "\0\0"s},
    {"NulInsideRun_SendsIt", "a\0b"s, "a\0b"s},
    {"RightAdjustedNulField", "  \0"s, "  \0"s},
    {"LeftAdjustedNulField", "\0  "s, "\0  "s},
    {"OneLetter", "A", "A"},
    {"OneLineFeed", "\n", "\n\r"},
    {"CarriageReturnLineFeed_GetsOneMoreCarriageReturn", "\r\n", "\r\n\r"},
    {"LineFeeds_EachFollowedByCarriageReturn", "\n\n", "\n\r\n\r"},
    {"HighBytes_SentUnchanged", "\x80\xff", "\x80\xff"},
};

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleWrite, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// No byte of the run is read (the address is null) and no register touched.
TEST(ConsoleWriteLength, ZeroOrNegative_TouchesNothing) {
  for (const int32_t length : {0, -1, INT32_MIN, -256}) {
    FakeUart uart;
    uart.console_write(nullptr, length);
    EXPECT_TRUE(uart.accesses.empty()) << length;
  }
}

}  // namespace
