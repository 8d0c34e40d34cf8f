// A small reader for ELF32 big-endian files: the header, the program headers,
// the sections and the symbol table. Enough to take the loader image out of a
// linked ELF and to check an image file; not a general ELF library.
#ifndef TOOLS_IMAGELIB_ELF32_H
#define TOOLS_IMAGELIB_ELF32_H

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imagelib {

struct Elf32Segment {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct Elf32Section {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct Elf32Symbol {
  std::string name;
  uint32_t value, size;
  uint8_t info, other;
  uint16_t shndx;
  uint8_t bind() const { return info >> 4; }   // 0 local, 1 global, 2 weak
  uint8_t type() const { return info & 0xf; }  // 0 none, 1 object, 2 func, 3 section, 4 file
  uint8_t visibility() const { return other & 3; }  // 0 default, 2 hidden
};

constexpr uint16_t kElfShnUndef = 0;
constexpr uint16_t kElfShnAbs = 0xfff1;
constexpr uint32_t kElfShfAlloc = 2;
constexpr uint32_t kElfShtNobits = 8;

struct Elf32File {
  uint8_t osabi, abiversion;
  uint16_t type, machine;
  uint32_t version, entry, phoff, shoff, flags;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
  std::vector<Elf32Segment> segments;
  std::vector<Elf32Section> sections;  // in file order, index 0 included
  std::vector<Elf32Symbol> symbols;    // of the first SYMTAB section, index 0 included
  std::vector<uint8_t> bytes;          // the whole file

  // The section of that name, or nullptr.
  const Elf32Section* section(std::string_view name) const;
  // A section's file contents (empty for NOBITS).
  std::span<const uint8_t> contents(const Elf32Section& s) const;
  // The value of the first defined symbol of that name, globals before locals.
  std::optional<uint32_t> symbol_value(std::string_view name) const;
};

// Parses an ELF32 big-endian file. Throws ImageError (kInput) with `what` (a
// file name, say) in the message if it is not one or is cut short.
Elf32File read_elf32(std::vector<uint8_t> bytes, const std::string& what = "ELF file");

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_ELF32_H
