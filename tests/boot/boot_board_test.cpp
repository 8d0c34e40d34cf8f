// Whole boots of the real loader on the emulated board: the console
// transcripts, the hand-off to the kernel, the kernel's cache sweep and the
// refused sizes, with both toolchains.
#include <gtest/gtest.h>
#include <lzma.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "image/board.h"
#include "tests/boot/transcripts.h"
#include "tests/support/board_fixture.h"
#include "tools/loader-image/payload.h"

namespace {

constexpr uint32_t kHitWritebackInvD = board::kCacheHitWritebackInvD;
constexpr uint32_t kHitInvalidateI = board::kCacheHitInvalidateI;
constexpr uint64_t kSizeUnknown = ~0ull;

using namespace transcripts;

TEST(BootTranscripts, HaveTheLengthsOfTheirMessages) {
  const size_t second = kSecondLine.size() + 1;  // its CR
  EXPECT_EQ(kSuccess.size(), 110 + second);
  EXPECT_EQ(kBadProperties.size(), 98 + second);
  EXPECT_EQ(kDataError.size(), 108 + second);
}

// LZMA1 data that ends in an end marker, behind a header that declares
// `declared` bytes (all ones: size unknown).
std::vector<uint8_t> with_end_marker(const std::vector<uint8_t>& kernel, uint64_t declared) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.lc = 1;
  options.lp = 2;
  options.pb = 2;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> data(kernel.size() + kernel.size() / 2 + 1024);
  size_t out_pos = 0;
  const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(), data.data(),
                                              &out_pos, data.size());
  EXPECT_EQ(ret, LZMA_OK);
  data.resize(out_pos);
  return board_test::payload_stream(1 + 9 * 2 + 45 * 2, declared, data);
}

// The same data behind a header that declares another size.
std::vector<uint8_t> redeclared(std::vector<uint8_t> stream, uint64_t declared) {
  for (int i = 0; i < 8; ++i) stream[5 + i] = uint8_t(declared >> (8 * i));
  return stream;
}

class Boot : public testing::TestWithParam<std::string> {
 protected:
  const board_test::BoardImage& image(const std::vector<uint8_t>& payload) {
    return board_test::image(GetParam(), payload);
  }

  std::unique_ptr<emu::Emulator> boot(const board_test::BoardImage& img,
                                      std::array<uint32_t, 4> args = {0x11, 0x22, 0x33, 0x44}) {
    emu::BootConfig config = img.config();
    config.args = args;
    auto board = board_test::boot(std::move(config));
    const emu::BootResult& r = board->result();
    if (r.violation) ADD_FAILURE() << "violation: " << r.violation->message;
    return board;
  }

  // The lines that got each of the two operations, as runs, must be the
  // copy's sweep and then the kernel's; returns the kernel's.
  static emu::LineRun kernel_sweep(const emu::Trace& trace) {
    const std::vector<emu::LineRun> wb = trace.lines(kHitWritebackInvD);
    EXPECT_EQ(trace.lines(kHitInvalidateI), wb);
    EXPECT_EQ(wb.size(), 2u);
    if (wb.size() != 2) return {0, 0};
    EXPECT_EQ(wb[0].first, board::kRunAddress);
    return wb[1];
  }

  // Only the first `changed` bytes at the load address differ from the
  // loaded image: nothing beyond them was written.
  static void expect_load_address_untouched_from(const emu::Emulator& board, const board_test::BoardImage& img,
                                                 uint32_t changed) {
    const std::vector<uint8_t>& loaded = img.linked.image;
    if (changed >= loaded.size()) return;
    const std::vector<uint8_t> now = board.read(board::kLoadAddress + changed, loaded.size() - changed);
    EXPECT_TRUE(std::equal(now.begin(), now.end(), loaded.begin() + changed)) << "written from byte " << changed;
  }
};

TEST_P(Boot, ValidPayloadDecodesTheKernelAndEntersItWithTheBootArguments) {
  const std::vector<uint8_t> kernel = kernel_bytes(200000);
  const auto& img = image(loader_image::compress_kernel(kernel));
  for (const std::array<uint32_t, 4> args :
       {std::array<uint32_t, 4>{0, 0, 0, 0}, std::array<uint32_t, 4>{~0u, ~0u, ~0u, ~0u},
        std::array<uint32_t, 4>{0x00000002, 0x80f00000, 0x80f00100, 0x04000000}}) {
    SCOPED_TRACE(testing::Message() << std::hex << args[0] << " " << args[1] << " " << args[2] << " " << args[3]);
    auto board = boot(img, args);
    const emu::BootResult& r = board->result();
    ASSERT_EQ(r.outcome, emu::Outcome::kKernelEntered) << emu::outcome_name(r.outcome);
    EXPECT_EQ(r.console_text(), kSuccess);
    ASSERT_TRUE(r.kernel_entry);
    EXPECT_EQ(r.kernel_entry->pc, board::kLoadAddress);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.kernel_entry->a(i), args[i]) << "a" << i;
    EXPECT_EQ(r.kernel_entry->sp(), img.symbol("loader_stack_top") - board::kStackTopGap);
    EXPECT_EQ(board->read(board::kLoadAddress, kernel.size()), kernel);
    expect_load_address_untouched_from(*board, img, kernel.size());
  }
}

TEST_P(Boot, KernelSweepComesAfterDoneAndBeforeTheAnnouncementWithNoBarrier) {
  auto board = boot(image(loader_image::compress_kernel(kernel_bytes(5000))));
  const emu::Trace& trace = board->result().trace;
  std::vector<emu::TraceEvent> sweeps = trace.of_kind(emu::TraceEvent::Kind::kCache);
  ASSERT_EQ(sweeps.size(), 2u);
  const emu::TraceEvent& kernel = sweeps[1];
  EXPECT_EQ(kernel.line, board::kLoadAddress);
  EXPECT_EQ(kernel.lines, (5000 + 31) / 32);
  // Per line: write back and invalidate the data line, then invalidate the instruction line.
  ASSERT_EQ(kernel.op_count, 2);
  EXPECT_EQ(kernel.ops[0], kHitWritebackInvD);
  EXPECT_EQ(kernel.ops[1], kHitInvalidateI);
  EXPECT_EQ(kernel.console_bytes, kThroughDone.size());
  EXPECT_EQ(kernel.console_bytes_end, kThroughDone.size());
  // The only sync is start-up's, before anything was printed.
  const std::vector<emu::TraceEvent> syncs = trace.of_kind(emu::TraceEvent::Kind::kSync);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].console_bytes, 0u);
  EXPECT_LT(syncs[0].pc, board::kRunAddress);  // in the copy that start-up ran from
  // The main routine writes no CP0 register: all CP0 writes precede the first byte.
  for (const emu::TraceEvent& e : trace.of_kind(emu::TraceEvent::Kind::kCp0Write)) EXPECT_EQ(e.console_bytes, 0u);
}

struct SweepCase {
  const char* name;
  uint32_t kernel_size;     // bytes the data encodes
  uint64_t declared;        // bytes the header declares
  bool end_marker;
  uint32_t lines;
  uint32_t last_line;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepBounds : public testing::TestWithParam<std::tuple<std::string, SweepCase>> {};

TEST_P(SweepBounds, FollowTheDeclaredSize) {
  const auto& [toolchain, c] = GetParam();
  const std::vector<uint8_t> kernel = kernel_bytes(c.kernel_size, 3);
  const std::vector<uint8_t> payload =
      c.end_marker ? with_end_marker(kernel, c.declared) : loader_image::compress_kernel(kernel);
  const auto& img = board_test::image(toolchain, payload);
  auto board = board_test::boot(img.config());
  const emu::BootResult& r = board->result();
  ASSERT_FALSE(r.violation) << r.violation->message;
  ASSERT_EQ(r.outcome, emu::Outcome::kKernelEntered) << emu::outcome_name(r.outcome);
  EXPECT_EQ(r.console_text(), kSuccess);
  const std::vector<emu::LineRun> runs = r.trace.lines(kHitWritebackInvD);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first, board::kLoadAddress);
  EXPECT_EQ(runs[1].count, c.lines);
  EXPECT_EQ(runs[1].first + (runs[1].count - 1) * 32, c.last_line);
  EXPECT_EQ(r.trace.lines(kHitInvalidateI), runs);
  EXPECT_EQ(board->read(board::kLoadAddress, kernel.size()), kernel);
  // Past an early end marker the loaded image stays as it was.
  if (c.kernel_size < img.linked.image.size()) {
    const std::vector<uint8_t> after = board->read(board::kLoadAddress + c.kernel_size, 64);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), img.linked.image.begin() + c.kernel_size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SweepBounds,
    testing::Combine(
        testing::ValuesIn(board_test::toolchains()),
        testing::Values(SweepCase{"one_byte", 1, 1, false, 1, 0x80060000},
                        SweepCase{"one_line", 32, 32, false, 1, 0x80060000},
                        SweepCase{"a_line_and_a_byte", 33, 33, false, 2, 0x80060020},
                        SweepCase{"end_marker_before_size", 1000, 5000, true, 157, 0x80061380},
                        SweepCase{"whole_room", 1000, board::kRoom, true, 774144, 0x817FFFE0},
                        SweepCase{"unknown_size_with_end_marker", 1000, kSizeUnknown, true, 774144, 0x817FFFE0})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

struct HaltCase {
  const char* name;
  std::vector<uint8_t> (*payload)();
  const std::string* transcript;
};
void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> properties_225() { return board_test::payload_stream(225, 100, kernel_bytes(64)); }
std::vector<uint8_t> properties_255() { return board_test::payload_stream(255, 100, kernel_bytes(64)); }
std::vector<uint8_t> size_zero() { return redeclared(loader_image::compress_kernel(kernel_bytes(100)), 0); }
std::vector<uint8_t> size_room_plus_one() {
  return redeclared(loader_image::compress_kernel(kernel_bytes(100)), board::kRoom + 1);
}
// Fewer than the five bytes that start the range decoder.
std::vector<uint8_t> data_error_first_bytes() { return board_test::payload_stream(0x6D, 100, kernel_bytes(3)); }
// Data cut off well inside the stream.
std::vector<uint8_t> data_error_late() {
  std::vector<uint8_t> stream = loader_image::compress_kernel(kernel_bytes(100000));
  stream.resize(stream.size() * 3 / 4);
  return stream;
}
// Size unknown, and the data fills the whole room without an end marker.
std::vector<uint8_t> unknown_size_without_end_marker() {
  const std::vector<uint8_t> zeros(board::kRoom);
  return redeclared(loader_image::compress_kernel(zeros), kSizeUnknown);
}

// xz --format=lzma of an empty file: size unknown, the end marker first.
std::vector<uint8_t> empty_of_unknown_size() { return with_end_marker({}, kSizeUnknown); }
std::vector<uint8_t> end_marker_first_of_known_size() { return with_end_marker({}, 64); }
// Every symbol and the end marker are there, but not the byte that the
// range decoder still wants after them: of this stream (2,001 bytes of
// kernel, liblzma 5.4's encoder) it takes the last byte only in the
// normalisation after the marker, as it does for about 1 in 11 sizes.
std::vector<uint8_t> end_marker_stream_cut_by_its_last_byte() {
  std::vector<uint8_t> stream = with_end_marker(kernel_bytes(2001), kSizeUnknown);
  stream.pop_back();
  return stream;
}
// The end marker decodes as before, but code no longer ends at 0.
std::vector<uint8_t> end_marker_stream_with_its_last_byte_changed() {
  std::vector<uint8_t> stream = with_end_marker(kernel_bytes(2000), kSizeUnknown);
  stream.back() ^= 0x80;
  return stream;
}

class Halts : public testing::TestWithParam<std::tuple<std::string, HaltCase>> {};

TEST_P(Halts, PrintTheirMessagesThenStaySilent) {
  const auto& [toolchain, c] = GetParam();
  const auto& img = board_test::image(toolchain, c.payload());
  emu::BootConfig config = img.config();
  auto board = board_test::boot(std::move(config));
  const emu::BootResult& r = board->result();
  ASSERT_FALSE(r.violation) << r.violation->message;
  // Halted: the loop makes no progress, and the console is exactly the transcript.
  EXPECT_EQ(r.outcome, emu::Outcome::kHalted) << emu::outcome_name(r.outcome);
  EXPECT_EQ(r.console_text(), *c.transcript);
  EXPECT_FALSE(r.kernel_entry);
  // No kernel sweep: only start-up's.
  EXPECT_EQ(r.trace.lines(kHitWritebackInvD).size(), 1u);
  // Refused before decoding: nothing written at the load address.
  if (c.transcript != &kDataError) {
    const std::vector<uint8_t>& loaded = img.linked.image;
    EXPECT_EQ(board->read(board::kLoadAddress, loaded.size()), loaded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Halts,
    testing::Combine(testing::ValuesIn(board_test::toolchains()),
                     testing::Values(HaltCase{"properties_225", properties_225, &kBadProperties},
                                     HaltCase{"properties_255", properties_255, &kBadProperties},
                                     HaltCase{"size_zero", size_zero, &kEmpty},
                                     HaltCase{"size_room_plus_one", size_room_plus_one, &kTooLarge},
                                     HaltCase{"data_error_first_bytes", data_error_first_bytes, &kDataError},
                                     HaltCase{"data_error_late", data_error_late, &kDataError},
                                     HaltCase{"unknown_size_without_end_marker", unknown_size_without_end_marker,
                                              &kDataError},
                                     HaltCase{"empty_of_unknown_size", empty_of_unknown_size, &kEmptyAfterDecoding},
                                     HaltCase{"end_marker_first_of_known_size", end_marker_first_of_known_size,
                                              &kEmptyAfterDecoding},
                                     HaltCase{"end_marker_stream_cut_by_its_last_byte",
                                              end_marker_stream_cut_by_its_last_byte, &kDataError},
                                     HaltCase{"end_marker_stream_with_its_last_byte_changed",
                                              end_marker_stream_with_its_last_byte_changed, &kDataError})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

INSTANTIATE_TEST_SUITE_P(Toolchains, Boot, testing::ValuesIn(board_test::toolchains()));

}  // namespace
