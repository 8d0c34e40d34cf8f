// loader-image as its users run it: the files it writes, the payload it
// carries, its refusals (exit status, message, no file left) and --force.
#include <gtest/gtest.h>
#include <lzma.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "image/board.h"
#include "tests/image/test_support.h"
#include "tools/imagelib/imagelib.h"
#include "tools/imagelib/process.h"
#include "tools/loader-image/payload.h"

namespace {

namespace fs = std::filesystem;
using image_test::pattern;
using image_test::read_bytes;
using image_test::ScratchDir;
using image_test::write_bytes;

// Runs the loader-image program as a child process in a scratch directory and judges it by its
// exit status, its two output streams and the files it leaves. The helpers at the top build
// kernels and LZMA streams, good and bad. Images that come out are opened again through their own
// link map, and the payload found there is compared with the input or decoded with liblzma.
// Refusals are driven by tables, whose rows pair an input with the expected status and message.
// kRun is what turns a map address into an offset in the .bin file.
constexpr uint32_t kRun = 0x81800000;

// A kernel stand-in: text, structured words and noise, so that every kind of
// LZMA symbol turns up.
std::vector<uint8_t> kernel_bytes(size_t n) {
  // The bytes depend on n alone, so a test can call this twice and compare the results, and a
  // shorter kernel is a prefix of a longer one.
  std::vector<uint8_t> k;
  const std::string words = "the loader decodes the kernel into RAM at the load address and enters it; ";
  const std::vector<uint8_t> noise = pattern(4096, 3);
  for (uint32_t i = 0; k.size() < n; ++i) {
    if (i % 4 == 3) {
      // The start stays below 2048 and 300 bytes are taken, so the copy ends before 2348 and
      // within the 4096 bytes of noise.
      k.insert(k.end(), noise.begin() + (i * 97) % 2048, noise.begin() + (i * 97) % 2048 + 300);
    } else {
      // Dropping up to 19 leading characters keeps successive blocks from being identical.
      k.insert(k.end(), words.begin() + i % 20, words.end());
      // Pushed high byte first, as a big-endian MIPS holds them: i = 1 and w = 2 give 0x8c010008,
      // stored as 8c 01 00 08.
      for (uint32_t w = 0; w < 64; ++w)  // MIPS-like words: opcode field, small immediates
        for (int b = 3; b >= 0; --b) k.push_back(uint8_t(((0x8c000000u | (i % 32) << 16 | w * 4) >> (8 * b))));
    }
  }
  // Blocks are added whole, so the last one usually overshoots n and is cut here.
  k.resize(n);
  return k;
}

// The 13-byte header of an LZMA-alone file: properties, then dictionary size and uncompressed
// size, both little-endian. lzma_header(0x6d, 8u << 20, 1000) gives 6d, 00 00 80 00, e8 03 and six
// zero bytes. Values are not checked, so that tests can also build headers that must be refused.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict, uint64_t size) {
  std::vector<uint8_t> h{properties};
  for (int i = 0; i < 4; ++i) h.push_back(uint8_t(dict >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(uint8_t(size >> (8 * i)));
  return h;
}

// A stream that --kernel would not make: the header, then liblzma's raw
// LZMA1 data with these lc/lp/pb and dictionary, no end marker.
std::vector<uint8_t> raw_payload(const std::vector<uint8_t>& kernel, uint32_t lc, uint32_t lp, uint32_t pb,
                                 uint32_t dict) {
  // lc, lp and pb share one byte: 3/0/2 gives (2 * 5 + 0) * 9 + 3 = 93, and 1/2/2 gives (2 * 5 +
  // 2) * 9 + 1 = 109, which is 0x6d. The header has to state the same values and size as the raw
  // data made below, or the stream would not decode.
  std::vector<uint8_t> payload = lzma_header(uint8_t((pb * 5 + lp) * 9 + lc), dict, kernel.size());
  const std::vector<uint8_t> data = liblzma_encode(kernel, LzmaParams{6, lc, lp, pb, dict, false});
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

// liblzma's own LZMA-alone decoder, as it comes.
std::vector<uint8_t> alone_decode(const std::vector<uint8_t>& stream) {
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the decoder's memory limit. EXPECT is used because gtest's ASSERT macros
  // return without a value and so cannot stand in a function that returns one.
  EXPECT_EQ(lzma_alone_decoder(&s, UINT64_MAX), LZMA_OK);
  // 64 MiB, well above the kernels these tests decode, so that a single call to lzma_code can
  // finish.
  std::vector<uint8_t> out(64 << 20);
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  // The entire input is already in place, so LZMA_FINISH is given at once; LZMA_STREAM_END then
  // means that the stream was complete.
  const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

struct Tool {
  int exit_code;
  std::string out, err;
};

// Takes the arguments without the program's name and puts that in front. The tests name files
// relative to cwd, which is why messages can be compared with plain names such as absent.lzma.
Tool run_tool(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), LOADER_IMAGE);
  const auto r = imagelib::run_process(args, cwd);
  return {r.exit_code, r.out, r.err};
}

// The value for --objects that selects the test fixture's main routine in place of the loader's
// own.
std::string objects(const std::string& toolchain) {
  return imagelib::default_target_dir(toolchain) + "/tests/image/target/image_fixture.objects";
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The payload inside an image, found through the image's own link map.
std::vector<uint8_t> payload_of(const std::string& out) {
  const std::vector<uint8_t> bin = read_bytes(out + ".bin");
  const std::vector<uint8_t> map = read_bytes(out + ".map");
  imagelib::LinkedImage li;
  // Only the symbols are filled in, which is enough for symbol(); the layout and image of this
  // LinkedImage stay empty and must not be used.
  li.symbols = imagelib::parse_link_map(std::string(map.begin(), map.end()));
  const uint32_t start = li.symbol("loader_payload_start") - kRun;
  const uint32_t end = li.symbol("loader_image_end") - kRun;
  // The payload is the last thing in the image, so its end has to be the end of the file too.
  EXPECT_EQ(end, bin.size());
  return std::vector<uint8_t>(bin.begin() + start, bin.begin() + end);
}

// The kernel's name as coreutils gives it, to compare with the summary's.
std::string sha256sum(const std::string& file) {
  // Runs in the root directory, so the caller must pass a full path. The output starts with the 64
  // hex digits of the digest, followed by the file name, which is cut off.
  const auto r = imagelib::run_process({"sha256sum", file}, "/");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, 64);
}

class LoaderImage : public testing::TestWithParam<std::string> {
 protected:
  // With the fixture's main routine, whose code does not change under the tests.
  Tool run(std::vector<std::string> args) {
    // --objects is added here and --toolchain by run_loader, so a test lists only the arguments it
    // is about.
    args.insert(args.end(), {"--objects", objects(GetParam())});
    return run_loader(args);
  }
  // The loader itself, as users build it.
  Tool run_loader(std::vector<std::string> args) {
    args.insert(args.end(), {"--toolchain", GetParam()});
    return run_tool(args, dir_.path());
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // gtest constructs the fixture anew for each test, so every test starts with an empty directory
  // of its own.
  ScratchDir dir_;
};

TEST_P(LoaderImage, KernelRoundTripsThroughTheImage) {
  // The odd 5 bytes make the length no multiple of a word or block size.
  const std::vector<uint8_t> kernel = kernel_bytes(96 * 1024 + 5);
  write_bytes(path("kernel"), kernel);
  const Tool t = run_loader({"--kernel", "kernel", "-o", "image.elf"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.err, "");
  // The exact list shows that the three outputs exist and that no temporary file was left beside
  // them.
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"image.elf", "image.elf.bin", "image.elf.map", "kernel"}));

  const std::vector<uint8_t> payload = payload_of(path("image.elf"));
  EXPECT_EQ(alone_decode(payload), kernel);
  // The delivered payload's form: 0x6D (lc 1, lp 2, pb 2), 8 MiB, the size.
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 13), lzma_header(0x6d, 8u << 20, kernel.size()));
  // No end marker: liblzma's strict decoder, told the size, refuses one.
  lzma_options_lzma opt{};
  opt.dict_size = 8u << 20;
  // The raw decoder does not see the header, so it must be told here what the header says.
  opt.lc = 1, opt.lp = 2, opt.pb = 2;
  // With no flag set, LZMA1EXT does not allow an end marker, and the size passed on the next line
  // becomes the only way for the stream to end.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, kernel.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(kernel.size());
  // Decoding starts at byte 13, just past the header.
  size_t in_pos = 13, out_pos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, payload.data(), &in_pos, payload.size(), out.data(), &out_pos,
                                   out.size()),
            LZMA_OK);
  // Every input byte was used, so nothing trails the compressed data.
  EXPECT_EQ(in_pos, payload.size());

  // The image file carries OUT.bin as its segment, and OUT.bin is the loader.
  const imagelib::Elf32File f = imagelib::read_elf32(read_bytes(path("image.elf")));
  const auto text = f.contents(*f.section(".text"));
  const std::vector<uint8_t> bin = read_bytes(path("image.elf.bin"));
  // The form with both end iterators also compares the lengths, so neither side may have extra
  // bytes.
  EXPECT_TRUE(std::equal(text.begin(), text.end(), bin.begin(), bin.end()));
  const std::string banner = "\n\nCorvane kernel loader for AR7XXX/AR9XXX\n";
  EXPECT_NE(std::search(bin.begin(), bin.end(), banner.begin(), banner.end()), bin.end());

  // The summary names what was built.
  for (const std::string& line :
       {std::string("lc/lp/pb:     1/2/2\n"), "output size:  " + std::to_string(kernel.size()) + "\n",
        "decoded size: " + std::to_string(kernel.size()) + "\n",
        "image:        " + std::to_string(bin.size()) + " bytes", "kernel sha256: " + sha256sum(path("kernel")) + "\n"})
    EXPECT_NE(t.out.find(line), std::string::npos) << line << " in\n" << t.out;
}

TEST_P(LoaderImage, PayloadIsCarriedByteForByte) {
  // Not what --kernel would make: other lc/lp/pb, a small dictionary.
  const std::vector<uint8_t> kernel = kernel_bytes(20000);
  // lc 3, lp 0 and pb 2 make the properties byte 0x5d instead of 0x6d. A tool that decoded the
  // stream and compressed it again would not reproduce these bytes.
  const std::vector<uint8_t> payload = raw_payload(kernel, 3, 0, 2, 4096);
  write_bytes(path("payload.lzma"), payload);

  const Tool t = run({"--payload", "payload.lzma", "-o", "image.elf"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(payload_of(path("image.elf")), payload);
  EXPECT_NE(t.out.find("lc/lp/pb:     3/0/2\n"), std::string::npos) << t.out;
}

// liblzma's .lzma writer puts all ones for the size and ends the data with
// an end marker; the loader decodes such a stream up to the room.
TEST_P(LoaderImage, UnknownSizeWithEndMarkerReportsTheDecodedSize) {
  const std::vector<uint8_t> kernel = kernel_bytes(30000);
  const std::vector<uint8_t> payload = image_test::alone_stream(kernel, 6);
  write_bytes(path("payload.lzma"), payload);

  const Tool t = run({"--payload", "payload.lzma", "-o", "image.elf"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(payload_of(path("image.elf")), payload);
  // The header gives no length, so the summary states the limit, which is board::kRoom, and on a
  // separate line the length found by decoding.
  EXPECT_NE(t.out.find("output size:  unknown (0xffffffff): up to the room, 24772608 bytes\n"), std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("decoded size: 30000 (end marker)\n"), std::string::npos) << t.out;
  // Written only after the run, so the tool cannot have read it: the digest in the summary must
  // come from decoding the payload.
  write_bytes(path("kernel"), kernel);
  EXPECT_NE(t.out.find("kernel sha256: " + sha256sum(path("kernel")) + "\n"), std::string::npos) << t.out;
}

TEST_P(LoaderImage, RamSizeIsTheLimitOfTheBoot) {
  write_bytes(path("payload.lzma"), loader_image::compress_kernel(kernel_bytes(3000)));
  const Tool first = run({"--payload", "payload.lzma", "-o", "a.elf"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const size_t at = first.out.find("RAM needed:   ");
  ASSERT_NE(at, std::string::npos) << first.out;
  // The label with its padding is 14 characters long. stoull stops at the first character that is
  // no digit, so this relies on the figure being printed without commas.
  const uint64_t needed = std::stoull(first.out.substr(at + 14));
  // Up to the workspace's end: the stack top's physical address + 7,990 cells.
  const std::vector<uint8_t> map = read_bytes(path("a.elf.map"));
  imagelib::LinkedImage li;
  li.symbols = imagelib::parse_link_map(std::string(map.begin(), map.end()));
  // 7,990 cells of 4 bytes are 31,960, the workspace for lc + lp = 3, which is what
  // compress_kernel's 1/2/2 needs.
  EXPECT_EQ(needed, (li.symbol("loader_workspace") & 0x1fffffff) + 31960u);

  // The limit is inclusive: exactly the RAM needed is accepted, and one byte less, tried below, is
  // refused.
  EXPECT_EQ(run({"--payload", "payload.lzma", "-o", "b.elf", "--ram-size", std::to_string(needed)}).exit_code, 0);
  char hex[32];
  // Given in hexadecimal while the message must show it in decimal with commas, so the number has
  // to be parsed and not merely echoed.
  snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(needed - 1));
  const Tool over = run({"--payload", "payload.lzma", "-o", "c.elf", "--ram-size", hex});
  EXPECT_EQ(over.exit_code, 3);
  EXPECT_NE(over.err.find("more than --ram-size " + loader_image::with_commas(needed - 1)), std::string::npos)
      << over.err;
  EXPECT_FALSE(fs::exists(path("c.elf")));
}

std::string name_of(const testing::TestParamInfo<std::string>& info) { return info.param; }
INSTANTIATE_TEST_SUITE_P(Toolchains, LoaderImage, testing::ValuesIn(image_test::toolchains()), name_of);

// Payloads that would not boot: refused with a message that says why and
// no file written; --force builds them all the same, with a warning.
struct Refusal {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<uint8_t> payload;
  const char* message;
};
// gtest finds this overload by argument-dependent lookup. Without it a failing case would be shown
// as a dump of the struct's raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Puts noise after a header, which brings the stream to 77 bytes by default. That is above the
// minimum of 18, so the header's own fault is what gets it refused, not its length.
std::vector<uint8_t> with_data(std::vector<uint8_t> header, size_t n = 64) {
  const std::vector<uint8_t> data = pattern(n, 9);
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

std::vector<Refusal> refusals() {
  std::vector<uint8_t> short_stream = loader_image::compress_kernel(kernel_bytes(1000));
  // One byte below the minimum of 18.
  short_stream.resize(17);
  std::vector<uint8_t> cut = loader_image::compress_kernel(kernel_bytes(5000));
  // The header still declares 5,000 bytes, but the data now ends early, so only a real decode can
  // discover the damage.
  cut.resize(cut.size() - 50);
  // 225 is the first invalid properties byte: the largest valid one, for lc 8, lp 4 and pb 4, is
  // (4 * 5 + 4) * 9 + 8 = 224. The last row declares one byte more than the room.
  return {
      {"DataError", cut, "does not decode (data error after"},
      {"Short", short_stream, "is 17 bytes long; the loader needs at least 18"},
      {"Properties225", with_data(lzma_header(225, 8u << 20, 1000)), "properties byte is 225 (225 or more)"},
      {"Properties255", with_data(lzma_header(255, 8u << 20, 1000)), "properties byte is 255"},
      {"SizeZero", with_data(lzma_header(0x6d, 8u << 20, 0)), "declares a kernel of 0 bytes"},
      {"SizeAboveRoom", with_data(lzma_header(0x6d, 8u << 20, board::kRoom + 1)),
       "declares a kernel of 24,772,609 bytes, more than the 24,772,608 bytes of room"},
  };
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, NothingIsWrittenWithoutForce) {
  const Refusal& r = GetParam();
  const ScratchDir dir;
  write_bytes(dir.path() + "/payload.lzma", r.payload);
  const std::vector<std::string> args = {"--payload", "payload.lzma", "-o", "image.elf", "--objects", objects("clang")};

  // The run without --force has to come first, because the check that only the payload is in the
  // directory would fail after a forced build.
  const Tool t = run_tool(args, dir.path());
  EXPECT_EQ(t.exit_code, 3);
  EXPECT_NE(t.err.find(r.message), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("--force"), std::string::npos) << t.err;
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"payload.lzma"});

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  const Tool f = run_tool(forced, dir.path());
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_NE(f.err.find("warning"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(r.message), std::string::npos) << f.err;
  // Forcing does not repair or shorten anything: the refused bytes are in the image as they were
  // given.
  EXPECT_EQ(payload_of(dir.path() + "/image.elf"), r.payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Refused, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures that are not the payload's: each its own exit status, no file.
TEST(LoaderImageErrors, EachFailureHasItsExitStatusAndLeavesNoFile) {
  const ScratchDir dir;
  write_bytes(dir.path() + "/payload.lzma", loader_image::compress_kernel(kernel_bytes(1000)));
  // The list itself can be read, but it names an object that does not exist. That tells status 4
  // apart from the unreadable list in the case before it, which gives 2.
  write_bytes(dir.path() + "/missing.objects", {'/', 'n', 'o', '.', 'o', '\n'});
  const std::string obj = objects("clang");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  // The statuses fall into groups: 1 for the command line, 2 for an input that cannot be read, 4
  // for a failed link, 5 for an output that cannot be written. 64G and the leading space in " 64M"
  // check that --ram-size takes no form beyond those it supports.
  const Case cases[] = {
      {{}, 1, "give one of --kernel FILE and --payload FILE"},
      {{"--payload", "payload.lzma"}, 1, "-o OUT"},
      {{"--payload", "payload.lzma", "--kernel", "k", "-o", "x"}, 1, "give one of"},
      {{"--payload", "payload.lzma", "-o", "x", "--bogus"}, 1, "unknown argument '--bogus'"},
      {{"--payload", "payload.lzma", "-o", "x", "--ram-size", "64G"}, 1, "--ram-size takes a number"},
      {{"--payload", "payload.lzma", "-o", "x", "--ram-size", " 64M"}, 1, "--ram-size takes a number"},
      {{"--payload", "payload.lzma", "-o", "x", "--toolchain", "icc"}, 1, "--toolchain is clang or gnu"},
      {{"--payload", "absent.lzma", "-o", "x", "--objects", obj}, 2, "cannot read the payload stream absent.lzma"},
      {{"--kernel", "absent", "-o", "x", "--objects", obj}, 2, "cannot read the kernel absent"},
      {{"--payload", "payload.lzma", "-o", "x", "--objects", "absent.objects"}, 2, "absent.objects"},
      {{"--payload", "payload.lzma", "-o", "x", "--objects", "missing.objects"}, 4, "/no.o"},
      {{"--payload", "payload.lzma", "-o", "no/such/dir/x", "--objects", obj}, 5, "cannot write no/such/dir/x"},
  };
  for (const Case& c : cases) {
    // Joins the arguments so that a failure names the command line it belongs to.
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Tool t = run_tool(c.args, dir.path());
    EXPECT_EQ(t.exit_code, c.exit_code) << t.err;
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
    // The cases share one directory, which works because none of them may add a file; a leftover
    // from one would also fail those after it.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"missing.objects", "payload.lzma"}));
  }
}

TEST(LoaderImageErrors, HelpGoesToStdout) {
  const ScratchDir dir;
  const Tool t = run_tool({"--help"}, dir.path());
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_NE(t.out.find("usage: loader-image"), std::string::npos);
  EXPECT_NE(t.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(t.err, "");
}

// Too large to copy: refused before the link, or by it, with our message;
// --force does not help, since no such image can be linked.
TEST(LoaderImageErrors, CopiedRegionLongerThanTheRoomIsRefusedEvenWithForce) {
  const ScratchDir dir;
  const auto tc = imagelib::default_toolchain("clang");
  // Measured with the same toolchain and objects that the tool is given below, since the first
  // case depends on the exact size of what precedes the payload.
  const uint32_t head =
      imagelib::link_image(tc, pattern(18), image_test::fixture_objects(tc)).layout.strings_end - kRun;
  struct Case {
    uint32_t payload_size;
    const char* message;
  };
  // The first payload fits the room by itself, but with the head it comes to kRoom + 1, rounded up
  // to kRoom + 32 = 24,772,640. The second is too long before anything is added to it.
  const Case cases[] = {
      {board::kRoom - head + 1, "image too large: start-up would copy 24,772,640 bytes"},
      {board::kRoom + 1, "payload stream is 24,772,609 bytes, more than the 24,772,608 bytes that start-up can copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload_size);
    // A header that needs no decoding: the properties byte alone refuses it.
    std::vector<uint8_t> payload = lzma_header(225, 0, 1);
    // Extends the 13-byte header with zeros and leaves the header as it is.
    payload.resize(c.payload_size);
    write_bytes(dir.path() + "/big.lzma", payload);
    const Tool t = run_tool({"--payload", "big.lzma", "-o", "x", "--force", "--objects", objects("clang")}, dir.path());
    // Status 3, as for other refused payloads, and not the 4 of a failed link, even where the link
    // finds the excess.
    EXPECT_EQ(t.exit_code, 3);
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"big.lzma"});
  }
  // All zeros, so it would compress to very little: it is the kernel's own size that is refused
  // here, not the payload's.
  const std::vector<uint8_t> kernel(board::kRoom + 1);
  write_bytes(dir.path() + "/kernel", kernel);
  const Tool k = run_tool({"--kernel", "kernel", "-o", "x", "--objects", objects("clang")}, dir.path());
  EXPECT_EQ(k.exit_code, 3);
  EXPECT_NE(k.err.find("the kernel is 24,772,609 bytes"), std::string::npos) << k.err;
}

// Bad input a firmware builder may hand over by mistake: each is refused
// with its own message and exit status, quickly, before anything is read in
// whole or written, and leaves the directory as it was.
struct BadInput {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture and must build everything
  // from the directory they are passed.
  void (*setup)(const std::string& dir);
  std::vector<std::string> args;
  int exit_code;
  std::vector<const char*> message;  // each part in the error
  // When set, the test redirects this file to the tool's standard input.
  const char* stdin_file = nullptr;  // in the directory
};
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

void sparse_file(const std::string& path, uint64_t size) {
  write_bytes(path, {});
  // Growing a file this way usually takes no disk blocks, so an input of 3 GiB costs next to
  // nothing to make.
  fs::resize_file(path, size);
}

void make_kernel(const std::string& dir) { write_bytes(dir + "/kernel", kernel_bytes(3000)); }

// What a directory holds: symlinks and FIFOs as themselves, small files with their bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // The keys are paths relative to dir and the map is sorted, so two snapshots can be compared
  // whatever order the iteration takes.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // Looks at the entry itself and does not follow a link; otherwise a symlink replaced by a copy
    // of its target would go unnoticed.
    const auto status = e.symlink_status();
    if (fs::is_symlink(status)) out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(status) && fs::file_size(e.path()) > 65536) {
      // The large inputs, some sparse: the tool only reads them.
      out[name] = std::to_string(fs::file_size(e.path())) + " bytes";
    } else if (fs::is_regular_file(status)) {
      const auto bytes = read_bytes(e.path().string());
      out[name] = std::string(bytes.begin(), bytes.end());
    } else {
      // A FIFO ends up here as "other" and is never opened, since opening one for reading with no
      // writer would block the test.
      out[name] = fs::is_directory(status) ? "directory" : "other";
    }
  }
  return out;
}

std::vector<BadInput> bad_inputs() {
  // Again the status follows from the kind of mistake: 3 for content or size that is refused, 2
  // for an input that is not a regular file, 5 for an output that may not be replaced, 1 for the
  // command line. The sizes sit just past a limit where there is one: kRoom + 1 = 24,772,609, and
  // 64 MiB + 1 = 67,108,865 for what --force still allows.
  return {
      {"ElfKernel",
       [](const std::string& d) {
         // The ELF magic, followed by the identification bytes for 32-bit, big-endian and version
         // 1, as a MIPS vmlinux has them.
         std::vector<uint8_t> elf = {0x7f, 'E', 'L', 'F', 1, 2, 1};
         elf.resize(4096, 0x24);
         write_bytes(d + "/vmlinux", elf);
       },
       {"--kernel", "vmlinux", "-o", "x"}, 3, {"the kernel vmlinux is an ELF file", "objcopy -O binary", "--force"}},
      {"XzFileAsPayload",
       [](const std::string& d) {
         const std::vector<uint8_t> k = kernel_bytes(2000);
         std::vector<uint8_t> xz(4096);
         size_t pos = 0;
         lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, k.data(), k.size(), xz.data(), &pos, xz.size());
         // pos is now the length of the finished .xz file; the unused rest of the buffer is
         // dropped.
         xz.resize(pos);
         write_bytes(d + "/kernel.xz", xz);
       },
       {"--payload", "kernel.xz", "-o", "x"}, 3, {"kernel.xz is an .xz file", "xz --format=lzma"}},
      {"GzipFileAsPayload",
       [](const std::string& d) {
         // gzip's header (deflate, no name) before some data.
         std::vector<uint8_t> gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
         const auto data = pattern(200, 4);
         gz.insert(gz.end(), data.begin(), data.end());
         write_bytes(d + "/kernel.gz", gz);
       },
       {"--payload", "kernel.gz", "-o", "x"}, 3, {"kernel.gz is a gzip file", "--kernel"}},
      {"KernelIsDevZero", make_kernel, {"--kernel", "/dev/zero", "-o", "x"}, 2,
       {"the kernel /dev/zero is a character device, not a regular file"}},
      {"KernelIsFifoWithoutWriter", [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
       {"--kernel", "fifo", "-o", "x"}, 2, {"the kernel fifo is a FIFO, not a regular file", "- to read standard input"}},
      {"KernelIsDirectory", [](const std::string& d) { fs::create_directory(d + "/dir"); },
       {"--kernel", "dir", "-o", "x"}, 2, {"the kernel dir is a directory"}},
      {"PayloadIsDirectory", [](const std::string& d) { fs::create_directory(d + "/dir"); },
       {"--payload", "dir", "-o", "x"}, 2, {"the payload stream dir is a directory"}},
      {"KernelSparse3GiB", [](const std::string& d) { sparse_file(d + "/kernel", 3ull << 30); },
       {"--kernel", "kernel", "-o", "x"}, 3, {"the kernel is 3,221,225,472 bytes, more than the 24,772,608 bytes"}},
      {"KernelOverTheForceLimit", [](const std::string& d) { sparse_file(d + "/kernel", (64u << 20) + 1); },
       {"--kernel", "kernel", "-o", "x", "--force"}, 3, {"67,108,865 bytes, more than the 67,108,864 bytes that even --force"}},
      {"PayloadOneOverTheRoom", [](const std::string& d) { sparse_file(d + "/big.lzma", uint64_t(board::kRoom) + 1); },
       {"--payload", "big.lzma", "-o", "x"}, 3, {"the payload stream is 24,772,609 bytes, more than the 24,772,608"}},
      {"StdinKernelOneOverTheRoom", [](const std::string& d) { sparse_file(d + "/in", uint64_t(board::kRoom) + 1); },
       {"--kernel", "-", "-o", "x"}, 3, {"the kernel on standard input is at least 24,772,609 bytes"}, "in"},
      {"OutputIsDirectory", [](const std::string& d) { make_kernel(d), fs::create_directory(d + "/out"); },
       {"--kernel", "kernel", "-o", "out"}, 5, {"refusing to replace out: it is a directory"}},
      {"OutputEndsInSlash", [](const std::string& d) { make_kernel(d), fs::create_directory(d + "/out"); },
       {"--kernel", "kernel", "-o", "out/"}, 5, {"refusing to replace out/: it is a directory"}},
      {"OutputIsDot", make_kernel, {"--kernel", "kernel", "-o", "."}, 5, {"refusing to replace .: it is a directory"}},
      {"MapIsDirectory",
       [](const std::string& d) {
         make_kernel(d);
         // An older output that could be replaced stands beside a map that cannot. It must
         // survive, so the destinations have to be checked before the first of them is written.
         write_bytes(d + "/x.bin", {'o', 'l', 'd'});
         fs::create_directory(d + "/x.map");
       },
       {"--kernel", "kernel", "-o", "x"}, 5, {"refusing to replace x.map: it is a directory"}},
      {"OutputIsSymlink",
       [](const std::string& d) {
         make_kernel(d);
         // If the tool wrote through the link, this content would change and the snapshots would
         // differ.
         write_bytes(d + "/target", {'o', 'l', 'd'});
         fs::create_symlink("target", d + "/x");
       },
       {"--kernel", "kernel", "-o", "x"}, 5, {"refusing to replace x: it is a symbolic link"}},
      {"OutputIsFifo", [](const std::string& d) { make_kernel(d), mkfifo((d + "/x").c_str(), 0600); },
       {"--kernel", "kernel", "-o", "x"}, 5, {"refusing to replace x: it is a FIFO"}},
      {"KernelGivenTwice", make_kernel, {"--kernel", "kernel", "--kernel", "kernel", "-o", "x"}, 1,
       {"--kernel is given more than once"}},
      {"OutputGivenTwice", make_kernel, {"--kernel", "kernel", "-o", "x", "--output", "y"}, 1,
       {"--output is given more than once"}},
      {"ObjectsIsDirectory", [](const std::string& d) { make_kernel(d), fs::create_directory(d + "/objs"); },
       {"--kernel", "kernel", "-o", "x", "--objects", "objs"}, 1,
       {"--objects takes a NAME.objects file, not the directory objs"}},
      {"ObjectsIsDevice", make_kernel, {"--kernel", "kernel", "-o", "x", "--objects", "/dev/zero"}, 1,
       {"--objects takes a NAME.objects file, not the special file /dev/zero"}},
  };
}

class Rejects : public testing::TestWithParam<BadInput> {};

TEST_P(Rejects, WithItsMessageAndStatusLeavingTheDirectoryAsItWas) {
  const BadInput& b = GetParam();
  const ScratchDir dir;
  b.setup(dir.path());
  // Taken after setup, so that it includes the input files and whatever stands in the way of the
  // output.
  const auto before = snapshot(dir.path());
  std::vector<std::string> args = b.args;
  if (b.stdin_file) {
    // The shell only provides the redirection: $0 is the tool and $@ its arguments. exec replaces
    // the shell, so the exit status is the tool's own.
    args.insert(args.begin(), {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" < ") + b.stdin_file, LOADER_IMAGE});
  } else {
    args.insert(args.begin(), LOADER_IMAGE);
  }
  const auto t = imagelib::run_process(args, dir.path());
  EXPECT_EQ(t.exit_code, b.exit_code) << t.err;
  for (const char* part : b.message) EXPECT_NE(t.err.find(part), std::string::npos) << part << " in\n" << t.err;
  // Running out of memory would mean that the tool had tried to hold an oversized input in full
  // instead of refusing it by its size.
  EXPECT_EQ(t.err.find("bad_alloc"), std::string::npos) << t.err;
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Rejects, testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// A vmlinux is refused, but --force still wraps it, saying what it built.
TEST(LoaderImageInputs, ForceBuildsAnElfKernelWithAWarning) {
  const ScratchDir dir;
  // The four magic bytes are enough for the tool to call it an ELF file; the filler after them is
  // no valid header.
  std::vector<uint8_t> elf = {0x7f, 'E', 'L', 'F'};
  elf.resize(2048, 0x11);
  write_bytes(dir.path() + "/vmlinux", elf);
  const Tool t =
      run_tool({"--kernel", "vmlinux", "-o", "x", "--force", "--objects", objects("clang")}, dir.path());
  EXPECT_EQ(t.exit_code, 0) << t.err;
  EXPECT_NE(t.err.find("warning: building it anyway (--force): the kernel vmlinux is an ELF file"),
            std::string::npos)
      << t.err;
  EXPECT_EQ(alone_decode(payload_of(dir.path() + "/x")), elf);
}

// Standard input is read whole, up to the room, and the summary names the
// kernel by the same SHA-256 as sha256sum.
TEST(LoaderImageInputs, KernelFromStandardInputIsNamedByItsSha256) {
  const ScratchDir dir;
  write_bytes(dir.path() + "/kernel", kernel_bytes(70000));
  const auto r = imagelib::run_process(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" < kernel", LOADER_IMAGE, "--kernel", "-", "-o", "x", "--objects",
       objects("clang")},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Calls kernel_bytes again for the expected value, which works because it returns the same bytes
  // for the same length.
  EXPECT_EQ(alone_decode(payload_of(dir.path() + "/x")), kernel_bytes(70000));
  EXPECT_NE(r.out.find("\nkernel sha256: " + sha256sum(dir.path() + "/kernel") + "\n"), std::string::npos) << r.out;
}

// The board drops the high word of the declared size; the tool builds what
// the board would do, and says both words.
TEST(LoaderImageInputs, HighWordOfTheDeclaredSizeIsNamedInAWarning) {
  const ScratchDir dir;
  const std::vector<uint8_t> kernel = kernel_bytes(5000);
  struct Case {
    uint64_t size;
    int exit_code;
    const char* warning;
  };
  // 5,000 is 0x1388. The first size keeps that in its low word and builds with a warning; the
  // second has a low word of 0 and is refused like a stream that declares an empty kernel, after
  // the same warning.
  const Case cases[] = {
      {(1ull << 32) + kernel.size(), 0, "high word 0x00000001 and low word 0x00001388; the loader ignores the high "
                                        "word and takes the size as 5,000 bytes"},
      {1ull << 32, 3, "high word 0x00000001 and low word 0x00000000; the loader ignores the high word and takes the "
                      "size as 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> payload = loader_image::compress_kernel(kernel);
    // Overwrites the header's size field, bytes 5 to 12, after the properties byte and four
    // dictionary bytes. The first case becomes 88 13 00 00 01 00 00 00.
    for (int i = 0; i < 8; ++i) payload[5 + i] = uint8_t(c.size >> (8 * i));
    write_bytes(dir.path() + "/payload.lzma", payload);
    const Tool t = run_tool({"--payload", "payload.lzma", "-o", "x", "--objects", objects("clang")}, dir.path());
    EXPECT_EQ(t.exit_code, c.exit_code) << t.err;
    EXPECT_NE(t.err.find("warning: the payload stream's header declares a size with " + std::string(c.warning)),
              std::string::npos)
        << t.err;
  }
  EXPECT_TRUE(fs::exists(dir.path() + "/x"));  // the first, with the kernel's size in the low word
}

// --ram-size takes the same forms as loader-emu's; when lc + lp is what
// makes the workspace too large, the refusal names a lc + lp that would fit.
TEST(LoaderImageInputs, RamSizeFormsAndTheLcLpAdvice) {
  const ScratchDir dir;
  // lc 3, lp 1: 4 * (1846 + (768 << 4)) = 56,536 bytes of workspace; lc + lp 3 takes 31,960.
  const std::vector<uint8_t> payload = raw_payload(kernel_bytes(20000), 3, 1, 2, 8u << 20);
  write_bytes(dir.path() + "/payload.lzma", payload);
  const std::vector<std::string> base = {"--payload", "payload.lzma", "-o", "x", "--objects", objects("clang")};
  // Copies the base arguments on each call, so that --ram-size is never given twice.
  auto run_with = [&](const std::string& ram_size) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--ram-size", ram_size});
    return run_tool(args, dir.path());
  };

  // Five spellings of 33,554,432 bytes, which is enough for this image, so each must be accepted.
  for (const char* same : {"32M", "32m", "32768K", "0x2000000", "33554432"}) {
    const Tool t = run_with(same);
    EXPECT_EQ(t.exit_code, 0) << same << ": " << t.err;
  }
  // Run without a limit, to learn the figure from which the two limits below are derived.
  const Tool first = run_tool(base, dir.path());
  const size_t at = first.out.find("RAM needed:   ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const uint64_t needed = std::stoull(first.out.substr(at + 14));

  // Lowered by 24,576, the difference between the two workspaces. This is exactly what the image
  // would need with lc + lp = 3, so the advice to lower them has to be given.
  const Tool lower = run_with(std::to_string(needed - (56536 - 31960)));
  EXPECT_EQ(lower.exit_code, 3);
  EXPECT_NE(lower.err.find("the decoder workspace for lc 3 + lp 1 takes 56,536 bytes; with lc + lp <= 3 it would "
                           "take 31,960 and fit: make the stream with a lower lc + lp"),
            std::string::npos)
      << lower.err;
  // Lowered by the whole workspace, which leaves no room for one of any size. Even lc + lp = 0
  // would need 10,456 bytes, so the advice must be a different one.
  const Tool none = run_with(std::to_string(needed - 56536));
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_NE(none.err.find(": use a smaller kernel or a board with more RAM"), std::string::npos) << none.err;
}

}  // namespace
