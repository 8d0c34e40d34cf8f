// Linking real loader images with each toolchain: the layout that the link
// fixes for a payload, the link map, and the link's failures.
#include <gtest/gtest.h>

#include <sstream>
#include <set>

#include "image/board.h"
#include "tests/image/test_support.h"
#include "tools/imagelib/imagelib.h"

namespace {

using image_test::fixture_objects;
using image_test::pattern;
using imagelib::ErrorKind;
using imagelib::ImageError;
using imagelib::LinkedImage;

// Links real images with the toolchain under test and checks the addresses, bytes and symbols that
// come back. The fixture turns a payload into a LinkedImage, and the tests hold its layout,
// symbols and raw bytes against one another, so an error in one shows up against the rest. Failing
// links are provoked on purpose and caught as ImageError, whose kind and text are then checked.
// kRun is the address of the image's first byte, so an address less kRun is an offset into the
// image.
constexpr uint32_t kRun = 0x81800000;

class LinkImage : public testing::TestWithParam<std::string> {
 protected:
  LinkedImage link(const std::vector<uint8_t>& payload) {
    return imagelib::link_image(tc_, payload, fixture_objects(tc_));
  }
  // Code and strings: what comes before the payload in every image.
  uint32_t head_size() {
    // What precedes the payload does not depend on the payload's length, so one link with a small
    // payload gives the figure for the others. Zero means not measured yet; a linked head holds
    // code and is never 0.
    if (!head_) head_ = link(pattern(18)).layout.strings_end - kRun;
    return head_;
  }
  // gtest sets the parameter before it constructs the fixture, so GetParam() can already be used
  // in a member initializer.
  imagelib::Toolchain tc_ = imagelib::default_toolchain(GetParam());
  uint32_t head_ = 0;
};

TEST_P(LinkImage, LayoutFollowsFromThePayload) {
  const std::vector<uint8_t> payload = pattern(1000, 7);
  const LinkedImage li = link(payload);
  const auto& l = li.layout;

  EXPECT_EQ(l.image_start, kRun);
  EXPECT_EQ(li.symbol("startup"), kRun);
  // startup's first instruction: mtc0 $0, WatchLo.
  ASSERT_GE(li.image.size(), 4u);
  EXPECT_EQ(image_test::be32(li.image, 0), 0x40809000u);
  EXPECT_GT(l.main_routine, kRun);
  EXPECT_LT(l.main_routine, l.code_end);
  EXPECT_EQ(l.code_end % 4, 0u);
  EXPECT_EQ(l.strings_size(), 16u) << "\"image fixture\" and its NUL, zero-filled to a multiple of 4";
  // The expected string is built with its length given, since a plain C string would end at the
  // first NUL: 13 characters and 3 zero bytes make 16.
  EXPECT_EQ(std::string(li.image.begin() + l.code_size(), li.image.begin() + l.code_size() + 16),
            std::string("image fixture\0\0\0", 16));
  EXPECT_EQ(l.payload_size(), 1000u);
  // This form of std::equal compares as many bytes as the payload has and no more; the size checks
  // on either side rule out surplus bytes.
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), li.image.begin() + (l.strings_end - kRun)));
  EXPECT_EQ(li.image.size(), l.image_size());
  EXPECT_EQ(l.image_end, kRun + li.image.size());

  // Together these three leave one possible value: the image end rounded up to a multiple of 32.
  // An end at kRun + 100 puts globals at kRun + 128, a gap of 28.
  EXPECT_EQ(l.globals % 32, 0u);
  EXPECT_GE(l.globals, l.image_end);
  EXPECT_LT(l.globals - l.image_end, 32u);
  EXPECT_EQ(l.globals_end, l.globals + 32);
  EXPECT_EQ(l.stack_top, l.globals_end + 8192);
  EXPECT_EQ(l.workspace, l.stack_top);
  for (const char* name : {"load_and_start_kernel", "loader_image_start", "loader_code_end", "loader_strings_start",
                           "loader_strings_end", "loader_payload_start", "loader_image_end", "loader_globals",
                           "loader_globals_end", "loader_stack_top", "loader_workspace"})
    EXPECT_TRUE(li.find(name)) << name;
}

// ld.lld aligns a binary input file to 8; the payload must still follow
// strings that end at 4 mod 8 without a gap.
TEST_P(LinkImage, PayloadFollowsTheStringsWhateverTheirEndModEight) {
  // Records which remainders really occurred. If the fixtures' strings changed so that both ended
  // alike, the check after the loop would fail instead of letting the 4 mod 8 case go untested.
  std::set<uint32_t> ends_mod_8;
  for (const char* fixture : {"image_fixture", "image_fixture_longer"}) {
    const std::vector<uint8_t> payload = pattern(100, 3);
    const LinkedImage li =
        imagelib::link_image(tc_, payload, imagelib::board_program_objects(tc_, "tests/image/target", fixture));
    ends_mod_8.insert(li.layout.strings_end % 8);
    EXPECT_EQ(li.symbol("loader_payload_start"), li.layout.strings_end) << fixture;
    EXPECT_EQ(li.image.size(), li.layout.strings_end - kRun + payload.size()) << fixture;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), li.image.end() - payload.size())) << fixture;
  }
  EXPECT_EQ(ends_mod_8, (std::set<uint32_t>{0, 4}));
}

// Payload lengths chosen by where they put the image end: on a multiple of 32
// (no gap), one byte past it (31 bytes of gap), one byte short of it.
TEST_P(LinkImage, PayloadLengthMovesGlobalsStackAndWorkspace) {
  const uint32_t head = head_size();
  // With head % 32 == 20 this is 4108, and 20 + 4108 = 4128 = 129 * 32. kRun is itself a multiple
  // of 32, so the image end address is aligned as well.
  const uint32_t aligned = 4096 - head % 32 + 32;  // head + aligned is a multiple of 32
  struct Case {
    uint32_t payload, gap;
  };
  const Case cases[] = {{aligned, 0}, {aligned + 1, 31}, {aligned + 31, 1}, {aligned + 32, 0}, {aligned + 32 + 4, 28}};

  const LinkedImage base = link(pattern(aligned));
  for (const Case& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payload));
    const auto l = link(pattern(c.payload)).layout;
    EXPECT_EQ(l.code_end, base.layout.code_end);
    EXPECT_EQ(l.image_end, kRun + head + c.payload);
    EXPECT_EQ(l.gap(), c.gap);
    EXPECT_EQ(l.copied_size(), head + c.payload + c.gap);
    // Globals move in steps of 32, not by the payload's growth: for aligned + 1, aligned + 31 and
    // aligned + 32 the sum of growth and gap is 32 each time, and for aligned + 36 it is 36 + 28 =
    // 64.
    const uint32_t moved = l.globals - base.layout.globals;
    EXPECT_EQ(moved, c.payload - aligned + c.gap);
    EXPECT_EQ(l.stack_top - base.layout.stack_top, moved);
    EXPECT_EQ(l.workspace - base.layout.workspace, moved);
  }
}

TEST_P(LinkImage, CopiedRegionUpToTheRoomLinksOneByteMoreDoesNot) {
  const uint32_t head = head_size();
  // The room is a multiple of 32, so an image that fills it has no gap.
  const LinkedImage fits = link(std::vector<uint8_t>(board::kRoom - head, 0x5a));
  EXPECT_EQ(fits.layout.copied_size(), board::kRoom);
  EXPECT_EQ(fits.layout.globals, kRun + board::kRoom);

  try {
    // One byte more costs a whole step of 32, since the copied region includes the gap: it becomes
    // kRoom + 32.
    link(std::vector<uint8_t>(board::kRoom - head + 1, 0x5a));
    FAIL() << "linked an image whose copied region is longer than the room";
  } catch (const ImageError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kLink);
    EXPECT_NE(std::string(e.what()).find("image too large"), std::string::npos) << e.what();
  }
}

// The linker's own messages reach the user: the script's assertion for a
// missing payload, the linker's for an undefined routine.
TEST_P(LinkImage, LinkFailureCarriesTheLinkersMessage) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* program;
    const char* message;
  };
  // Each case breaks one thing only: the first has a sound program and no payload, the second a
  // payload and a program that refers to a routine nobody defines. Otherwise either message could
  // come from the wrong cause.
  const Case cases[] = {{{}, "image_fixture", "no payload stream"},
                        {pattern(100), "undefined_routine", "no_such_routine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      imagelib::link_image(tc_, c.payload, imagelib::board_program_objects(tc_, "tests/image/target", c.program));
      FAIL() << "linked";
    } catch (const ImageError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kLink);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_P(LinkImage, LinkMapListsEverySymbolSortedAndReadsBack) {
  const LinkedImage li = link(pattern(300));
  const std::string map = imagelib::format_link_map(li.symbols);
  std::istringstream in(map);
  uint32_t previous = 0;
  size_t lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    // The name starts at column 11, after eight digits, a space, the type letter and a space, so a
    // line must be longer than 11 to have a name. The check is fatal because the lines below index
    // into those columns.
    ASSERT_GT(l.size(), 11u) << l;
    EXPECT_EQ(l.find_first_not_of("0123456789abcdef"), 8u) << l;
    EXPECT_EQ(l.substr(8, 1) + l.substr(10, 1), "  ") << l;
    EXPECT_NE(std::string("TtAa").find(l[9]), std::string::npos) << l;
    EXPECT_EQ(l.find(' ', 11), std::string::npos) << l;
    const uint32_t value = uint32_t(std::stoul(l.substr(0, 8), nullptr, 16));
    // Equal neighbours are allowed: the stack top and the workspace, for one, share an address.
    EXPECT_GE(value, previous) << l;
    previous = value;
  }
  EXPECT_EQ(lines, li.symbols.size());
  EXPECT_EQ(imagelib::parse_link_map(map), li.symbols);

  const auto& l = li.layout;
  char buf[64];
  for (const auto& [value, type, name] : std::vector<std::tuple<uint32_t, char, const char*>>{
           {kRun, 'T', "startup"},
           {l.main_routine, 'T', "load_and_start_kernel"},
           {l.image_end, 'T', "loader_image_end"},
           {l.globals, 'A', "loader_globals"},
           {l.stack_top, 'A', "loader_stack_top"},
           {l.workspace, 'A', "loader_workspace"},
           {300, 'A', "_binary_payload_lzma_size"}}) {
    // The newline is part of the text searched for, so that loader_globals cannot be satisfied by
    // the line of loader_globals_end.
    snprintf(buf, sizeof buf, "%08x %c %s\n", value, type, name);
    EXPECT_NE(map.find(buf), std::string::npos) << buf;
  }
  EXPECT_NE(map.find(" t probe\n"), std::string::npos) << "local labels are lower case";
}

std::string name_of(const testing::TestParamInfo<std::string>& info) { return info.param; }
INSTANTIATE_TEST_SUITE_P(Toolchains, LinkImage, testing::ValuesIn(image_test::toolchains()), name_of);

// The two linkers differ in what they make of symbols defined outside an
// output section; the map must not show it.
TEST(LinkMap, BothToolchainsGiveTheSameNamesAndTypes) {
  const auto toolchains = image_test::toolchains();
  if (toolchains.size() < 2) GTEST_SKIP() << "one toolchain only";
  std::vector<std::set<std::pair<std::string, char>>> seen;
  for (const auto& name : toolchains) {
    const auto tc = imagelib::default_toolchain(name);
    const LinkedImage li = imagelib::link_image(tc, pattern(500), fixture_objects(tc));
    seen.emplace_back();
    // Values are left out of the comparison, as the two compilers need not produce code of the
    // same length; only names and type letters have to agree.
    for (const auto& s : li.symbols) seen.back().insert({s.name, s.type});
  }
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(Toolchain, MissingTargetBuildSaysWhatToDo) {
  const image_test::ScratchDir dir;
  try {
    imagelib::read_toolchain(dir.path());
    FAIL();
  } catch (const ImageError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kLink);
    EXPECT_NE(std::string(e.what()).find("link.cfg"), std::string::npos) << e.what();
  }
  EXPECT_THROW(imagelib::default_target_dir("msvc"), ImageError);
}

TEST(RamNeeded, DeliveredLayoutNeedsItsFigure) {
  // The delivered image: 4,912,220 bytes, lc 1 and lp 2.
  imagelib::LoaderLayout l{};
  l.image_start = kRun;
  l.image_end = kRun + 4912220;
  // 4,912,220 leaves 28 when divided by 32, hence the gap of 4; 4 + 32 + 8192 gives the 8,228
  // bytes checked below.
  l.globals = board::globals_start(l.image_end);
  l.stack_top = l.workspace = board::stack_top(l.image_end);
  EXPECT_EQ(l.gap(), 4u);
  EXPECT_EQ(l.stack_top - l.image_end, 8228u);
  // The stack top's physical address is 30,086,272, and the workspace for lc + lp = 3 adds 4 *
  // (1846 + (768 << 3)) = 31,960.
  EXPECT_EQ(imagelib::ram_needed(l, 1, 2), 30118232u);
  // The extremes of the same formula: a shift of 0 gives 4 * (1846 + 768) = 10,456, and a shift of
  // 12 gives 4 * (1846 + 3,145,728) = 12,590,296. The mask turns the MIPS kseg0 address into a
  // physical one.
  EXPECT_EQ(imagelib::ram_needed(l, 0, 0) - (l.stack_top & 0x1fffffff), 10456u);
  EXPECT_EQ(imagelib::ram_needed(l, 8, 4) - (l.stack_top & 0x1fffffff), 12590296u);
}

}  // namespace
