// Linking a loader image: the target build's archive (and a board program's
// own objects, if any) with a payload stream, for the run address. The link
// fixes the image end and with it the globals, the stack and the workspace, so
// every payload gets its own link.
#ifndef TOOLS_IMAGELIB_LINK_H
#define TOOLS_IMAGELIB_LINK_H

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/imagelib/toolchain.h"

namespace imagelib {

// A symbol of the link. type is the letter that nm prints for it, taken from
// the address so that both toolchains agree: 'T' for an address from the run
// address up to and including the image end, 'A' for any other (the globals,
// the stack top, the workspace, sizes); lower case for a local symbol.
struct LinkSymbol {
  uint32_t value;
  char type;
  std::string name;
  bool operator==(const LinkSymbol&) const = default;
};

// Where the link put things; every field is a run address.
struct LoaderLayout {
  uint32_t image_start;    // startup, the run address
  uint32_t main_routine;   // load_and_start_kernel
  uint32_t code_end;       // = loader_strings_start
  uint32_t strings_end;    // = loader_payload_start
  uint32_t image_end;      // end of the payload stream
  uint32_t globals;        // first multiple of 32 at or above the image end
  uint32_t globals_end;    // globals + 32
  uint32_t stack_top;      // globals end + 8 KiB; also the workspace start
  uint32_t workspace;

  uint32_t image_size() const { return image_end - image_start; }
  uint32_t code_size() const { return code_end - image_start; }
  uint32_t strings_size() const { return strings_end - code_end; }
  uint32_t payload_size() const { return image_end - strings_end; }
  uint32_t gap() const { return globals - image_end; }
  // What start-up copies: the image and the gap.
  uint32_t copied_size() const { return globals - image_start; }
};

// Bytes above physical address 0 that a boot needs: up to the end of the
// decoder workspace for a payload with these lc and lp.
uint64_t ram_needed(const LoaderLayout& layout, uint32_t lc, uint32_t lp);

struct LinkedImage {
  std::vector<uint8_t> image;       // the flat loader image: run address .. image end
  LoaderLayout layout;
  std::vector<LinkSymbol> symbols;  // sorted by address, then name; no section, file or hidden symbols

  // The value of a symbol, a global before a local of the same name.
  std::optional<uint32_t> find(std::string_view name) const;
  // Same, throwing ImageError (kLink) if there is none.
  uint32_t symbol(std::string_view name) const;
};

// Links the loader image for this payload stream:
//   <linker> <flags> -T <script> -o <tmp>/loader.elf <extra objects> <archive> -b binary payload.lzma
// in a private temporary directory (removed afterwards), without a shell,
// then takes `.text` as the image and checks the layout: `startup` first at
// the run address, nothing allocated outside `.text` but ld.lld's `.got`, no
// undefined symbol, payload right after the strings and byte for byte,
// globals, stack top and workspace where the image end puts them.
// Throws ImageError: kLink with the linker's own messages (among them the
// linker script's assertions) if the link fails, kLink if the result breaks
// the layout.
LinkedImage link_image(const Toolchain& tc, std::span<const uint8_t> payload,
                       const std::vector<std::string>& extra_objects = {});

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_LINK_H
