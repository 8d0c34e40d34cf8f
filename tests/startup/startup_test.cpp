// Start-up on the emulated board: the image is linked with a main routine
// that only spins (tests/image/target/image_fixture.S), and the board stops at
// load_and_start_kernel to look at what start-up handed over.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "emu/emulator.h"
#include "emu/mips_insn.h"
#include "image/board.h"
#include "tests/support/board_fixture.h"

namespace {

using emu::Outcome;
using emu::TraceEvent;
using Kind = emu::TraceEvent::Kind;

constexpr uint32_t kStatusCu0 = 0x10000000;
constexpr uint32_t kStatusLow5 = 0x1F;  // IE, EXL, ERL, KSU
// Put in the first global word, and as kMarker + 1 in the word just past the globals, so that both
// missing and excessive zeroing show.
constexpr uint32_t kMarker = 0xA5C3E1F0;

// The image tests' stand-in for the main routine: a halt, and one string.
const board_test::BoardProgram kFixture{"tests/image/target", "image_fixture"};

// Only the body length varies between the tests. It moves the end of the image, which StartupGap
// uses to choose the gap.
std::vector<uint8_t> payload_of(size_t body) {
  return board_test::payload_stream(0x5D, 0x10000, board_test::pattern(body));
}

const board_test::BoardImage& image_for(const std::string& toolchain) {
  // Made once, on the first call, so each toolchain's image carries the same payload bytes.
  static const std::vector<uint8_t> payload = payload_of(2000);
  return board_test::image(toolchain, payload, kFixture);
}

// A boot that stops where start-up hands over; the globals and the word
// after them hold non-zero words beforehand.
emu::BootConfig start_up(const board_test::BoardImage& image, uint32_t entry) {
  emu::BootConfig c = image.config();
  c.entry = entry;
  // The board stops on reaching the main routine, so registers and memory are still as start-up
  // left them.
  c.stop_at = image.symbol("load_and_start_kernel");
  c.budget = 10'000'000;
  const uint32_t globals = image.linked.layout.globals;
  // Nine words: the first eight fill the 32 bytes of globals and the ninth lies at globals_end.
  // None is zero, so a word that start-up skips, or one that it clears too many, can be told
  // apart.
  c.presets.push_back({globals, board_test::words({kMarker, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF, kMarker + 1})});
  return c;
}

// The checks that hold on both the copy path and the run-address path. The ASSERT below returns
// from this helper only, so a calling test goes on to its own checks after a failure here.
void expect_handed_over(const board_test::BoardImage& image, const emu::Emulator& board) {
  const emu::BootResult& r = board.result();
  ASSERT_EQ(r.outcome, Outcome::kStopped) << (r.violation ? r.violation->message : "");
  const imagelib::LoaderLayout& layout = image.linked.layout;
  EXPECT_EQ(r.registers.pc, image.symbol("load_and_start_kernel"));
  // The main routine is entered with 16 bytes already taken off the top of the stack.
  EXPECT_EQ(r.registers.sp(), layout.stack_top - 16);
  // After a copy this shows that the whole image arrived. When entered at the run address it shows
  // that start-up changed nothing in the image it runs from.
  EXPECT_EQ(board.read(board::kRunAddress, layout.image_size()), image.linked.image);
  EXPECT_EQ(board.read(layout.globals, 32), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(board.read_word(layout.globals_end), kMarker + 1);  // exactly eight words zeroed
}

std::vector<TraceEvent> events_of(const emu::BootResult& r, Kind kind) { return r.trace.of_kind(kind); }

// ---- the two paths ----------------------------------------------------------

struct EntryCase {
  const char* name;
  // The image lies at this address when the boot begins, and execution starts there.
  uint32_t entry;
};
// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class StartupEntry : public testing::TestWithParam<std::tuple<std::string, EntryCase>> {};

TEST_P(StartupEntry, CopiesSweepsZeroesAndJumpsToTheMainRoutine) {
  const auto& [toolchain, c] = GetParam();
  const board_test::BoardImage& image = image_for(toolchain);
  const imagelib::LoaderLayout& layout = image.linked.layout;
  emu::BootConfig config = start_up(image, c.entry);
  // Four different values, so two swapped registers would fail as surely as a lost one.
  config.args = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
  const auto board = board_test::boot(config);
  expect_handed_over(image, *board);
  const emu::BootResult& r = board->result();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.registers.a(i), config.args[size_t(i)]) << "a" << i;

  // The image as entered is only read.
  EXPECT_EQ(board->read(c.entry, layout.image_size()), image.linked.image);
  // Word for word, the gap included: from the image as entered.
  EXPECT_EQ(board->read(board::kRunAddress, layout.copied_size()), board->read(c.entry, layout.copied_size()));

  // The trace folds the cache operations over a run of lines into one event. A single event
  // therefore means that the sweep was not broken up.
  const std::vector<TraceEvent> sweeps = events_of(r, Kind::kCache);
  ASSERT_EQ(sweeps.size(), 1u);
  const TraceEvent& sweep = sweeps[0];
  // Each line: write back and invalidate the data line, then invalidate the instruction line.
  EXPECT_EQ(sweep.op_count, 2);
  // The order matters: the copied code sits in the data cache until it is written back, and an
  // instruction line refilled before that could take old bytes from memory.
  EXPECT_EQ(sweep.ops[0], board::kCacheHitWritebackInvD);
  EXPECT_EQ(sweep.ops[1], board::kCacheHitInvalidateI);
  // The last line got both operations too, so the sweep did not stop halfway through it.
  EXPECT_EQ(sweep.last_line_ops, 2);
  EXPECT_EQ(sweep.line, board::kRunAddress);
  // Lines are 32 bytes, so 2048 copied bytes would make 64 lines.
  EXPECT_EQ(sweep.lines, layout.copied_size() / 32);
  // One sync, after the last line, and nothing of the trace after it.
  const auto& events = r.trace.events();
  ASSERT_EQ(events_of(r, Kind::kSync).size(), 1u);
  // Guards the index below: with fewer than two events, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(events.size(), 2u);
  // The sync has to come after the last cache operation, because it is what waits for the sweep to
  // finish before the copied code is run.
  EXPECT_EQ(events[events.size() - 2].kind, Kind::kCache);
  EXPECT_EQ(events.back().kind, Kind::kSync);
}

// Uses the address of each coprocessor 0 write to tell which copy of the image was running. With
// no such write the loop would pass without checking anything; StartupCp0 is the test that
// requires them.
TEST_P(StartupEntry, CopyPathRunsStartUpFromWhereItWasEntered) {
  const auto& [toolchain, c] = GetParam();
  const board_test::BoardImage& image = image_for(toolchain);
  const auto board = board_test::boot(start_up(image, c.entry));
  ASSERT_EQ(board->result().outcome, Outcome::kStopped);
  // Start-up's CP0 writes, before the copy, ran in the image as entered.
  for (const TraceEvent& e : events_of(board->result(), Kind::kCp0Write)) {
    EXPECT_GE(e.pc, c.entry);
    // Start-up's writes must lie within the first 256 bytes of the image: for an entry at
    // 0x80800000, below 0x80800100. Code added ahead of them can push them past this limit.
    EXPECT_LT(e.pc, c.entry + 0x100);
  }
}

// GoogleTest wants unique names made of letters, digits and underscores, so the toolchain names
// have to keep to those as well.
std::string entry_name(const testing::TestParamInfo<std::tuple<std::string, EntryCase>>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

// Each toolchain is run with each of the three addresses. None of them is the run address, so
// these cases all take the copy path.
INSTANTIATE_TEST_SUITE_P(
    Entries, StartupEntry,
    testing::Combine(testing::ValuesIn(board_test::toolchains()),
                     testing::Values(EntryCase{"LoadAddress", board::kLoadAddress},
                                     EntryCase{"BelowTheRunAddress", 0x80800000},
                                     EntryCase{"AboveTheWorkspace", 0x81C00000})),
    entry_name);

class StartupAtRunAddress : public testing::TestWithParam<std::string> {};

// Entered at the run address, the image is already in place, so there is no copy and no stale
// cache line to deal with. The remaining work is the same as on the other path.
TEST_P(StartupAtRunAddress, CopiesAndSweepsNothingButZeroesAndSetsTheStack) {
  const board_test::BoardImage& image = image_for(GetParam());
  const auto board = board_test::boot(start_up(image, board::kRunAddress));
  expect_handed_over(image, *board);
  const emu::BootResult& r = board->result();
  EXPECT_TRUE(events_of(r, Kind::kCache).empty());
  EXPECT_TRUE(events_of(r, Kind::kSync).empty());
  // The seven are WatchLo, WatchHi, Cause, Status, Config, Count and Compare, as listed in
  // StartupCp0. A write added to start-up changes both tests.
  EXPECT_EQ(events_of(r, Kind::kCp0Write).size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, StartupAtRunAddress, testing::ValuesIn(board_test::toolchains()),
                         [](const auto& info) { return info.param; });

// ---- boot arguments -----------------------------------------------------------

struct ArgsCase {
  const char* name;
  // The values for a0 to a3, in that order.
  std::array<uint32_t, 4> args;
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class StartupArgs : public testing::TestWithParam<std::tuple<std::string, ArgsCase>> {};

// Start-up has to leave a0 to a3 alone, or put them back, in its copy, sweep and zeroing loops,
// since the main routine takes the boot arguments from them.
TEST_P(StartupArgs, ReachTheMainRoutineUnchangedOnBothPaths) {
  const auto& [toolchain, c] = GetParam();
  const board_test::BoardImage& image = image_for(toolchain);
  // The load address takes the copy path, and the run address skips it.
  for (uint32_t entry : {board::kLoadAddress, board::kRunAddress}) {
    emu::BootConfig config = start_up(image, entry);
    config.args = c.args;
    const auto board = board_test::boot(config);
    ASSERT_EQ(board->result().outcome, Outcome::kStopped);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(board->result().registers.a(i), c.args[size_t(i)]) << "a" << i;
  }
}

// Zero and AllOnes show stray bits being set or cleared. Distinct also shows registers that
// changed places, which equal values cannot.
INSTANTIATE_TEST_SUITE_P(
    Values, StartupArgs,
    testing::Combine(testing::ValuesIn(board_test::toolchains()),
                     testing::Values(ArgsCase{"Zero", {0, 0, 0, 0}},
                                     ArgsCase{"AllOnes", {~0u, ~0u, ~0u, ~0u}},
                                     ArgsCase{"Distinct", {0x00000002, 0x80F00000, 0x80F00100, 0x04000000}})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---- coprocessor 0 --------------------------------------------------------------

class StartupCp0 : public testing::TestWithParam<std::string> {};

// Compares the beginning of the trace event by event with a fixed list, so a swapped, missing or
// extra step fails at its index. The barriers count as steps, which pins them directly behind the
// writes they belong to.
TEST_P(StartupCp0, WritesInTheirOrderWithBarriersAfterStatusAndCompare) {
  const auto board = board_test::boot(start_up(image_for(GetParam()), board::kLoadAddress));
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, Outcome::kStopped);
  struct Step {
    Kind kind;
    // The barriers name no register and are expected to carry 0 here.
    unsigned reg;
  };
  // Status and Config are read before they are written because start-up changes only some of their
  // bits. The other registers are written without a read.
  const std::vector<Step> expected = {
      {Kind::kCp0Write, emu::kCp0WatchLo}, {Kind::kCp0Write, emu::kCp0WatchHi}, {Kind::kCp0Write, emu::kCp0Cause},
      {Kind::kCp0Read, emu::kCp0Status},   {Kind::kCp0Write, emu::kCp0Status},  {Kind::kEhb, 0},
      {Kind::kCp0Read, emu::kCp0Config},   {Kind::kCp0Write, emu::kCp0Config},  {Kind::kCp0Write, emu::kCp0Count},
      {Kind::kCp0Write, emu::kCp0Compare}, {Kind::kEhb, 0},
  };
  const auto& events = r.trace.events();
  // Stops the test on a short trace, before the loop could index past its end.
  ASSERT_GE(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].reg, expected[i].reg) << i;
    EXPECT_EQ(events[i].sel, 0) << i;
    // Status and Config get values derived from what was read, which StartupStatus and
    // StartupConfig check. The other five registers must be written with zero.
    const bool zeroed = events[i].kind == Kind::kCp0Write && events[i].reg != emu::kCp0Status &&
                        events[i].reg != emu::kCp0Config;
    if (zeroed) {
      EXPECT_EQ(events[i].value, 0u) << i;
    }
  }
  // Nothing else of coprocessor 0, in the rest of start-up either.
  for (size_t i = expected.size(); i < events.size(); ++i) {
    EXPECT_NE(events[i].kind, Kind::kCp0Write) << i;
    EXPECT_NE(events[i].kind, Kind::kCp0Read) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Toolchains, StartupCp0, testing::ValuesIn(board_test::toolchains()),
                         [](const auto& info) { return info.param; });

struct StatusCase {
  const char* name;
  uint32_t status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StartupStatus : public testing::TestWithParam<std::tuple<std::string, StatusCase>> {};

// Takes the expected write from the value the program itself read, not from c.status, so the test
// does not depend on how the board fills in the other bits.
TEST_P(StartupStatus, SetsCu0AndClearsTheLowFiveBitsInOneWriteKeepingTheRest) {
  const auto& [toolchain, c] = GetParam();
  emu::BootConfig config = start_up(image_for(toolchain), board::kLoadAddress);
  config.status = c.status;
  const auto board = board_test::boot(config);
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, Outcome::kStopped);
  std::vector<TraceEvent> reads, writes;
  for (const TraceEvent& e : r.trace.events()) {
    if (e.reg != emu::kCp0Status) continue;
    if (e.kind == Kind::kCp0Read) reads.push_back(e);
    if (e.kind == Kind::kCp0Write) writes.push_back(e);
  }
  ASSERT_EQ(reads.size(), 1u);
  // One write makes both changes together. With two, Status would for a moment hold only half of
  // the change.
  ASSERT_EQ(writes.size(), 1u);
  // BEV and the interrupt mask as the boot monitor left them.
  constexpr uint32_t kBevAndMask = 0x0040FF00;
  // The mask is BEV, bit 22, and the eight interrupt mask bits, 8 to 15. This makes sure that the
  // board really began with the bits of the case.
  EXPECT_EQ(reads[0].value & kBevAndMask, c.status & kBevAndMask);
  // If 0x0040A517 is read, setting CU0 gives 0x1040A517 and clearing the low five bits gives
  // 0x1040A500. If CU0 is already set, it stays set.
  EXPECT_EQ(writes[0].value, (reads[0].value | kStatusCu0) & ~kStatusLow5);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StartupStatus,
    testing::Combine(testing::ValuesIn(board_test::toolchains()),
                     testing::Values(StatusCase{"BevAndInterruptMask", 0x0040FF04},
                                     StatusCase{"EveryLowBitInterruptsOnUserMode", 0x0040A517},
                                     StatusCase{"Cu0AlreadySet", 0x10400004},
                                     StatusCase{"OnlyTheErrorLevel", 0x00000004})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

class StartupConfig : public testing::TestWithParam<std::tuple<std::string, uint32_t>> {};

// K0 is the low three bits of Config and sets how the cached kseg0 addresses are treated; 3 is
// write-back. The bits above it must be written back as they were read.
TEST_P(StartupConfig, SetsK0ToWriteBackKeepingTheOtherBits) {
  const auto& [toolchain, k0] = GetParam();
  emu::BootConfig config = start_up(image_for(toolchain), board::kLoadAddress);
  config.config_k0 = k0;
  const auto board = board_test::boot(config);
  const emu::BootResult& r = board->result();
  ASSERT_EQ(r.outcome, Outcome::kStopped);
  std::vector<TraceEvent> reads, writes;
  for (const TraceEvent& e : r.trace.events()) {
    if (e.reg != emu::kCp0Config) continue;
    if (e.kind == Kind::kCp0Read) reads.push_back(e);
    if (e.kind == Kind::kCp0Write) writes.push_back(e);
  }
  ASSERT_EQ(reads.size(), 1u);
  ASSERT_EQ(writes.size(), 1u);
  // Confirms that the board began with the K0 of this case, without which the check of the write
  // would say little.
  EXPECT_EQ(reads[0].value & 7, k0);
  // Clearing the field first matters for 7: setting the bits of 3 alone would leave it at 7.
  EXPECT_EQ(writes[0].value, (reads[0].value & ~7u) | 3);
  // With K0 already 3 the write still takes place, but must not change the register.
  if (k0 == 3) {
    EXPECT_EQ(writes[0].value, reads[0].value);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, StartupConfig,
                         testing::Combine(testing::ValuesIn(board_test::toolchains()), testing::Values(0u, 2u, 3u, 7u)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_K0_" + std::to_string(std::get<1>(info.param));
                         });

// ---- the gap ----------------------------------------------------------------------

class StartupGap : public testing::TestWithParam<std::tuple<std::string, uint32_t>> {};

// The gap gets what lies past the image as entered; with no gap the copy and
// the sweep end exactly at the image end.
TEST_P(StartupGap, CopyAndSweepEndAtTheGlobals) {
  // The gap is the space between the end of the image and the globals, which begin on a 32-byte
  // boundary.
  const auto& [toolchain, gap] = GetParam();
  // Find the payload length that leaves this gap.
  const uint32_t end = image_for(toolchain).linked.layout.image_end;
  // The image end modulo 32 that leaves this gap: 28 for a gap of 4 and 4 for a gap of 28. The
  // outer modulo turns 32 into 0 when there is no gap.
  const uint32_t want = (32 - gap) % 32;
  // Adds the 0 to 31 bytes that move the end from where a body of 2000 puts it. With an end at 20
  // modulo 32 and 28 wanted, (28 - 20 + 32) % 32 is 8, so the body is 2008 bytes. The added 32
  // keeps the difference from going below zero.
  const size_t body = 2000 + (want - end % 32 + 32) % 32;
  const board_test::BoardImage& image = board_test::image(toolchain, payload_of(body), kFixture);
  const imagelib::LoaderLayout& layout = image.linked.layout;
  // The sum above holds only if the image grows byte for byte with the body. This stops the test
  // if it does not.
  ASSERT_EQ(layout.gap(), gap);

  emu::BootConfig config = start_up(image, board::kLoadAddress);
  std::vector<uint8_t> past(gap);
  // Each byte is different and none is zero, up to 0xDB for a gap of 28, so cleared or shifted
  // bytes are noticed.
  for (uint32_t i = 0; i < gap; ++i) past[i] = uint8_t(0xC0 + i);
  // Placed directly behind the image as entered, where a copy that runs on to the globals picks
  // the bytes up.
  config.presets.push_back({board::kLoadAddress + layout.image_size(), past});
  const auto board = board_test::boot(config);
  expect_handed_over(image, *board);
  EXPECT_EQ(board->read(layout.image_end, gap), past);
  // One unbroken run of lines, beginning at the run address. Both cache operations are held to the
  // same run, so neither may skip a line or go past the globals.
  const std::vector<emu::LineRun> expected{{board::kRunAddress, layout.copied_size() / 32}};
  EXPECT_EQ(board->result().trace.lines(board::kCacheHitWritebackInvD), expected);
  EXPECT_EQ(board->result().trace.lines(board::kCacheHitInvalidateI), expected);
  // Without a gap the image fills its last line, so one line more would already touch the globals.
  if (gap == 0) {
    EXPECT_EQ(expected[0].first + expected[0].count * 32, layout.image_end);
  }
}

// No gap, a gap of one word, and 28 bytes, the largest gap of whole words that is still shorter
// than a line.
INSTANTIATE_TEST_SUITE_P(Sizes, StartupGap,
                         testing::Combine(testing::ValuesIn(board_test::toolchains()), testing::Values(0u, 4u, 28u)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_Gap" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
