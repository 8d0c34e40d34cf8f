/*
 * Wraps a raw loader image in a big-endian 32-bit ELF executable with one loadable segment, a
 * symbol table and section headers. The layout follows from the image size alone: offsets_for
 * computes it, image_file_size reports its end, and make_image_file allocates exactly that much
 * and fills it through Writer. Record sizes, name offsets and section indices are constants that
 * must match what is written.
 */
#include "image/image_file.h"

#include <stdexcept>
#include <string>

#include "image/board.h"

namespace imagelib {
namespace {

// ELF constants, only those the file uses.
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmMips = 8;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfX = 1, kPfR = 4;
constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3;
constexpr uint32_t kShfAlloc = 2, kShfExecinstr = 4;
constexpr uint16_t kShnAbs = 0xfff1;
constexpr uint8_t kSttSection = 3;
constexpr uint8_t kStbGlobal = 1;

// Sizes of the ELF32 records in the file. The write sequences below must emit exactly these many
// bytes.
constexpr uint32_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr uint32_t kSymbolCount = 6;
constexpr uint32_t kSectionCount = 5;

// Section indices, and each name's offset in .shstrtab.
enum : uint16_t { kTextIndex = 1, kSymtabIndex = 2, kStrtabIndex = 3, kShstrtabIndex = 4 };
constexpr char kShstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t kShstrtabSize = sizeof(kShstrtab);  // 33, the last NUL included
constexpr uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;

constexpr char kStrtab[] =
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr uint32_t kStrtabSize = sizeof(kStrtab);  // 81
// Counted the same way. The assertion below checks only the total lengths, so swapping two names
// would go unnoticed.
constexpr uint32_t kNameStartup = 1, kNameBinSize = 9, kNameBinStart = 33, kNameBinEnd = 58;

static_assert(kShstrtabSize == 33 && kStrtabSize == 81);

constexpr uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

struct Offsets {
  uint32_t symtab, strtab, shstrtab, shdrs, end;
};

// After the aligned image come 96 bytes of symbols and 81 + 33 of strings, 210 in all, padded to
// 212 so that the 200 bytes of section headers start on a word: 412 bytes.
constexpr Offsets offsets_for(uint32_t image_size) {
  Offsets o{};
  o.symtab = align4(kImageFileTextOffset + image_size);
  o.strtab = o.symtab + kSymbolCount * kSymSize;
  o.shstrtab = o.strtab + kStrtabSize;
  o.shdrs = align4(o.shstrtab + kShstrtabSize);
  o.end = o.shdrs + kSectionCount * kShdrSize;
  return o;
}

static_assert(offsets_for(4912220).end == 4916728, "the delivered file");

// Splits values high byte first, so the output is big-endian on any host: 0x80060000 is written as
// 80 06 00 00. It neither grows the vector nor checks the position, so the buffer must have its
// full size beforehand.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void at(uint32_t offset) { pos_ = offset; }
  void u8(uint8_t v) { out_[pos_++] = v; }
  void u16(uint16_t v) {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v >> 16));
    u16(uint16_t(v));
  }
  void bytes(const void* p, uint32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) u8(b[i]);
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t pos_ = 0;
};

}  // namespace

uint32_t image_file_size(uint32_t image_size) { return offsets_for(image_size).end; }

std::vector<uint8_t> make_image_file(std::span<const uint8_t> image) {
  if (image.empty()) throw std::invalid_argument("empty loader image");
  if (image.size() > board::kRoom)
    throw std::invalid_argument("loader image of " + std::to_string(image.size()) +
                                " bytes is longer than the " + std::to_string(board::kRoom) +
                                " bytes between the load and the run address");
  // The cast loses nothing after the check against the room, and start + size cannot pass the run
  // address.
  const auto size = static_cast<uint32_t>(image.size());
  const uint32_t start = board::kLoadAddress;
  const Offsets o = offsets_for(size);

  // Zero-filled, so the padding that at() skips needs no writing.
  std::vector<uint8_t> file(o.end, 0);
  Writer w(file);

  // ELF header.
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 2 /* big-endian */, 1 /* version */};
  w.bytes(ident, sizeof ident);
  w.u16(kEtExec);
  w.u16(kEmMips);
  w.u32(1);  // version
  w.u32(start);
  w.u32(kEhdrSize);  // program headers right after the ELF header
  w.u32(o.shdrs);
  w.u32(0);  // flags: no architecture level or ABI declared
  // These six half-words complete the 52 bytes of the ELF header, so the program header follows
  // without a seek.
  w.u16(kEhdrSize);
  w.u16(kPhdrSize);
  w.u16(1);
  w.u16(kShdrSize);
  w.u16(kSectionCount);
  w.u16(kShstrtabIndex);

  // The one segment: the image at the load address, nothing zero-filled.
  w.u32(kPtLoad);
  w.u32(kImageFileTextOffset);
  w.u32(start);
  w.u32(start);
  w.u32(size);
  w.u32(size);
  w.u32(kPfR | kPfX);
  // The alignment equals the file offset. ELF wants address and offset to agree modulo the
  // alignment, so the load address must be a multiple of it.
  w.u32(kImageFileTextOffset);

  w.at(kImageFileTextOffset);
  w.bytes(image.data(), size);

  // Symbols: the null one, the section, then the four globals.
  struct Sym {
    uint32_t name, value;
    uint8_t info;
    uint16_t shndx;
  };
  // Local symbols must come before global ones; the symbol table's info field, 2, depends on this
  // order. The size symbol is absolute because its value is a byte count, not an address, and the
  // end symbol lies one past the last byte.
  const Sym syms[kSymbolCount] = {
      {0, 0, 0, 0},
      {0, start, kSttSection, kTextIndex},
      {kNameStartup, start, kStbGlobal << 4, kTextIndex},
      {kNameBinSize, size, kStbGlobal << 4, kShnAbs},
      {kNameBinStart, start, kStbGlobal << 4, kTextIndex},
      {kNameBinEnd, start + size, kStbGlobal << 4, kTextIndex},
  };
  w.at(o.symtab);
  // Written field by field, so the struct's own order and padding never reach the file.
  for (const Sym& s : syms) {
    w.u32(s.name);
    w.u32(s.value);
    w.u32(0);  // size
    w.u8(s.info);
    w.u8(0);  // default visibility
    w.u16(s.shndx);
  }
  w.at(o.strtab);
  w.bytes(kStrtab, kStrtabSize);
  w.at(o.shstrtab);
  w.bytes(kShstrtab, kShstrtabSize);

  struct Shdr {
    uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
  };
  // The order must follow the section index enum, since the links and the symbols refer to
  // sections by position. Entry 0 is the null section that ELF requires.
  const Shdr shdrs[kSectionCount] = {
      {},
      {kNameText, kShtProgbits, kShfAlloc | kShfExecinstr, start, kImageFileTextOffset, size, 0, 0, 1, 0},
      // info: index of the first global symbol
      {kNameSymtab, kShtSymtab, 0, 0, o.symtab, kSymbolCount * kSymSize, kStrtabIndex, 2, 4, kSymSize},
      {kNameStrtab, kShtStrtab, 0, 0, o.strtab, kStrtabSize, 0, 0, 1, 0},
      {kNameShstrtab, kShtStrtab, 0, 0, o.shstrtab, kShstrtabSize, 0, 0, 1, 0},
  };
  w.at(o.shdrs);
  for (const Shdr& s : shdrs) {
    // Ten words make the 40 bytes of a section header.
    for (uint32_t v : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.align, s.entsize})
      w.u32(v);
  }
  return file;
}

}  // namespace imagelib
