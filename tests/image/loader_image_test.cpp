// loader-image as its users run it: the files it writes, the payload it
// carries, its refusals (exit status, message, no file left) and --force.
#include <gtest/gtest.h>
#include <lzma.h>

#include <filesystem>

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

constexpr uint32_t kRun = 0x81800000;

// A kernel stand-in: text, structured words and noise, so that every kind of
// LZMA symbol turns up.
std::vector<uint8_t> kernel_bytes(size_t n) {
  std::vector<uint8_t> k;
  const std::string words = "the loader decodes the kernel into RAM at the load address and enters it; ";
  const std::vector<uint8_t> noise = pattern(4096, 3);
  for (uint32_t i = 0; k.size() < n; ++i) {
    if (i % 4 == 3) {
      k.insert(k.end(), noise.begin() + (i * 97) % 2048, noise.begin() + (i * 97) % 2048 + 300);
    } else {
      k.insert(k.end(), words.begin() + i % 20, words.end());
      for (uint32_t w = 0; w < 64; ++w)  // MIPS-like words: opcode field, small immediates
        for (int b = 3; b >= 0; --b) k.push_back(uint8_t(((0x8c000000u | (i % 32) << 16 | w * 4) >> (8 * b))));
    }
  }
  k.resize(n);
  return k;
}

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict, uint64_t size) {
  std::vector<uint8_t> h{properties};
  for (int i = 0; i < 4; ++i) h.push_back(uint8_t(dict >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(uint8_t(size >> (8 * i)));
  return h;
}

// liblzma's own LZMA-alone decoder, as it comes.
std::vector<uint8_t> alone_decode(const std::vector<uint8_t>& stream) {
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_decoder(&s, UINT64_MAX), LZMA_OK);
  std::vector<uint8_t> out(64 << 20);
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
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

Tool run_tool(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), LOADER_IMAGE);
  const auto r = imagelib::run_process(args, cwd);
  return {r.exit_code, r.out, r.err};
}

std::string objects(const std::string& toolchain) {
  return imagelib::default_target_dir(toolchain) + "/tests/image/target/image_fixture.objects";
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The payload inside an image, found through the image's own link map.
std::vector<uint8_t> payload_of(const std::string& out) {
  const std::vector<uint8_t> bin = read_bytes(out + ".bin");
  const std::vector<uint8_t> map = read_bytes(out + ".map");
  imagelib::LinkedImage li;
  li.symbols = imagelib::parse_link_map(std::string(map.begin(), map.end()));
  const uint32_t start = li.symbol("loader_payload_start") - kRun;
  const uint32_t end = li.symbol("loader_image_end") - kRun;
  EXPECT_EQ(end, bin.size());
  return std::vector<uint8_t>(bin.begin() + start, bin.begin() + end);
}

class LoaderImage : public testing::TestWithParam<std::string> {
 protected:
  // With the fixture's main routine, whose code does not change under the tests.
  Tool run(std::vector<std::string> args) {
    args.insert(args.end(), {"--objects", objects(GetParam())});
    return run_loader(args);
  }
  // The loader itself, as users build it.
  Tool run_loader(std::vector<std::string> args) {
    args.insert(args.end(), {"--toolchain", GetParam()});
    return run_tool(args, dir_.path());
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  ScratchDir dir_;
};

TEST_P(LoaderImage, KernelRoundTripsThroughTheImage) {
  const std::vector<uint8_t> kernel = kernel_bytes(96 * 1024 + 5);
  write_bytes(path("kernel"), kernel);
  const Tool t = run_loader({"--kernel", "kernel", "-o", "image.elf"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"image.elf", "image.elf.bin", "image.elf.map", "kernel"}));

  const std::vector<uint8_t> payload = payload_of(path("image.elf"));
  EXPECT_EQ(alone_decode(payload), kernel);
  // The delivered payload's form: 0x6D (lc 1, lp 2, pb 2), 8 MiB, the size.
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 13), lzma_header(0x6d, 8u << 20, kernel.size()));
  // No end marker: liblzma's strict decoder, told the size, refuses one.
  lzma_options_lzma opt{};
  opt.dict_size = 8u << 20;
  opt.lc = 1, opt.lp = 2, opt.pb = 2;
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, kernel.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(kernel.size());
  size_t in_pos = 13, out_pos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, payload.data(), &in_pos, payload.size(), out.data(), &out_pos,
                                   out.size()),
            LZMA_OK);
  EXPECT_EQ(in_pos, payload.size());

  // The image file carries OUT.bin as its segment, and OUT.bin is the loader.
  const imagelib::Elf32File f = imagelib::read_elf32(read_bytes(path("image.elf")));
  const auto text = f.contents(*f.section(".text"));
  const std::vector<uint8_t> bin = read_bytes(path("image.elf.bin"));
  EXPECT_TRUE(std::equal(text.begin(), text.end(), bin.begin(), bin.end()));
  const std::string banner = "\n\nCorvane kernel loader for AR7XXX/AR9XXX\n";
  EXPECT_NE(std::search(bin.begin(), bin.end(), banner.begin(), banner.end()), bin.end());

  // The summary names what was built.
  for (const std::string& line :
       {std::string("lc/lp/pb:     1/2/2\n"), "output size:  " + std::to_string(kernel.size()) + "\n",
        "decoded size: " + std::to_string(kernel.size()) + "\n",
        "image:        " + std::to_string(bin.size()) + " bytes"})
    EXPECT_NE(t.out.find(line), std::string::npos) << line << " in\n" << t.out;
}

TEST_P(LoaderImage, PayloadIsCarriedByteForByte) {
  // Not what --kernel would make: other lc/lp/pb, a small dictionary.
  const std::vector<uint8_t> kernel = kernel_bytes(20000);
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 4096;
  opt.lc = 3, opt.lp = 0, opt.pb = 2;
  opt.ext_flags = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> payload = lzma_header(93, 4096, kernel.size());
  payload.resize(13 + 40000);
  size_t pos = 13;
  ASSERT_EQ(
      lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(), payload.data(), &pos, payload.size()),
      LZMA_OK);
  payload.resize(pos);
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
  EXPECT_NE(t.out.find("output size:  unknown (0xffffffff): up to the room, 24772608 bytes\n"), std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("decoded size: 30000 (end marker)\n"), std::string::npos) << t.out;
}

TEST_P(LoaderImage, RamSizeIsTheLimitOfTheBoot) {
  write_bytes(path("payload.lzma"), loader_image::compress_kernel(kernel_bytes(3000)));
  const Tool first = run({"--payload", "payload.lzma", "-o", "a.elf"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const size_t at = first.out.find("RAM needed:   ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const uint64_t needed = std::stoull(first.out.substr(at + 14));
  // Up to the workspace's end: the stack top's physical address + 7,990 cells.
  const std::vector<uint8_t> map = read_bytes(path("a.elf.map"));
  imagelib::LinkedImage li;
  li.symbols = imagelib::parse_link_map(std::string(map.begin(), map.end()));
  EXPECT_EQ(needed, (li.symbol("loader_workspace") & 0x1fffffff) + 31960u);

  EXPECT_EQ(run({"--payload", "payload.lzma", "-o", "b.elf", "--ram-size", std::to_string(needed)}).exit_code, 0);
  char hex[32];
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
  const char* name;
  std::vector<uint8_t> payload;
  const char* message;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::vector<uint8_t> with_data(std::vector<uint8_t> header, size_t n = 64) {
  const std::vector<uint8_t> data = pattern(n, 9);
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

std::vector<Refusal> refusals() {
  std::vector<uint8_t> short_stream = loader_image::compress_kernel(kernel_bytes(1000));
  short_stream.resize(17);
  std::vector<uint8_t> cut = loader_image::compress_kernel(kernel_bytes(5000));
  cut.resize(cut.size() - 50);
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
  EXPECT_EQ(payload_of(dir.path() + "/image.elf"), r.payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Refused, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures that are not the payload's: each its own exit status, no file.
TEST(LoaderImageErrors, EachFailureHasItsExitStatusAndLeavesNoFile) {
  const ScratchDir dir;
  write_bytes(dir.path() + "/payload.lzma", loader_image::compress_kernel(kernel_bytes(1000)));
  write_bytes(dir.path() + "/missing.objects", {'/', 'n', 'o', '.', 'o', '\n'});
  const std::string obj = objects("clang");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{}, 1, "give one of --kernel FILE and --payload FILE"},
      {{"--payload", "payload.lzma"}, 1, "-o OUT"},
      {{"--payload", "payload.lzma", "--kernel", "k", "-o", "x"}, 1, "give one of"},
      {{"--payload", "payload.lzma", "-o", "x", "--bogus"}, 1, "unknown argument '--bogus'"},
      {{"--payload", "payload.lzma", "-o", "x", "--ram-size", "64M"}, 1, "--ram-size takes a number"},
      {{"--payload", "payload.lzma", "-o", "x", "--toolchain", "icc"}, 1, "--toolchain is clang or gnu"},
      {{"--payload", "absent.lzma", "-o", "x", "--objects", obj}, 2, "cannot read the payload stream absent.lzma"},
      {{"--kernel", "absent", "-o", "x", "--objects", obj}, 2, "cannot read the kernel absent"},
      {{"--payload", "payload.lzma", "-o", "x", "--objects", "absent.objects"}, 2, "absent.objects"},
      {{"--payload", "payload.lzma", "-o", "x", "--objects", "missing.objects"}, 4, "/no.o"},
      {{"--payload", "payload.lzma", "-o", "no/such/dir/x", "--objects", obj}, 5, "cannot write no/such/dir/x"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Tool t = run_tool(c.args, dir.path());
    EXPECT_EQ(t.exit_code, c.exit_code) << t.err;
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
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
  const uint32_t head =
      imagelib::link_image(tc, pattern(18), image_test::fixture_objects(tc)).layout.strings_end - kRun;
  struct Case {
    uint32_t payload_size;
    const char* message;
  };
  const Case cases[] = {
      {board::kRoom - head + 1, "image too large: start-up would copy 24,772,640 bytes"},
      {board::kRoom + 1, "payload stream is 24,772,609 bytes, more than the 24,772,608 bytes that start-up can copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload_size);
    // A header that needs no decoding: the properties byte alone refuses it.
    std::vector<uint8_t> payload = lzma_header(225, 0, 1);
    payload.resize(c.payload_size);
    write_bytes(dir.path() + "/big.lzma", payload);
    const Tool t = run_tool({"--payload", "big.lzma", "-o", "x", "--force", "--objects", objects("clang")}, dir.path());
    EXPECT_EQ(t.exit_code, 3);
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"big.lzma"});
  }
  const std::vector<uint8_t> kernel(board::kRoom + 1);
  write_bytes(dir.path() + "/kernel", kernel);
  const Tool k = run_tool({"--kernel", "kernel", "-o", "x", "--objects", objects("clang")}, dir.path());
  EXPECT_EQ(k.exit_code, 3);
  EXPECT_NE(k.err.find("the kernel is 24,772,609 bytes"), std::string::npos) << k.err;
}

}  // namespace
