// uart_put_char: the exact register traffic for one character.
#include <gtest/gtest.h>

#include "tests/console/fake_uart.h"

namespace {

constexpr uint32_t kLsr = 0x14;
constexpr uint32_t kThr = 0x00;

struct UartCase {
  const char* name;
  int8_t c;
  std::vector<uint32_t> line_status;
  std::vector<Access> traffic;
};

void PrintTo(const UartCase& c, std::ostream* os) { *os << c.name; }

class UartPutChar : public testing::TestWithParam<UartCase> {};

TEST_P(UartPutChar, MakesExactlyTheExpectedAccesses) {
  const UartCase& c = GetParam();
  FakeUart uart;
  uart.line_status.assign(c.line_status.begin(), c.line_status.end());
  uart_put_char_with(uart, c.c);
  EXPECT_EQ(uart.accesses, c.traffic);
}

const UartCase kCases[] = {
    {"ReadyAtOnce_OneStoreBetweenTwoReads", 'A', {}, {load(kLsr, 0x20), store(kThr, 0x41), load(kLsr, 0x20)}},
    {"Byte00_StoredAsZeroWord", 0x00, {}, {load(kLsr, 0x20), store(kThr, 0), load(kLsr, 0x20)}},
    {"Byte7F_UpperBitsClear", 0x7f, {}, {load(kLsr, 0x20), store(kThr, 0x7f), load(kLsr, 0x20)}},
    {"Byte80_WidenedWithSign", int8_t(0x80), {}, {load(kLsr, 0x20), store(kThr, 0xffffff80), load(kLsr, 0x20)}},
    {"ByteFF_WidenedWithSign", int8_t(0xff), {}, {load(kLsr, 0x20), store(kThr, 0xffffffff), load(kLsr, 0x20)}},
    // Only bit 5 counts: transmitter-empty (0x40) and every other bit alone
    // keep both waits going; the store comes at the first read showing bit 5
    // and the return at the first one after the store.
    {"Bit5ClearForAWhile_WaitsBeforeAndAfterTheStore",
     'z',
     {0x00, 0x40, 0xdf, 0x20, 0x00, 0x40, 0xdf, 0x60},
     {load(kLsr, 0x00), load(kLsr, 0x40), load(kLsr, 0xdf), load(kLsr, 0x20), store(kThr, 0x7a),
      load(kLsr, 0x00), load(kLsr, 0x40), load(kLsr, 0xdf), load(kLsr, 0x60)}},
    {"AllBitsSet_EndsEachWait", '\n', {0xff, 0xff}, {load(kLsr, 0xff), store(kThr, 0x0a), load(kLsr, 0xff)}},
};

INSTANTIATE_TEST_SUITE_P(Traffic, UartPutChar, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UartCase>& info) { return info.param.name; });

}  // namespace
