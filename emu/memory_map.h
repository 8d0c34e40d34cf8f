// Where a loader image may write while it boots: the regions of the run-time
// memory map, from the link's symbols and the payload header in the image.
#ifndef EMU_MEMORY_MAP_H
#define EMU_MEMORY_MAP_H

#include <stdint.h>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace emu {

struct Region {
  const char* name;
  uint32_t begin;
  uint32_t end;  // exclusive
  bool contains(uint32_t address, uint32_t size = 1) const {
    return address >= begin && uint64_t(address) + size <= end;
  }
};

struct MemoryMap {
  uint32_t load_address;
  uint32_t run_address;
  uint32_t code_end;       // end of code and strings: the payload stream start
  uint32_t payload_start;
  uint32_t image_end;
  uint32_t globals;
  uint32_t globals_end;
  uint32_t stack_top;
  uint32_t workspace_end;  // stack top + 4 x cells (stack top if the properties are invalid)

  // From the payload stream header in the image.
  bool header_complete;    // all 13 header bytes lie in the image
  uint8_t properties;
  bool properties_valid;   // below 225
  uint32_t lc, lp, pb;
  uint32_t output_size;    // the low 32 bits of the declared size
  uint32_t output_end;     // load address + the output region's length

  uint32_t image_size() const { return image_end - run_address; }
  // Output region, copied region (image and gap), globals, stack, workspace.
  std::vector<Region> writable() const;
  // The region that holds the bytes, or null.
  const Region* find(uint32_t address, uint32_t size = 1) const;

 private:
  friend MemoryMap make_memory_map(const std::map<std::string, uint32_t>&, std::span<const uint8_t>);
  std::vector<Region> regions_;
};

// The output region: output_size bytes from the load address, the whole
// room (24,772,608 bytes) for the unknown size 0xFFFFFFFF, and never past
// the run address.
uint32_t output_region_size(uint32_t output_size);

// symbols: needs loader_payload_start, loader_image_end, loader_globals and
// loader_stack_top (EmuError names any that is missing or out of order).
// image: the loader image as linked, its first byte at the run address.
MemoryMap make_memory_map(const std::map<std::string, uint32_t>& symbols,
                          std::span<const uint8_t> image);

}  // namespace emu

#endif  // EMU_MEMORY_MAP_H
