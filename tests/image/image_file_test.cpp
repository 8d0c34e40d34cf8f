// The image file writer, checked field by field by our own offsets and by an
// independent reader (llvm-readelf).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "image/board.h"
#include "image/image_file.h"
#include "tests/image/test_support.h"
#include "tools/imagelib/elf32.h"
#include "tools/imagelib/process.h"

namespace {

using image_test::be16;
using image_test::be32;
using image_test::pattern;

constexpr uint32_t kLoad = 0x80060000;

// Where each part of the file must lie for an image of `size` bytes, worked
// out by hand: .text at 0x1000, .symtab at the next multiple of 4, 96 + 81 + 33
// bytes of tables, the section headers at the next multiple of 4.
struct Expected {
  uint32_t image_size, symtab, strtab, shstrtab, shdrs, file_size;
};
void PrintTo(const Expected& e, std::ostream* os) { *os << "image size " << e.image_size; }

const Expected kCases[] = {
    {1, 0x1004, 0x1064, 0x10b5, 0x10d8, 0x11a0},
    {4, 0x1004, 0x1064, 0x10b5, 0x10d8, 0x11a0},
    {6, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4},
    {7, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4},
    // The delivered image: a multiple of 4, so .symtab follows .text directly.
    {4912220, 4916316, 4916412, 4916493, 4916528, 4916728},
    {4912221, 4916320, 4916416, 4916497, 4916532, 4916732},
};

class ImageFileLayout : public testing::TestWithParam<Expected> {};

TEST_P(ImageFileLayout, PartsLieAtTheirOffsetsWithZerosBetween) {
  const Expected& e = GetParam();
  const std::vector<uint8_t> image = pattern(e.image_size);
  const std::vector<uint8_t> file = imagelib::make_image_file(image);

  ASSERT_EQ(file.size(), e.file_size);
  EXPECT_EQ(imagelib::image_file_size(e.image_size), e.file_size);
  EXPECT_EQ(be32(file, 32), e.shdrs) << "e_shoff";

  // Zeros after the program header up to .text.
  for (uint32_t o = 84; o < 0x1000; ++o) ASSERT_EQ(file[o], 0) << "offset " << o;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + 0x1000));
  for (uint32_t o = 0x1000 + e.image_size; o < e.symtab; ++o) EXPECT_EQ(file[o], 0);
  for (uint32_t o = e.shstrtab + 33; o < e.shdrs; ++o) EXPECT_EQ(file[o], 0);

  // Section header offsets and sizes: .text, .symtab, .strtab, .shstrtab.
  const uint32_t offsets[] = {0x1000, e.symtab, e.strtab, e.shstrtab};
  const uint32_t sizes[] = {e.image_size, 96, 81, 33};
  for (int i = 0; i < 4; ++i) {
    const uint32_t sh = e.shdrs + 40 * (i + 1);
    EXPECT_EQ(be32(file, sh + 16), offsets[i]) << "section " << i + 1;
    EXPECT_EQ(be32(file, sh + 20), sizes[i]) << "section " << i + 1;
  }
  // The segment's two sizes and the image-size symbol follow the image.
  EXPECT_EQ(be32(file, 52 + 16), e.image_size);
  EXPECT_EQ(be32(file, 52 + 20), e.image_size);
  EXPECT_EQ(be32(file, e.symtab + 3 * 16 + 4), e.image_size) << "_binary_loader_bin_size";
  EXPECT_EQ(be32(file, e.symtab + 5 * 16 + 4), kLoad + e.image_size) << "_binary_loader_bin_end";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageFileLayout, testing::ValuesIn(kCases),
                         [](const auto& info) { return "Image" + std::to_string(info.param.image_size); });

// Every byte outside .text, for a 6-byte image (so two bytes of padding
// before .symtab and two before the section headers).
TEST(ImageFile, EveryHeaderAndTableByteIsExact) {
  const std::vector<uint8_t> image = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  const std::vector<uint8_t> file = imagelib::make_image_file(image);
  ASSERT_EQ(file.size(), 0x11a4u);

  const std::vector<uint8_t> ehdr_phdr = {
      0x7f, 'E',  'L',  'F',  1,    2,    1,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x00, 0x02, 0x00, 0x08,                          // executable, MIPS
      0x00, 0x00, 0x00, 0x01,                          // version
      0x80, 0x06, 0x00, 0x00,                          // entry
      0x00, 0x00, 0x00, 0x34,                          // phoff 52
      0x00, 0x00, 0x10, 0xdc,                          // shoff
      0x00, 0x00, 0x00, 0x00,                          // flags
      0x00, 0x34, 0x00, 0x20, 0x00, 0x01,              // ehsize 52, phentsize 32, phnum 1
      0x00, 0x28, 0x00, 0x05, 0x00, 0x04,              // shentsize 40, shnum 5, shstrndx 4
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00,  // PT_LOAD, offset 0x1000
      0x80, 0x06, 0x00, 0x00, 0x80, 0x06, 0x00, 0x00,  // vaddr, paddr
      0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06,  // filesz, memsz
      0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x10, 0x00,  // R+X, align 0x1000
  };
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 84), ehdr_phdr);

  const std::vector<uint8_t> symtab = {
      0, 0, 0, 0,    0,    0,    0,    0,    0, 0, 0, 0, 0x00, 0, 0x00, 0x00,  // null
      0, 0, 0, 0,    0x80, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0x03, 0, 0x00, 0x01,  // section .text
      0, 0, 0, 1,    0x80, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0x10, 0, 0x00, 0x01,  // startup
      0, 0, 0, 9,    0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0x10, 0, 0xff, 0xf1,  // _size, absolute
      0, 0, 0, 33,   0x80, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0x10, 0, 0x00, 0x01,  // _start
      0, 0, 0, 58,   0x80, 0x06, 0x00, 0x06, 0, 0, 0, 0, 0x10, 0, 0x00, 0x01,  // _end
  };
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x1008, file.begin() + 0x1068), symtab);

  const char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
  EXPECT_EQ(std::string(file.begin() + 0x1068, file.begin() + 0x10b9), std::string(strtab, sizeof strtab));
  const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
  EXPECT_EQ(std::string(file.begin() + 0x10b9, file.begin() + 0x10da), std::string(shstrtab, sizeof shstrtab));

  // name, type, flags, addr, offset, size, link, info, align, entsize
  const uint32_t shdrs[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, kLoad, 0x1000, 6, 0, 0, 1, 0},
      {1, 2, 0, 0, 0x1008, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, 0x1068, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, 0x10b9, 33, 0, 0, 1, 0},
  };
  for (int i = 0; i < 5; ++i)
    for (int f = 0; f < 10; ++f)
      EXPECT_EQ(be32(file, 0x10dc + 40 * i + 4 * f), shdrs[i][f]) << "section " << i << " field " << f;
}

TEST(ImageFile, EmptyOrOversizedImageIsRefused) {
  EXPECT_THROW(imagelib::make_image_file({}), std::invalid_argument);
  EXPECT_THROW(imagelib::make_image_file(std::vector<uint8_t>(board::kRoom + 1)), std::invalid_argument);
  EXPECT_EQ(imagelib::make_image_file(std::vector<uint8_t>(board::kRoom)).size(),
            imagelib::image_file_size(board::kRoom));
}

// What llvm-readelf makes of a file: header fields, the program header,
// sections and symbols, from its GNU-style text.
struct ReadelfView {
  std::map<std::string, std::string> header;
  std::vector<std::vector<std::string>> segments, sections, symbols;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

ReadelfView readelf(const std::vector<uint8_t>& file) {
  const image_test::ScratchDir dir;
  const std::string path = dir.path() + "/input.elf";
  image_test::write_bytes(path, file);
  const auto run = imagelib::run_process({LLVM_READELF, "-h", "-l", "-S", "-s", "--wide", path}, "/");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  ReadelfView v;
  enum { kNone, kHeader, kSegments, kSections, kSymbols } part = kNone;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> w = words(line);
    if (line == "ELF Header:") part = kHeader;
    else if (line.rfind("  Type ", 0) == 0) part = kSegments;
    else if (line.rfind("  [Nr]", 0) == 0) part = kSections;
    else if (line.rfind("   Num:", 0) == 0) part = kSymbols;
    else if (w.empty() || line[0] != ' ') part = part == kSymbols ? kSymbols : kNone;
    else if (part == kHeader && line.find(':') != std::string::npos) {
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      v.header[line.substr(2, colon - 2)] = value;
    } else if (part == kSegments && w.size() >= 8) {
      // Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, Flg with spaces in it.
      std::string flags;
      for (size_t i = 6; i + 1 < w.size(); ++i) flags += (flags.empty() ? "" : " ") + w[i];
      v.segments.push_back({w[0], w[1], w[2], w[3], w[4], w[5], flags, w.back()});
    } else if (part == kSections && line.find(']') != std::string::npos) {
      // [Nr] Name Type Address Off Size ES Flg Lk Inf Al; the null section has
      // neither name nor flags, sections without flags have none.
      w = words(line.substr(line.find(']') + 1));
      if (w[0] == "NULL") w.insert(w.begin(), "");
      if (w.size() == 9) w.insert(w.begin() + 6, "");
      w.insert(w.begin(), line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
      v.sections.push_back(w);
    } else if (part == kSymbols && w.size() >= 7 && w[0].back() == ':') {
      if (w.size() == 7) w.push_back("");
      v.symbols.push_back(w);
    }
  }
  return v;
}

uint32_t num(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 0)); }

class ImageFileReadelf : public testing::TestWithParam<uint32_t> {};

TEST_P(ImageFileReadelf, IndependentReaderSeesTheSameFile) {
  const uint32_t size = GetParam();
  const ReadelfView v = readelf(imagelib::make_image_file(pattern(size)));

  EXPECT_EQ(v.header.at("Class"), "ELF32");
  EXPECT_EQ(v.header.at("Data"), "2's complement, big endian");
  EXPECT_EQ(v.header.at("OS/ABI"), "UNIX - System V");
  EXPECT_EQ(v.header.at("ABI Version"), "0");
  EXPECT_EQ(v.header.at("Type"), "EXEC (Executable file)");
  EXPECT_EQ(v.header.at("Machine"), "MIPS R3000");
  EXPECT_EQ(v.header.at("Entry point address"), "0x80060000");
  EXPECT_EQ(v.header.at("Flags"), "0x0");
  EXPECT_EQ(v.header.at("Number of program headers"), "1");
  EXPECT_EQ(v.header.at("Number of section headers"), "5");
  EXPECT_EQ(v.header.at("Section header string table index"), "4");
  EXPECT_EQ(num(v.header.at("Start of section headers").substr(0, v.header.at("Start of section headers").find(' '))),
            imagelib::image_file_size(size) - 200);

  ASSERT_EQ(v.segments.size(), 1u);
  const auto& seg = v.segments[0];
  EXPECT_EQ(seg[0], "LOAD");
  EXPECT_EQ(num(seg[1]), 0x1000u);
  EXPECT_EQ(num(seg[2]), kLoad);
  EXPECT_EQ(num(seg[3]), kLoad);
  EXPECT_EQ(seg[6], "R E");
  EXPECT_EQ(num(seg[7]), 0x1000u);

  ASSERT_EQ(v.sections.size(), 5u);
  // name, type, address, size, flags, link, info, align
  const std::vector<std::vector<std::string>> sections = {
      {"", "NULL", "00000000", "0", "", "0", "0", "0"},
      {".text", "PROGBITS", "80060000", std::to_string(size), "AX", "0", "0", "1"},
      {".symtab", "SYMTAB", "00000000", "96", "", "3", "2", "4"},
      {".strtab", "STRTAB", "00000000", "81", "", "0", "0", "1"},
      {".shstrtab", "STRTAB", "00000000", "33", "", "0", "0", "1"},
  };
  for (size_t i = 0; i < 5; ++i) {
    const auto& s = v.sections[i];
    EXPECT_EQ((std::vector<std::string>{s[1], s[2], s[3], std::to_string(std::stoul(s[5], nullptr, 16)), s[7],
                                        s[8], s[9], s[10]}),
              sections[i])
        << "section " << i;
  }
  EXPECT_EQ(std::stoul(v.sections[2][6], nullptr, 16), 16u) << ".symtab entry size";

  // value, size, type, bind, visibility, section, name
  ASSERT_EQ(v.symbols.size(), 6u);
  char end[9], sz[9];
  snprintf(end, sizeof end, "%08x", kLoad + size);
  snprintf(sz, sizeof sz, "%08x", size);
  const std::vector<std::vector<std::string>> symbols = {
      {"00000000", "0", "NOTYPE", "LOCAL", "DEFAULT", "UND", ""},
      {"80060000", "0", "SECTION", "LOCAL", "DEFAULT", "1", ".text"},
      {"80060000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "startup"},
      {sz, "0", "NOTYPE", "GLOBAL", "DEFAULT", "ABS", "_binary_loader_bin_size"},
      {"80060000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_start"},
      {end, "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_end"},
  };
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(std::vector<std::string>(v.symbols[i].begin() + 1, v.symbols[i].end()), symbols[i]) << "symbol " << i;

  // The image in the segment, seen three ways, is one and the same.
  EXPECT_EQ(num("0x" + v.symbols[5][1]) - num("0x" + v.symbols[4][1]), num("0x" + v.symbols[3][1]));
  EXPECT_EQ(num(seg[4]), size);
  EXPECT_EQ(num(seg[5]), size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageFileReadelf, testing::Values(5u, 4912220u),
                         [](const auto& info) { return "Image" + std::to_string(info.param); });

TEST(ImageFile, OwnReaderReadsWhatTheWriterWrote) {
  const std::vector<uint8_t> image = pattern(1234);
  const imagelib::Elf32File f = imagelib::read_elf32(imagelib::make_image_file(image));
  EXPECT_EQ(f.entry, kLoad);
  ASSERT_EQ(f.segments.size(), 1u);
  const auto* text = f.section(".text");
  ASSERT_NE(text, nullptr);
  auto contents = f.contents(*text);
  EXPECT_TRUE(std::equal(contents.begin(), contents.end(), image.begin(), image.end()));
  EXPECT_EQ(f.symbol_value("startup"), kLoad);
  EXPECT_EQ(f.symbol_value("_binary_loader_bin_end"), kLoad + 1234);
  EXPECT_EQ(f.symbol_value("_binary_loader_bin_size"), 1234u);
}

}  // namespace
