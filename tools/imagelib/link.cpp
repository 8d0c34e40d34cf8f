/*
 * Builds a loader image by putting the payload in a temporary directory, running the linker there
 * and reading the resulting ELF file back. link_image drives all of it: section checks come first,
 * then the image bytes are copied, the symbol table is built, and the layout is filled from named
 * symbols. That layout is then compared with the section addresses, the payload bytes and the
 * board's own address rules. A mismatch goes through layout_error, so a LinkedImage is returned
 * only after every check has passed.
 */
#include "tools/imagelib/link.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/board.h"
#include "tools/imagelib/elf32.h"
#include "tools/imagelib/error.h"
#include "tools/imagelib/process.h"

namespace imagelib {
namespace fs = std::filesystem;

namespace {

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// A private directory for one link, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    // mkdtemp overwrites the X's in place, so templ ends up holding the real directory name. An
    // unset or empty TMPDIR falls back to /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/loader-link-XXXXXX";
    if (!mkdtemp(templ.data()))
      throw ImageError(ErrorKind::kLink, "cannot make a temporary directory " + templ + ": " + strerror(errno));
    path_ = templ;
  }
  ~TempDir() {
    // With an error_code, a failed removal is ignored instead of thrown; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing before the test lets a failure to flush the last buffered bytes show in the stream's
  // state.
  out.close();
  if (!out) throw ImageError(ErrorKind::kLink, "cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Covers a linker that exits with 0 yet leaves no output file.
  if (!in) throw ImageError(ErrorKind::kLink, "the linker wrote no " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The linker runs in the temporary directory, so every path it gets must be absolute.
std::string absolute(const std::string& path) { return fs::absolute(path).string(); }

[[noreturn]] void layout_error(const std::string& what) {
  throw ImageError(ErrorKind::kLink, "the linked loader image breaks its layout: " + what +
                                         " (check the linker script and the board program's objects)");
}

// Keeps the named, defined symbols and gives each its nm letter. The letter comes from the address
// range and the binding, not from the symbol's section.
std::vector<LinkSymbol> link_symbols(const Elf32File& elf, uint32_t image_start, uint32_t image_end) {
  std::vector<LinkSymbol> out;
  for (const auto& s : elf.symbols) {
    // Sections and files are no addresses; hidden symbols are the linker's
    // own (ld.lld's _gp), which only one of the two linkers makes.
    if (s.name.empty() || s.shndx == kElfShnUndef || s.type() == 3 || s.type() == 4 || s.visibility() == 2)
      continue;
    // The upper bound is included because loader_image_end itself lies one past the last image
    // byte and must still get 'T'.
    const bool in_image = s.value >= image_start && s.value <= image_end;
    char type = in_image ? 'T' : 'A';
    // Binding 0 is a local symbol: 'T' becomes 't' and 'A' becomes 'a'.
    if (s.bind() == 0) type = char(type + ('a' - 'A'));
    out.push_back({s.value, type, s.name});
  }
  // The type is the last key, so entries with equal address and name still come out in a fixed
  // order.
  std::sort(out.begin(), out.end(), [](const LinkSymbol& a, const LinkSymbol& b) {
    return a.value != b.value ? a.value < b.value : a.name != b.name ? a.name < b.name : a.type < b.type;
  });
  return out;
}

}  // namespace

// Drops the segment bits of the workspace address and adds four bytes for each decoder cell: a
// workspace at 0x80500000 counts as 0x00500000. The sum is done in 64 bits so that it cannot wrap.
uint64_t ram_needed(const LoaderLayout& layout, uint32_t lc, uint32_t lp) {
  constexpr uint32_t kPhysicalMask = 0x1fffffff;  // kseg0 -> physical
  return uint64_t(layout.workspace & kPhysicalMask) + 4ull * board::lzma_cell_count(lc, lp);
}

// An upper-case type marks a symbol that is not local and ends the search at once. A local is only
// remembered, and the first one wins, which is the one at the lowest address because symbols are
// sorted.
std::optional<uint32_t> LinkedImage::find(std::string_view name) const {
  std::optional<uint32_t> local;
  for (const auto& s : symbols) {
    if (s.name != name) continue;
    if (s.type == 'T' || s.type == 'A') return s.value;
    if (!local) local = s.value;
  }
  return local;
}

uint32_t LinkedImage::symbol(std::string_view name) const {
  if (auto v = find(name)) return *v;
  throw ImageError(ErrorKind::kLink, "the linked loader image has no symbol " + std::string(name));
}

// The order of the stages matters: the sections must be known to exist before their contents are
// copied, and out.symbols must be filled before out.symbol() can look anything up.
LinkedImage link_image(const Toolchain& tc, std::span<const uint8_t> payload,
                       const std::vector<std::string>& extra_objects) {
  // Lives until the function returns or throws, so the payload and the ELF file stay available for
  // the linker and for read_elf32.
  TempDir tmp;
  // Relative, so that the payload's own symbols are _binary_payload_lzma_*
  // whatever the directory; the linker script picks it up by this name.
  write_file(tmp.path() + "/payload.lzma", payload);
  const std::string elf_path = tmp.path() + "/loader.elf";

  std::vector<std::string> argv{tc.linker};
  argv.insert(argv.end(), tc.flags.begin(), tc.flags.end());
  // The script, the objects and the archive are made absolute because the linker starts in another
  // directory than the caller.
  argv.insert(argv.end(), {"-T", absolute(tc.script), "-o", elf_path});
  for (const auto& o : extra_objects) argv.push_back(absolute(o));
  // The archive follows the extra objects, since a linker usually takes from an archive only the
  // members that earlier inputs still need. "-b binary" applies to the inputs after it, so the
  // payload has to come last.
  argv.insert(argv.end(), {absolute(tc.archive), "-b", "binary", "payload.lzma"});

  const ProcessResult run = run_process(argv, tmp.path());
  if (run.exit_code != 0) {
    std::string msg = "linking the loader image with " + tc.name + " failed (" + tc.linker + ", exit " +
                      std::to_string(run.exit_code) + ")";
    // Error output goes first, so the cause is at the top of the message.
    const std::string said = run.err + run.out;
    if (!said.empty()) msg += ":\n" + said;
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    throw ImageError(ErrorKind::kLink, msg);
  }
  const Elf32File elf = read_elf32(read_file(elf_path), "the linked loader image");

  // In the ELF header, machine 8 is MIPS and type 2 is an executable with fixed addresses.
  if (elf.machine != 8 || elf.type != 2) layout_error("not a MIPS executable");
  // The image: code and strings in .text, the payload stream in .payload right behind.
  const Elf32Section* text = elf.section(".text");
  const Elf32Section* stream = elf.section(".payload");
  // Section type 1 (PROGBITS) has its bytes in the file; a section without stored bytes could not
  // be copied into the image.
  if (!text || text->type != 1) layout_error("no .text section");
  if (!stream || stream->type != 1) layout_error("no .payload section");
  if (text->addr != board::kRunAddress) layout_error(".text starts at " + hex(text->addr) + ", not at the run address");
  // The two sections must touch, because their contents are simply joined below to form the flat
  // image.
  if (stream->addr != text->addr + text->size) layout_error("the payload does not follow the strings");
  for (const auto& s : elf.sections) {
    // Sections that are not loaded, or are empty, take no memory at run time and may stay.
    if (&s == text || &s == stream || s.name == ".got" || !(s.flags & kElfShfAlloc) || s.size == 0) continue;
    layout_error("section " + s.name + " holds " + std::to_string(s.size) + " bytes outside the image");
  }
  // The first entry of an ELF symbol table is undefined and has no name, so nameless entries are
  // passed over.
  for (const auto& s : elf.symbols)
    if (s.shndx == kElfShnUndef && !s.name.empty()) layout_error("undefined symbol " + s.name);

  LinkedImage out;
  out.image.assign(elf.contents(*text).begin(), elf.contents(*text).end());
  // From here on, an offset in out.image is a run address minus image_start; the payload
  // comparison below relies on that.
  out.image.insert(out.image.end(), elf.contents(*stream).begin(), elf.contents(*stream).end());
  const uint32_t image_start = text->addr;
  const uint32_t image_end = stream->addr + stream->size;
  out.symbols = link_symbols(elf, image_start, image_end);

  LoaderLayout& l = out.layout;
  // Each lookup throws if the symbol is absent, so no field is left unset.
  l.image_start = out.symbol("loader_image_start");
  l.main_routine = out.symbol("load_and_start_kernel");
  l.code_end = out.symbol("loader_code_end");
  l.strings_end = out.symbol("loader_strings_end");
  l.image_end = out.symbol("loader_image_end");
  l.globals = out.symbol("loader_globals");
  l.globals_end = out.symbol("loader_globals_end");
  l.stack_top = out.symbol("loader_stack_top");
  l.workspace = out.symbol("loader_workspace");

  const uint32_t startup = out.symbol("startup");
  // Three sources must agree on the first byte: the startup symbol, loader_image_start and the ELF
  // entry, all at the start of .text.
  if (startup != image_start || l.image_start != image_start || elf.entry != startup)
    layout_error("startup (" + hex(startup) + ") is not the image's first byte and entry");
  if (l.image_end != image_end) layout_error("loader_image_end is not the end of the payload");
  if (out.symbol("loader_strings_start") != l.code_end) layout_error("the strings do not follow the code");
  if (out.symbol("loader_payload_start") != l.strings_end) layout_error("the payload does not follow the strings");
  // Checked before any size is used: the sizes are unsigned differences, and a reversed pair would
  // wrap to a huge value.
  if (l.code_end < image_start || l.strings_end < l.code_end || l.image_end < l.strings_end)
    layout_error("code, strings and payload are out of order");
  // The size test comes first and stops the comparison, so std::equal never reads past the end of
  // the image.
  if (l.payload_size() != payload.size() ||
      !std::equal(payload.begin(), payload.end(), out.image.begin() + (l.strings_end - image_start)))
    layout_error("the payload stream is not in the image byte for byte");
  // An image end of 0x80401234, for example, calls for globals at 0x80401240; an end already on a
  // multiple of 32 leaves no gap.
  if (l.globals != board::globals_start(l.image_end))
    layout_error("the globals are not at the first multiple of 32 at or above the image end");
  if (l.globals_end != l.globals + board::kGlobalsSize) layout_error("the globals are not eight words");
  // One address serves both: the stack grows down from it and the workspace extends up from it.
  if (l.stack_top != board::stack_top(l.image_end) || l.workspace != l.stack_top)
    layout_error("the stack top or the workspace is not 8 KiB above the globals");
  return out;
}

}  // namespace imagelib
