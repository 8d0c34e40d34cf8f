// The emulated board on real images: start-up hands over to a main routine
// that does one deed per boot (tests/emu/target/actions.S), and the board
// must see it for what it is.
#include <gtest/gtest.h>

#include "emu/emulator.h"
#include "emu/memory_map.h"
#include "emu/report.h"
#include "image/board.h"
#include "tests/support/board_fixture.h"
#include "tools/imagelib/sha256.h"

namespace {

using emu::Outcome;
using emu::UartAccess;
using emu::Violation;

// Which deed the target program does, passed to it in a0. The numbers are shared by hand with
// actions.S and with cli_test.cpp, which writes them out as text: 1 stores a word, 6 jumps, 7
// counts, 8 sends a character. A new deed therefore goes at the end; one put in the middle would
// renumber those after it.
enum Action : uint32_t {
  kHalt = 0,
  kStoreWord,
  kStoreByte,
  kStoreHalf,
  kLoadWord,
  kLoadByte,
  kJump,
  kCountUp,
  kPutChar,
  kCopyAndJump,
};

// An output region whose end, like the workspace's, falls inside a page.
constexpr uint32_t kOutputSize = 0x12345;

// The one image that the tests in this file boot. Its main routine decodes nothing, so the stream
// behind the header is a mere pattern; what matters is the declared size, which leaves 0x345 bytes
// in the last page of the output.
const board_test::BoardImage& actions_image() {
  // Static, so that the pattern is built once however many tests ask for the image.
  static const std::vector<uint8_t> payload =
      board_test::payload_stream(0x5D, kOutputSize, board_test::pattern(300));
  return board_test::image(board_test::toolchains().front(), payload,
                           board_test::BoardProgram{"tests/emu/target", "emu_actions"});
}

// The map of the same linked image that action() boots, so the edge addresses in the case tables
// follow the link and are not fixed numbers.
emu::MemoryMap actions_map() {
  return emu::make_memory_map(actions_image().symbols, actions_image().linked.image);
}

// Each test gets its own copy of the configuration and may change it before the boot. a0 picks the
// deed; a1 is the address for stores, loads and jumps, and a2 is the value to store or the
// character to send. The budget bounds a deed that does not end by itself.
emu::BootConfig action(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
  emu::BootConfig c = actions_image().config();
  c.args = {a0, a1, a2, a3};
  c.budget = 5'000'000;
  return c;
}

// The stand-in loader copies kernel, preset at 0x80F00000, to the load
// address and enters it there.
emu::BootConfig copy_and_enter(const std::vector<uint8_t>& kernel) {
  // The deed takes the target in a1, the source in a2 and a count of words in a3: a 12-byte kernel
  // gives 3. The division drops a remainder, so kernel must be whole words, as board_test::words
  // makes it.
  const uint32_t source = 0x80F00000;
  emu::BootConfig c = action(kCopyAndJump, board::kLoadAddress, source, uint32_t(kernel.size() / 4));
  c.presets.push_back({source, kernel});
  return c;
}

// 20,000 instructions cover start-up and the finding of the halt, yet stay far below the 5,000,000
// of the budget, so a pass shows that the spin itself was recognised.
TEST(BoardHalt, SpinWithoutProgressIsFoundWithinAFewThousandInstructions) {
  const auto board = board_test::boot(action(kHalt));
  EXPECT_EQ(board->result().outcome, Outcome::kHalted);
  EXPECT_LT(board->result().instructions, 20'000u);
  // The program counter must rest on the spin itself, not on code that the board happened to reach
  // while it was making up its mind.
  EXPECT_EQ(board->result().registers.pc, actions_image().symbol("halt"));
}

// The counterpart of the halt: a loop that changes a register on each pass does make progress, so
// only the budget may end it.
TEST(BoardHalt, LoopThatCountsRunsUntilTheBudget) {
  emu::BootConfig c = action(kCountUp);
  c.budget = 1'000'000;
  const auto board = board_test::boot(c);
  EXPECT_EQ(board->result().outcome, Outcome::kBudgetSpent);
  EXPECT_GE(board->result().instructions, 1'000'000u);
  // The run may go past its budget, but by fewer than 16 instructions.
  EXPECT_LT(board->result().instructions, 1'000'016u);
}

// The wait for the UART depends on what the device answers next, so it must not be taken for a
// halt, however often the loop goes round.
TEST(BoardHalt, PollingAUartThatNeverGetsReadyIsNoHalt) {
  emu::BootConfig c = action(kPutChar, 0, 'A');
  // More busy reads than 300,000 instructions can make, so the transmitter never gets ready within
  // this run.
  c.uart.busy_first = 0xFFFFFFFF;
  c.budget = 300'000;
  const auto board = board_test::boot(c);
  EXPECT_EQ(board->result().outcome, Outcome::kBudgetSpent);
  // The routine stores the character only after a ready status, so nothing may have been sent.
  EXPECT_TRUE(board->result().console.empty());
}

// One store at an edge of the memory map. The address is a function of the map, because the map
// exists only once the image is linked, while the table of cases is built when the tests are
// registered.
struct StoreCase {
  const char* name;
  Action action;
  uint32_t (*address)(const emu::MemoryMap&);
  // Empty when the store must succeed; otherwise the kind of violation that must end the boot.
  std::optional<Violation::Kind> violation;
};
// GoogleTest finds this by argument-dependent lookup and shows the case by its name; without it, a
// failure would print the raw bytes of the struct.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class BoardStores : public testing::TestWithParam<StoreCase> {};

// Boots once per case with a single store. A permitted store must end in the halt with the value
// in memory; a refused one must end the boot with the right kind and the exact address.
TEST_P(BoardStores, OnlyTheMemoryMapIsWritable) {
  const StoreCase& c = GetParam();
  const emu::MemoryMap map = actions_map();
  // Both edges fall inside a page, so the byte-exact check is what decides there.
  ASSERT_NE(map.output_end % 4096, 0u);
  ASSERT_NE(map.workspace_end % 4096, 0u);
  const uint32_t address = c.address(map);
  // All four bytes of the value are equal, so a word, half or byte store leaves 0x5A at the
  // address itself, and one check of one byte serves every width.
  const auto board = board_test::boot(action(c.action, address, 0x5A5A5A5A));
  const emu::BootResult& r = board->result();
  if (!c.violation) {
    EXPECT_EQ(r.outcome, Outcome::kHalted);
    // The message is streamed only when the check fails, that is when there is a violation to read
    // it from.
    EXPECT_FALSE(r.violation) << r.violation->message;
    EXPECT_EQ(board->read(address, 1)[0], 0x5A);
    return;
  }
  EXPECT_EQ(r.outcome, Outcome::kViolation);
  // Ends the test here if there is no violation, since the lines below read through the optional.
  ASSERT_TRUE(r.violation);
  EXPECT_EQ(r.violation->kind, *c.violation) << r.violation->message;
  // The address is reported as the program used it: a store through kseg1 is named by its uncached
  // address, not by the cached one of the same RAM.
  EXPECT_EQ(r.violation->address, address);
}

// The ends in the map are exclusive: output_end - 1 is writable, output_end is not. (end | 4095) +
// 1 is the first byte of the next page, so an end of 0x80F12345 would give 0x80F13000. An address
// beyond the RAM is reported as unmapped, which is a different kind from a write that hits RAM
// outside the map. GoogleTest needs case names that are unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Edges, BoardStores,
    testing::Values(
        StoreCase{"LastByteOfTheOutput", kStoreByte, [](const emu::MemoryMap& m) { return m.output_end - 1; }, {}},
        StoreCase{"ByteJustPastTheOutput", kStoreByte, [](const emu::MemoryMap& m) { return m.output_end; },
                  Violation::Kind::kWriteOutsideMap},
        StoreCase{"WordJustBelowTheLoadAddress", kStoreWord,
                  [](const emu::MemoryMap& m) { return m.load_address - 4; }, Violation::Kind::kWriteOutsideMap},
        StoreCase{"FirstWordOfTheRunningImage", kStoreWord, [](const emu::MemoryMap& m) { return m.run_address; },
                  {}},
        StoreCase{"LastGlobal", kStoreWord, [](const emu::MemoryMap& m) { return m.globals_end - 4; }, {}},
        StoreCase{"StackTopWord", kStoreWord, [](const emu::MemoryMap& m) { return m.stack_top - 4; }, {}},
        StoreCase{"LastWordOfTheWorkspace", kStoreWord,
                  [](const emu::MemoryMap& m) { return m.workspace_end - 4; }, {}},
        StoreCase{"HalfJustPastTheWorkspace", kStoreHalf, [](const emu::MemoryMap& m) { return m.workspace_end; },
                  Violation::Kind::kWriteOutsideMap},
        StoreCase{"WordAPageAboveTheWorkspace", kStoreWord,
                  [](const emu::MemoryMap& m) { return (m.workspace_end | 4095) + 1; },
                  Violation::Kind::kWriteOutsideMap},
        StoreCase{"TheBootMonitor", kStoreWord, [](const emu::MemoryMap&) { return emu::kMonitorStub; },
                  Violation::Kind::kWriteOutsideMap},
        // kseg1 reaches the same RAM, as on the board, under the same rules.
        StoreCase{"UncachedAliasOfTheOutput", kStoreWord,
                  [](const emu::MemoryMap& m) { return m.load_address + 0x20000000; }, {}},
        StoreCase{"UncachedAliasJustPastTheOutput", kStoreByte,
                  [](const emu::MemoryMap& m) { return m.output_end + 0x20000000; },
                  Violation::Kind::kWriteOutsideMap},
        StoreCase{"UncachedAliasOfTheBootMonitor", kStoreWord,
                  [](const emu::MemoryMap&) { return emu::kMonitorStub + 0x20000000; },
                  Violation::Kind::kWriteOutsideMap},
        StoreCase{"PastTheEndOfRam", kStoreWord, [](const emu::MemoryMap&) { return 0x80000000u + emu::kDefaultRamSize; },
                  Violation::Kind::kUnmapped}),
    [](const auto& info) { return std::string(info.param.name); });

// One access to a UART register, given as an offset from kUartBase; an empty violation means that
// the access is allowed.
struct UartCase {
  const char* name;
  Action action;
  uint32_t offset;
  std::optional<Violation::Kind> violation;
};
void PrintTo(const UartCase& c, std::ostream* os) { *os << c.name; }

class BoardUart : public testing::TestWithParam<UartCase> {};

// The board accepts just the two accesses that the loader needs, so a wrong width, register or
// direction shows up as a violation instead of passing unnoticed.
TEST_P(BoardUart, OnlyWordLoadsOfLineStatusAndWordStoresToTransmit) {
  const UartCase& c = GetParam();
  const auto board = board_test::boot(action(c.action, board::kUartBase + c.offset, 'U'));
  const emu::BootResult& r = board->result();
  if (!c.violation) {
    EXPECT_EQ(r.outcome, Outcome::kHalted);
    EXPECT_FALSE(r.violation) << r.violation->message;
    return;
  }
  EXPECT_EQ(r.outcome, Outcome::kViolation);
  ASSERT_TRUE(r.violation);
  EXPECT_EQ(r.violation->kind, *c.violation) << r.violation->message;
  EXPECT_EQ(r.violation->address, board::kUartBase + c.offset);
  // A refused store must not have put its character on the console before the boot ended.
  EXPECT_TRUE(r.console.empty());
}

// Three kinds are told apart: kUartAccess for the wrong width on a register that may be used,
// kUartReceive for a load at the transmit offset, where a 16550 has its receive buffer, and
// kUartRegister for other registers and for a store to line status.
INSTANTIATE_TEST_SUITE_P(
    Accesses, BoardUart,
    testing::Values(UartCase{"WordLoadOfLineStatus", kLoadWord, board::kUartLsr, {}},
                    UartCase{"WordStoreToTransmit", kStoreWord, board::kUartThr, {}},
                    UartCase{"ByteStoreToTransmit", kStoreByte, board::kUartThr, Violation::Kind::kUartAccess},
                    UartCase{"HalfStoreToTransmit", kStoreHalf, board::kUartThr, Violation::Kind::kUartAccess},
                    UartCase{"ByteLoadOfLineStatus", kLoadByte, board::kUartLsr, Violation::Kind::kUartAccess},
                    UartCase{"ReceiveBufferLoad", kLoadWord, board::kUartThr, Violation::Kind::kUartReceive},
                    UartCase{"InterruptEnableLoad", kLoadWord, 0x04, Violation::Kind::kUartRegister},
                    UartCase{"LineControlStore", kStoreWord, 0x0C, Violation::Kind::kUartRegister},
                    UartCase{"LineStatusStore", kStoreWord, board::kUartLsr, Violation::Kind::kUartRegister}),
    [](const auto& info) { return std::string(info.param.name); });

// How the UART answers status reads, and the accesses that must follow. A log entry holds whether
// it was a store, the word, and how many equal accesses came in a row: three busy reads make one
// entry with a count of 3.
struct LineStatusCase {
  const char* name;
  emu::UartMode mode;
  std::vector<UartAccess> log;
};
void PrintTo(const LineStatusCase& c, std::ostream* os) { *os << c.name; }

class BoardLineStatus : public testing::TestWithParam<LineStatusCase> {};

// Compares the whole log, and with it the routine's order: poll until ready, store, then poll
// until ready again.
TEST_P(BoardLineStatus, ShowsTheHoldingRegisterBusyAsTold) {
  const LineStatusCase& c = GetParam();
  emu::BootConfig config = action(kPutChar, 0, 0xFFFFFF80);  // a character above 0x7F, widened
  config.uart = c.mode;
  const auto board = board_test::boot(config);
  const emu::BootResult& r = board->result();
  EXPECT_EQ(r.outcome, Outcome::kHalted);
  EXPECT_EQ(r.uart_log, c.log);
  // The console keeps the low byte of the word, while console_words keeps all 32 bits, so the
  // sign-extended character can be seen in one and not in the other.
  EXPECT_EQ(r.console, std::vector<uint8_t>{0x80});
  EXPECT_EQ(r.console_words, std::vector<uint32_t>{0xFFFFFF80});
}

constexpr uint32_t kIdle = emu::kLsrIdle, kBusy = emu::kLsrBusy, kChar = 0xFFFFFF80;

// The mode's fields are the busy reads at the start, the busy reads after a store, and a script of
// status values. In the script, 0x40 lacks the bit 0x20, and 0xDF has every bit except it; the
// routine must go on polling past both, so it has to test that one bit. Once the script is used
// up, reads answer idle.
INSTANTIATE_TEST_SUITE_P(
    Modes, BoardLineStatus,
    testing::Values(
        LineStatusCase{"AlwaysReady", {}, {{false, kIdle, 1}, {true, kChar, 1}, {false, kIdle, 1}}},
        LineStatusCase{"BusyForTheFirstThreeReads",
                       {3, 0, {}},
                       {{false, kBusy, 3}, {false, kIdle, 1}, {true, kChar, 1}, {false, kIdle, 1}}},
        LineStatusCase{"BusyForTwoReadsAfterTheStore",
                       {0, 2, {}},
                       {{false, kIdle, 1}, {true, kChar, 1}, {false, kBusy, 2}, {false, kIdle, 1}}},
        LineStatusCase{"ScriptWithOtherBitsButNotTheEmptyOne",
                       {0, 0, {0x40, 0xDF, 0x20}},
                       {{false, 0x40, 1}, {false, 0xDF, 1}, {false, 0x20, 1}, {true, kChar, 1}, {false, kIdle, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An address to jump to, again as a function of the map, since most of the targets move with the
// link.
struct FetchCase {
  const char* name;
  uint32_t (*target)(const emu::MemoryMap&);
};
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class BoardFetch : public testing::TestWithParam<FetchCase> {};

// The jump must be stopped at the target itself and must not be counted as an entry into the
// kernel.
TEST_P(BoardFetch, OutsideTheRunningCodeIsAViolation) {
  const uint32_t target = GetParam().target(actions_map());
  const auto board = board_test::boot(action(kJump, target));
  const emu::BootResult& r = board->result();
  EXPECT_EQ(r.outcome, Outcome::kViolation);
  ASSERT_TRUE(r.violation);
  EXPECT_EQ(r.violation->kind, Violation::Kind::kFetchOutside) << r.violation->message;
  EXPECT_EQ(r.violation->address, target);
  EXPECT_FALSE(r.kernel_entry);
}

// The stale image is what start-up left behind when it moved to the run address. The target is 8
// bytes in, because a jump to the load address itself would count as entering the kernel.
INSTANTIATE_TEST_SUITE_P(
    Targets, BoardFetch,
    testing::Values(FetchCase{"TheWorkspace", [](const emu::MemoryMap& m) { return m.stack_top; }},
                    FetchCase{"ThePayloadStream", [](const emu::MemoryMap& m) { return m.payload_start; }},
                    FetchCase{"TheStaleImageAtTheLoadAddress",
                              [](const emu::MemoryMap& m) { return m.load_address + 8; }},
                    FetchCase{"TheBootMonitor", [](const emu::MemoryMap&) { return emu::kMonitorStub; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The address lies in the running image, where an aligned word may be stored, so the alignment
// alone is at fault.
TEST(BoardException, UnalignedStoreEndsTheBootAsAViolation) {
  const auto board = board_test::boot(action(kStoreWord, board::kRunAddress + 2));
  const emu::BootResult& r = board->result();
  EXPECT_EQ(r.outcome, Outcome::kViolation);
  ASSERT_TRUE(r.violation);
  EXPECT_EQ(r.violation->kind, Violation::Kind::kCpuException) << r.violation->message;
  // The block is named by its first instruction, here the start of the routine that stores.
  EXPECT_EQ(r.violation->block, actions_image().symbol("store_word"));
}

// Without run_kernel the boot ends at the load address before the kernel runs. The arguments must
// arrive there as the jump left them.
TEST(BoardKernel, JumpToTheLoadAddressStopsWithTheRegistersOfTheEntry) {
  const auto board = board_test::boot(action(kJump, board::kLoadAddress, 0x11223344, 0x55667788));
  const emu::BootResult& r = board->result();
  EXPECT_EQ(r.outcome, Outcome::kKernelEntered);
  ASSERT_TRUE(r.kernel_entry);
  EXPECT_EQ(r.kernel_entry->pc, board::kLoadAddress);
  EXPECT_EQ(r.kernel_entry->a(0), uint32_t(kJump));
  EXPECT_EQ(r.kernel_entry->a(2), 0x11223344u);
  EXPECT_EQ(r.kernel_entry->a(3), 0x55667788u);
  // Equal registers show that nothing was executed after the entry.
  EXPECT_EQ(r.registers, *r.kernel_entry);
}

// A kernel written over the image at the load address, where start-up's
// code was translated: the board must run the new bytes. Its first word is
// start-up's own first instruction, which must not reach the loader's trace.
TEST(BoardKernel, RunsTheKernelWrittenOverTheStartUpCode) {
  // Eight words: the branch to itself is the seventh, at offset 24, where the program counter must
  // end; the last word is its delay slot.
  const std::vector<uint8_t> kernel = board_test::words({
      0x40809000,  // mtc0 $0, WatchLo
      0x3C08B802,  // lui t0, 0xb802
      0x2409004B,  // li t1, 'K'
      0xAD090000,  // sw t1, 0(t0): the console
      0x3C0A8000,  // lui t2, 0x8000
      0xAD490100,  // sw t1, 0x100(t2): below the load address, the kernel's to use
      0x1000FFFF,  // b .
      0x00000000,
  });
  emu::BootConfig c = copy_and_enter(kernel);
  // Carries on past the entry, where the boot would otherwise stop.
  c.run_kernel = true;
  const auto board = board_test::boot(c);
  const emu::BootResult& r = board->result();
  EXPECT_EQ(r.outcome, Outcome::kHalted);
  EXPECT_FALSE(r.violation) << r.violation->message;
  ASSERT_TRUE(r.kernel_entry);
  EXPECT_EQ(r.console_text(), "K");
  EXPECT_EQ(board->read_word(0x80000100), uint32_t('K'));
  EXPECT_EQ(r.registers.pc, board::kLoadAddress + 24);
  // Both first instructions sit at the same address and would look alike in the trace, so events
  // at the load address are counted: 1 is start-up's alone, 2 would mean that the kernel's was
  // recorded as well.
  size_t at_load = 0;
  for (const emu::TraceEvent& e : r.trace.events()) at_load += e.pc == board::kLoadAddress;
  EXPECT_EQ(at_load, 1u);  // start-up's, in the image as entered
}

// What the loader stored into the output region, up to the highest byte,
// is the kernel; the rest of the region (here the image as entered) is not.
TEST(BoardKernel, IsWhatTheLoaderStoredFromTheLoadAddressUp) {
  // The third word is never executed, but it was stored, so the size must be 12 and not 8.
  const std::vector<uint8_t> kernel = board_test::words({0x1000FFFF, 0x00000000, 0x12345678});
  // Size and digest are reported either way; keep_kernel decides only whether the bytes themselves
  // are kept in the result.
  for (bool keep : {false, true}) {
    emu::BootConfig c = copy_and_enter(kernel);
    c.keep_kernel = keep;
    const auto board = board_test::boot(c);
    const emu::BootResult& r = board->result();
    ASSERT_EQ(r.outcome, Outcome::kKernelEntered);
    EXPECT_EQ(r.kernel_size, kernel.size());
    EXPECT_EQ(r.kernel_sha256, imagelib::sha256_hex(kernel.data(), kernel.size()));
    EXPECT_EQ(r.kernel, keep ? kernel : std::vector<uint8_t>{});
    EXPECT_NE(emu::summary(*board).find("kernel: 12 bytes at 0x80060000, sha256 " + r.kernel_sha256),
              std::string::npos);
  }
}

// The jump comes with no store before it. The size is 0 although the image as entered still lies
// at the load address, and a digest is given all the same, that of no bytes.
TEST(BoardKernel, NothingStoredIsAnEmptyKernel) {
  const auto board = board_test::boot(action(kJump, board::kLoadAddress));
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, Outcome::kKernelEntered);
  EXPECT_EQ(r.kernel_size, 0u);
  EXPECT_EQ(r.kernel_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The boot ends by entering the kernel before it gets to stop_at. The missed stop decides the
// outcome, but the entry is still recorded.
TEST(BoardStop, AddressNeverReachedIsItsOwnOutcome) {
  emu::BootConfig c = action(kJump, board::kLoadAddress);
  c.stop_at = 0x80000000;
  const auto board = board_test::boot(c);
  EXPECT_EQ(board->result().outcome, Outcome::kStopNotReached);
  EXPECT_TRUE(board->result().kernel_entry);
}

// A kernel that stores a new word to the UART for ever: the result keeps
// the first kConsoleKept bytes and kUartLogKept log entries, counts the
// rest and says that it cut them.
TEST(BoardLogs, UartWrittenForEverIsCutAndSaysSo) {
  // The branch goes back two words from its delay slot, to the store, and the delay slot adds 1 to
  // a2. Each store thus sends a new word, so no two log entries can be merged and the loop is no
  // halt.
  const std::vector<uint8_t> kernel = board_test::words({
      0x3C08B802,  // lui t0, 0xb802
      0xAD060000,  // 1: sw a2, 0(t0)
      0x1000FFFE,  // b 1b
      0x24C60001,  //  addiu a2, a2, 1
  });
  emu::BootConfig c = copy_and_enter(kernel);
  c.run_kernel = true;
  // 1,100,000 stores are just above the 1,048,576 bytes that the console keeps; a smaller budget
  // might never reach the cut.
  c.budget = 3'300'000;  // 3 instructions a store: 1.1 million stores
  uint64_t streamed = 0;
  // Counts each byte as it is sent, to show that the callback still gets those that the result no
  // longer keeps.
  c.on_console = [&](uint8_t) { ++streamed; };
  const auto board = board_test::boot(c);
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, Outcome::kBudgetSpent);
  EXPECT_GT(r.console_sent, emu::kConsoleKept);
  EXPECT_EQ(streamed, r.console_sent);
  EXPECT_EQ(r.console.size(), emu::kConsoleKept);
  EXPECT_EQ(r.console_words.size(), emu::kConsoleKept);
  // The words go up by one per store, so this difference holds only if the kept ones are an
  // unbroken run; the log may not drop some in the middle.
  EXPECT_EQ(r.console_words.back() - r.console_words.front(), uint32_t(emu::kConsoleKept - 1));
  EXPECT_EQ(r.uart_log.size(), emu::kUartLogKept);
  EXPECT_TRUE(r.uart_log_cut);
  const std::string summary = emu::summary(*board);
  EXPECT_NE(summary.find("console cut: the report keeps the first 1048576 of " + std::to_string(r.console_sent)),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("UART log cut"), std::string::npos) << summary;
  EXPECT_NE(emu::json_report(*board).find("\"console_cut\": true"), std::string::npos);
}

// The two ranges meet at the main routine and together span the code from the run address to the
// payload, so nearly all instructions must fall into one of them.
TEST(BoardCount, RangesShareOutTheInstructionsByLinkAddress) {
  const board_test::BoardImage& image = actions_image();
  emu::BootConfig c = action(kHalt);
  const uint32_t main = image.symbol("load_and_start_kernel");
  c.count_ranges = {{"startup", board::kRunAddress, main}, {"main", main, image.symbol("loader_payload_start")}};
  const auto board = board_test::boot(c);
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.range_instructions.size(), 2u);
  // Start-up ran from the load address, but counts as the start-up of the link.
  EXPECT_GT(r.range_instructions[0], 1000u);
  EXPECT_GT(r.range_instructions[1], 4096u);  // the halt, until it was found
  const uint64_t counted = r.range_instructions[0] + r.range_instructions[1];
  // Checked before the subtraction below, which is unsigned and would wrap to a huge number if
  // more were counted than ran.
  EXPECT_LE(counted, r.instructions);
  EXPECT_LE(r.instructions - counted, 8u);  // the boot monitor's few
}

}  // namespace
