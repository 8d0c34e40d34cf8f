/*
 * Decodes a big-endian ELF32 file held in memory into its header fields, segments, sections and
 * symbols, and answers lookups by name. read_elf32 first moves the bytes into the result and then
 * reads them there through Reader. Section headers are read before section names and symbols,
 * because both find their string tables through them.
 */
#include "tools/imagelib/elf32.h"

#include "tools/imagelib/error.h"

namespace imagelib {
namespace {

class Reader {
 public:
  Reader(std::span<const uint8_t> b, const std::string& what) : b_(b), what_(what) {}
  // The sum is done in 64 bits, so a 32-bit offset and size such as 0xFFFFFFF0 and 0x20 can't wrap
  // round and pass the check.
  void need(uint64_t offset, uint64_t size, const char* item) const {
    if (offset + size > b_.size())
      throw ImageError(ErrorKind::kInput, what_ + ": not a whole ELF file (" + item + " at offset " +
                                              std::to_string(offset) + " runs past its end)");
  }
  // The number reads don't check their range; need must have covered it first.
  uint8_t u8(uint64_t o) const { return b_[o]; }
  uint16_t u16(uint64_t o) const { return uint16_t(b_[o] << 8 | b_[o + 1]); }
  uint32_t u32(uint64_t o) const { return uint32_t(u16(o)) << 16 | u16(o + 2); }
  std::string str(const Elf32Section& table, uint32_t offset) const {
    std::string s;
    for (uint64_t o = uint64_t(table.offset) + offset; o < uint64_t(table.offset) + table.size; ++o) {
      if (b_[o] == 0) return s;
      s.push_back(char(b_[o]));
    }
    throw ImageError(ErrorKind::kInput, what_ + ": a name runs past the end of its string table");
  }

 private:
  std::span<const uint8_t> b_;
  // Only a reference, so the caller's string must outlive the reader.
  const std::string& what_;
};

constexpr uint32_t kShtSymtab = 2;

}  // namespace

const Elf32Section* Elf32File::section(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::span<const uint8_t> Elf32File::contents(const Elf32Section& s) const {
  // A NOBITS section takes no room in the file, so its offset and size need not lie within bytes.
  if (s.type == kElfShtNobits) return {};
  // A view into bytes, not a copy: it must not be used after this object is destroyed or its bytes
  // change.
  return std::span<const uint8_t>(bytes).subspan(s.offset, s.size);
}

std::optional<uint32_t> Elf32File::symbol_value(std::string_view name) const {
  std::optional<uint32_t> local;
  for (const auto& s : symbols) {
    if (s.name != name || s.shndx == kElfShnUndef) continue;
    // Global and weak symbols both end the search at once; a local is kept only as a fallback, and
    // the first one wins.
    if (s.bind() != 0) return s.value;
    if (!local) local = s.value;
  }
  return local;
}

Elf32File read_elf32(std::vector<uint8_t> bytes, const std::string& what) {
  Elf32File f{};
  f.bytes = std::move(bytes);
  const Reader r(f.bytes, what);
  // Covers all the fixed header reads below, the last of which ends at byte 52.
  r.need(0, 52, "the ELF header");
  if (!(r.u8(0) == 0x7f && r.u8(1) == 'E' && r.u8(2) == 'L' && r.u8(3) == 'F'))
    throw ImageError(ErrorKind::kInput, what + ": not an ELF file");
  if (r.u8(4) != 1 || r.u8(5) != 2)
    throw ImageError(ErrorKind::kInput, what + ": not a 32-bit big-endian ELF file");
  f.osabi = r.u8(7);
  f.abiversion = r.u8(8);
  f.type = r.u16(16);
  f.machine = r.u16(18);
  f.version = r.u32(20);
  f.entry = r.u32(24);
  f.phoff = r.u32(28);
  f.shoff = r.u32(32);
  f.flags = r.u32(36);
  f.ehsize = r.u16(40);
  f.phentsize = r.u16(42);
  f.phnum = r.u16(44);
  f.shentsize = r.u16(46);
  f.shnum = r.u16(48);
  f.shstrndx = r.u16(50);

  if (f.phnum && f.phentsize < 32) throw ImageError(ErrorKind::kInput, what + ": program header entries too small");
  for (uint32_t i = 0; i < f.phnum; ++i) {
    // Steps by the entry size given in the file, so entries longer than the 32 bytes read here
    // also work.
    const uint64_t o = f.phoff + uint64_t(i) * f.phentsize;
    r.need(o, 32, "a program header");
    // The values follow the order of the fields in Elf32Segment; changing either alone would mix
    // them up.
    f.segments.push_back({r.u32(o), r.u32(o + 4), r.u32(o + 8), r.u32(o + 12), r.u32(o + 16), r.u32(o + 20),
                          r.u32(o + 24), r.u32(o + 28)});
  }

  if (f.shnum && f.shentsize < 40) throw ImageError(ErrorKind::kInput, what + ": section header entries too small");
  // Names wait until all headers are read, since the section holding them can come after the
  // sections it names.
  std::vector<uint32_t> name_offsets;
  for (uint32_t i = 0; i < f.shnum; ++i) {
    const uint64_t o = f.shoff + uint64_t(i) * f.shentsize;
    r.need(o, 40, "a section header");
    Elf32Section s{};
    name_offsets.push_back(r.u32(o));
    s.type = r.u32(o + 4);
    s.flags = r.u32(o + 8);
    s.addr = r.u32(o + 12);
    s.offset = r.u32(o + 16);
    s.size = r.u32(o + 20);
    s.link = r.u32(o + 24);
    s.info = r.u32(o + 28);
    s.addralign = r.u32(o + 32);
    s.entsize = r.u32(o + 36);
    if (s.type != kElfShtNobits) r.need(s.offset, s.size, "a section");
    f.sections.push_back(std::move(s));
  }
  // Index 0 means that the file has no section name table; the names then stay empty.
  if (f.shstrndx != 0 && f.shstrndx < f.sections.size()) {
    const Elf32Section& names = f.sections[f.shstrndx];
    for (size_t i = 0; i < f.sections.size(); ++i) f.sections[i].name = r.str(names, name_offsets[i]);
  }

  for (const auto& s : f.sections) {
    if (s.type != kShtSymtab) continue;
    if (s.link >= f.sections.size()) throw ImageError(ErrorKind::kInput, what + ": symbol table without names");
    const Elf32Section& names = f.sections[s.link];
    // Symbol entries are 16 bytes each, and a shorter remainder is left out: a size of 40 gives
    // two symbols.
    for (uint64_t o = s.offset; o + 16 <= uint64_t(s.offset) + s.size; o += 16) {
      Elf32Symbol sym{};
      sym.name = r.str(names, r.u32(o));
      sym.value = r.u32(o + 4);
      sym.size = r.u32(o + 8);
      sym.info = r.u8(o + 12);
      sym.other = r.u8(o + 13);
      sym.shndx = r.u16(o + 14);
      f.symbols.push_back(std::move(sym));
    }
    break;
  }
  return f;
}

}  // namespace imagelib
