// The emulator's plain parts: the trace's sweeps, the link map reader, the
// memory map it guards, the image file reader.
#include <gtest/gtest.h>

#include "emu/elf_image.h"
#include "emu/error.h"
#include "emu/link_map.h"
#include "emu/memory_map.h"
#include "emu/trace.h"
#include "image/board.h"
#include "tests/support/board_fixture.h"

namespace {

using emu::LineRun;
using emu::TraceEvent;

constexpr unsigned D = 0x15, I = 0x10;
constexpr uint32_t L = 0x81800000;

struct CacheOp {
  unsigned op;
  uint32_t address;
};

// One sequence of cache operations and how the trace must fold it. A LineRun here is the address
// of a run's first 32-byte line and the count of consecutive lines from there.
struct SweepCase {
  const char* name;
  std::vector<CacheOp> ops;
  size_t events;
  std::vector<LineRun> d_lines, i_lines;
};
// GoogleTest finds this by argument lookup and prints the case's name on failure instead of its
// raw bytes.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class TraceSweeps : public testing::TestWithParam<SweepCase> {};

// Needs at least one operation in the case, since front() and back() are taken without a check for
// an empty trace.
TEST_P(TraceSweeps, FoldsConsecutiveLinesAndKeepsTheirOrder) {
  const SweepCase& c = GetParam();
  emu::Trace trace;
  uint32_t console = 0;
  // The console count rises by one per operation, so it doubles as the operation's index: after
  // folding, the first event must still start at 0 and the last must end at the index of the final
  // operation.
  for (const CacheOp& op : c.ops) trace.cache(0x1000, op.op, op.address, console++);
  EXPECT_EQ(trace.events().size(), c.events);
  EXPECT_EQ(trace.lines(D), c.d_lines);
  EXPECT_EQ(trace.lines(I), c.i_lines);
  EXPECT_EQ(trace.cache_operations(), c.ops.size());
  EXPECT_EQ(trace.events().front().console_bytes, 0u);
  EXPECT_EQ(trace.events().back().console_bytes_end, c.ops.size() - 1);
}

// Events and runs are counted apart. InstructionBeforeData gives two events because the second
// line swaps the order of operations, yet each cache still shows one run of two lines.
// TheSameLineTwice is the reverse: one event, but a repeated line does not extend a run, so two
// runs of one. In AGap, L + 96 skips the lines at L + 32 and L + 64. Low bits are dropped: L + 31
// belongs to L, L + 63 to L + 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceSweeps,
    testing::Values(
        SweepCase{"PairsOverThreeLines", {{D, L}, {I, L}, {D, L + 32}, {I, L + 32}, {D, L + 64}, {I, L + 64}}, 1,
                  {{L, 3}}, {{L, 3}}},
        SweepCase{"CutAfterTheDataOperation", {{D, L}, {I, L}, {D, L + 32}}, 1, {{L, 2}}, {{L, 1}}},
        SweepCase{"LowAddressBitsNameTheLine", {{D, L + 5}, {I, L + 31}, {D, L + 32}, {I, L + 63}}, 1, {{L, 2}},
                  {{L, 2}}},
        SweepCase{"InstructionBeforeDataIsAnotherPattern", {{D, L}, {I, L}, {I, L + 32}, {D, L + 32}}, 2,
                  {{L, 2}}, {{L, 2}}},
        SweepCase{"AGapStartsANewSweep", {{D, L}, {I, L}, {D, L + 96}, {I, L + 96}}, 2, {{L, 1}, {L + 96, 1}},
                  {{L, 1}, {L + 96, 1}}},
        SweepCase{"OneOperationPerLine", {{D, L}, {D, L + 32}, {D, L + 64}}, 1, {{L, 3}}, {}},
        SweepCase{"TheSameLineTwice", {{D, L}, {I, L}, {D, L}, {I, L}}, 1, {{L, 1}, {L, 1}}, {{L, 1}, {L, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two lines are adjacent and the operation is the same, so nothing but the sync can split them
// into separate events.
TEST(TraceSweeps, BarrierBetweenLinesEndsTheSweep) {
  emu::Trace trace;
  trace.cache(0, D, L, 0);
  trace.sync(4, 0);
  trace.cache(0, D, L + 32, 0);
  ASSERT_EQ(trace.events().size(), 3u);
  EXPECT_EQ(trace.events()[1].kind, TraceEvent::Kind::kSync);
  EXPECT_EQ(trace.lines(D), (std::vector<LineRun>{{L, 2}}));  // runs still join across events
}

// 484602 lines of 32 bytes cover the 15507237 bytes of the Delivered case below, rounded up. The
// last line starts at 0x80060000 + 32 * 484601 = 0x80F29F20.
TEST(TraceSweeps, KernelSizedSweepIsOneEvent) {
  emu::Trace trace;
  for (uint32_t i = 0; i < 484602; ++i) {
    trace.cache(0, D, 0x80060000 + 32 * i, 100);
    trace.cache(4, I, 0x80060000 + 32 * i, 100);
  }
  ASSERT_EQ(trace.events().size(), 1u);
  EXPECT_EQ(trace.events()[0].last_line(), 0x80F29F20u);
  EXPECT_EQ(trace.lines(I), (std::vector<LineRun>{{0x80060000, 484602}}));
}

// The blank line yields no symbol, hence five. Both spellings of dup stay in the list; only the
// by-name lookup has to choose, and takes the T at 81800020 over the t.
TEST(LinkMap, ReadsSystemMapLinesAndPrefersGlobals) {
  const auto symbols = emu::parse_link_map(
      "81800000 T startup\n81800058 t probe\n\n8181ad80 A loader_stack_top\n81800010 t dup\n81800020 T dup\n");
  ASSERT_EQ(symbols.size(), 5u);
  EXPECT_EQ(symbols[1].type, 't');
  EXPECT_EQ(symbols[1].name, "probe");
  const auto values = emu::symbol_values(symbols);
  EXPECT_EQ(values.at("loader_stack_top"), 0x8181ad80u);
  EXPECT_EQ(values.at("dup"), 0x81800020u);
}

// The faults are a seven-digit address, a missing type and a digit that is not hexadecimal. The
// first text opens with a good line, which must not save the rest.
TEST(LinkMap, RejectsAMalformedLineNamingIt) {
  for (const char* text : {"81800000 T startup\n8180000 T short\n", "81800000 startup\n", "8180000g T x\n"}) {
    try {
      emu::parse_link_map(text);
      ADD_FAILURE() << text;
    } catch (const emu::EmuError& e) {
      EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
    }
  }
}

struct MapCase {
  const char* name;
  uint8_t properties;
  uint64_t size;
  // The declared size, capped at board::kRoom; all ones means unknown and takes the whole room.
  uint32_t output_bytes;     // length of the output region
  // Four bytes for each of 1846 + (768 << (lc + lp)) entries, where the properties byte is lc + 9
  // * lp + 45 * pb. For 1 + 9 * 2 + 45 * 2 the shift is 3, so 4 * 7990 = 31960. 225 is the first
  // byte past the valid range.
  uint32_t workspace_bytes;  // length of the workspace
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class MemoryMapRegions : public testing::TestWithParam<MapCase> {};

TEST_P(MemoryMapRegions, FollowThePayloadHeader) {
  const MapCase& c = GetParam();
  const uint32_t payload = 0x81801000, end = 0x81802003, globals = 0x81802020;
  const std::map<std::string, uint32_t> symbols{{"loader_payload_start", payload},
                                                {"loader_image_end", end},
                                                {"loader_globals", globals},
                                                {"loader_stack_top", globals + 32 + 8192}};
  // Zeros stand in for the loader's code, so that the stream begins at the offset that
  // loader_payload_start implies.
  std::vector<uint8_t> image(payload - board::kRunAddress, 0);
  // The five body bytes match none of the declared sizes; the expected map depends on the header
  // alone.
  const std::vector<uint8_t> stream = board_test::payload_stream(c.properties, c.size, board_test::pattern(5));
  image.insert(image.end(), stream.begin(), stream.end());
  const emu::MemoryMap map = emu::make_memory_map(symbols, image);
  EXPECT_EQ(map.output_end - map.load_address, c.output_bytes);
  EXPECT_EQ(map.workspace_end - map.stack_top, c.workspace_bytes);
  ASSERT_NE(map.find(globals, 32), nullptr);
  EXPECT_STREQ(map.find(globals, 32)->name, "loader globals");
  EXPECT_STREQ(map.find(board::kRunAddress)->name, "copied region");
  // The image ends at 0x81802003 and the globals start at the next 32-byte boundary, 0x81802020;
  // the bytes between count as copied.
  EXPECT_STREQ(map.find(globals - 4)->name, "copied region");  // the gap
  EXPECT_EQ(map.find(board::kLoadAddress - 1), nullptr);
  // Region ends are exclusive, also when the workspace is empty and ends at the stack top.
  EXPECT_EQ(map.find(map.workspace_end), nullptr);
  EXPECT_EQ(map.find(globals - 2, 4), nullptr);  // straddles two regions
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MemoryMapRegions,
    testing::Values(MapCase{"Delivered", 1 + 9 * 2 + 45 * 2, 15507237, 15507237, 31960},
                    MapCase{"NoLiteralBits", 0, 100, 100, 10456},
                    MapCase{"MostLiteralBits", 8 + 9 * 4, 100, 100, 12590296},
                    MapCase{"UnknownSizeIsTheWholeRoom", 0x5D, ~0ull, board::kRoom, 31960},
                    MapCase{"SizeAboveTheRoomStopsAtTheRunAddress", 0x5D, board::kRoom + 1ull, board::kRoom,
                            4 * (1846 + (768 << 3))},
                    MapCase{"InvalidPropertiesNoWorkspace", 225, 100, 100, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The image is empty too, but the error must be about the first absent symbol.
TEST(MemoryMapRegions, MissingSymbolIsNamed) {
  try {
    emu::make_memory_map({{"loader_payload_start", 0x81801000}}, {});
    FAIL();
  } catch (const emu::EmuError& e) {
    EXPECT_NE(std::string(e.what()).find("loader_image_end"), std::string::npos) << e.what();
  }
}

TEST(ElfImage, ReadsTheImageFileByItsProgramHeader) {
  const auto& image = board_test::image(board_test::toolchains().front(),
                                        board_test::payload_stream(0x5D, 64, board_test::pattern(64)),
                                        board_test::BoardProgram{"tests/emu/target", "emu_actions"});
  const emu::ElfImage elf = emu::read_elf_image(image.file);
  EXPECT_EQ(elf.entry, board::kLoadAddress);
  ASSERT_EQ(elf.segments.size(), 1u);
  EXPECT_EQ(elf.segments[0].vaddr, board::kLoadAddress);
  EXPECT_EQ(elf.segments[0].bytes, image.linked.image);
}

TEST(ElfImage, RefusesWhatIsNotABigEndianMipsExecutable) {
  const auto& image = board_test::image(board_test::toolchains().front(),
                                        board_test::payload_stream(0x5D, 64, board_test::pattern(64)),
                                        board_test::BoardProgram{"tests/emu/target", "emu_actions"});
  struct Damage {
    size_t offset;
    uint8_t value;
    const char* says;
  };
  // Offsets 0 to 19 lie in the ELF header: magic, class, byte order, then the low bytes of type
  // (17) and machine (19). Offset 55 is the low byte of p_type in the program header at 52;
  // changing it leaves no loadable segment.
  for (const Damage& d : {Damage{0, 0x7e, "magic"}, Damage{4, 2, "ELF32"}, Damage{5, 1, "big-endian"},
                          Damage{19, 3, "MIPS"}, Damage{17, 1, "executable"}, Damage{55, 6, "loadable"}}) {
    // A fresh copy for each case, so that one damaged byte alone must cause the refusal.
    std::vector<uint8_t> file = image.file;
    file[d.offset] = d.value;
    try {
      emu::read_elf_image(file);
      ADD_FAILURE() << d.says;
    } catch (const emu::EmuError& e) {
      EXPECT_NE(std::string(e.what()).find(d.says), std::string::npos) << e.what();
    }
  }
  // Forty bytes are fewer than the 52 of an ELF32 header, so the reader must check the length
  // before it uses the later fields.
  EXPECT_THROW(emu::read_elf_image(std::vector<uint8_t>(image.file.begin(), image.file.begin() + 40)),
               emu::EmuError);
}

}  // namespace
