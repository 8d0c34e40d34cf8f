// The console on the emulated board, with each toolchain: the transcript of
// a board program's printf calls, byte for byte as the host tests expect it,
// the words stored and the line-status waits, and the fatal error's halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

namespace {

using namespace std::string_literals;

// What tests/console/target/transcript.cpp prints, every LF followed by a CR.
const std::string kTranscript =
    "[\x80\xff][\xff][\xfe][  \x80][\xc0  ][][ \0]\n\r"s
    "1 -2 3 -4 5 -6 7 -8\n\r"
    "[abc][Z][deadbeef][de    ][7][000000FE]\n\r"
    "[4294967295][37777777777][11111111111111111111111111111111][80060000][-2147483648][-7]\n\r"
    "[-0042][-42  ][  -42][   42][42][abc]\n\r"
    "Starting kernel at 80060000...\n\r\n\r"
    "1fatal error in lp_Print!";

// Bit 5 reads clear this often before the first character and after every
// store, so that both waits of each character have to wait.
constexpr uint32_t kBusyFirst = 3;
constexpr uint32_t kBusyAfterStore = 2;

// The UART traffic that uart_put_char makes for these words under the
// busy rules above, equal neighbours folded.
std::vector<emu::UartAccess> expected_traffic(const std::vector<uint32_t>& words) {
  std::vector<emu::UartAccess> log;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i == 0) log.push_back({false, emu::kLsrBusy, kBusyFirst});
    // The read that ends the wait after the previous store and the one that
    // ends the wait before this store.
    log.push_back({false, emu::kLsrIdle, i == 0 ? 1u : 2u});
    log.push_back({true, words[i], 1});
    log.push_back({false, emu::kLsrBusy, kBusyAfterStore});
  }
  log.push_back({false, emu::kLsrIdle, 1});
  return log;
}

// The function whose code holds this address: the nearest symbol at or
// below it.
std::string function_at(const board_test::BoardImage& image, uint32_t address) {
  std::string name;
  uint32_t best = 0;
  for (const auto& [symbol, value] : image.symbols)
    if (value <= address && value >= best) {
      best = value;
      name = symbol;
    }
  return name;
}

class ConsoleOnTheBoard : public testing::TestWithParam<std::string> {};

TEST_P(ConsoleOnTheBoard, TranscriptMatchesTheHostAndTheFatalErrorHaltsInLpPrint) {
  const board_test::BoardImage& image = board_test::image(
      GetParam(), board_test::pattern(16),
      board_test::BoardProgram{"tests/console/target", "console_transcript"});
  emu::BootConfig config = image.config();
  config.uart.busy_first = kBusyFirst;
  config.uart.busy_after_store = kBusyAfterStore;
  const auto board = board_test::boot(config);
  const emu::BootResult& result = board->result();

  ASSERT_EQ(result.outcome, emu::Outcome::kHalted) << emu::outcome_name(result.outcome);
  EXPECT_EQ(result.console_text(), kTranscript);

  // Each byte is stored as its sign-widened word: 0x80 as 0xffffff80.
  ASSERT_EQ(result.console_words.size(), result.console.size());
  for (size_t i = 0; i < result.console.size(); ++i) {
    const uint32_t word = static_cast<uint32_t>(static_cast<int8_t>(result.console[i]));
    ASSERT_EQ(result.console_words[i], word) << "byte " << i;
  }
  EXPECT_EQ(result.console_words.front(), 0x5bu);
  EXPECT_EQ(result.console_words[1], 0xffffff80u);
  EXPECT_EQ(result.console_words[2], 0xffffffffu);
  EXPECT_EQ(result.uart_log, expected_traffic(result.console_words));

  // The halt is lp_Print's own loop, not the main routine's after a return.
  const std::string halted_in = function_at(image, result.registers.pc);
  EXPECT_TRUE(halted_in == "lp_Print" || halted_in.find("lp_print_with") != std::string::npos)
      << "halted in " << halted_in;
}

INSTANTIATE_TEST_SUITE_P(Toolchains, ConsoleOnTheBoard, testing::ValuesIn(board_test::toolchains()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
