/*
 * Works out which RAM the loader may write, from the link map's symbols and the payload header
 * inside the image. make_memory_map first checks the order of the symbols, then decodes the
 * header, whose fields size the output region and the decoder workspace, and last fills the region
 * list that find searches.
 */
#include "emu/memory_map.h"

#include <algorithm>

#include "emu/error.h"
#include "image/board.h"

namespace emu {

uint32_t output_region_size(uint32_t output_size) {
  if (output_size == 0xFFFFFFFFu) return board::kRoom;
  return std::min(output_size, board::kRoom);
}

std::vector<Region> MemoryMap::writable() const { return regions_; }

const Region* MemoryMap::find(uint32_t address, uint32_t size) const {
  for (const Region& r : regions_)
    if (r.contains(address, size)) return &r;
  return nullptr;
}

MemoryMap make_memory_map(const std::map<std::string, uint32_t>& symbols,
                          std::span<const uint8_t> image) {
  auto need = [&](const char* name) {
    const auto it = symbols.find(name);
    if (it == symbols.end())
      throw EmuError(std::string("the link map has no symbol ") + name +
                     ": give the map that the image tool wrote beside the image");
    return it->second;
  };
  MemoryMap m{};
  m.load_address = board::kLoadAddress;
  m.run_address = board::kRunAddress;
  m.payload_start = need("loader_payload_start");
  m.image_end = need("loader_image_end");
  m.globals = need("loader_globals");
  m.stack_top = need("loader_stack_top");
  const auto strings = symbols.find("loader_strings_start");
  m.code_end = strings != symbols.end() ? strings->second : m.payload_start;
  m.globals_end = m.globals + board::kGlobalsSize;
  // The order also keeps the subtraction for the header offset below from wrapping.
  if (!(m.run_address <= m.code_end && m.code_end <= m.payload_start &&
        m.payload_start <= m.image_end && m.image_end <= m.globals &&
        m.globals_end <= m.stack_top))
    throw EmuError("the link map's layout symbols are out of order: is it the map of this image?");

  // The header as the loader reads it: properties, dictionary size, size.
  const uint64_t header = m.payload_start - m.run_address;
  // 13 bytes are one of properties, four of dictionary size and eight of size, so the size begins
  // at offset 5, lowest byte first.
  m.header_complete = header + 13 <= image.size();
  // Bytes past the image's end read as 0, so a short image gives a map and not an error.
  auto byte = [&](uint64_t i) -> uint8_t { return header + i < image.size() ? image[header + i] : 0; };
  m.properties = byte(0);
  m.properties_valid = header < image.size() && m.properties < 225;
  // For example 93 gives lc 93 % 9 = 3, lp 10 % 5 = 0 and pb 93 / 45 = 2; values from 225 up would
  // give a pb above 4.
  m.lc = m.properties % 9;
  m.lp = (m.properties / 9) % 5;
  m.pb = m.properties / 45;
  m.output_size = uint32_t(byte(5)) | uint32_t(byte(6)) << 8 | uint32_t(byte(7)) << 16 |
                  uint32_t(byte(8)) << 24;
  m.output_end = m.load_address + output_region_size(m.output_size);
  m.workspace_end = m.stack_top;
  // With invalid properties the workspace region stays empty.
  if (m.properties_valid) m.workspace_end += 4 * board::lzma_cell_count(m.lc, m.lp);

  m.regions_ = {
      {"output region", m.load_address, m.output_end},
      {"copied region", m.run_address, m.globals},
      {"loader globals", m.globals, m.globals_end},
      {"stack", m.globals_end, m.stack_top},
      {"decoder workspace", m.stack_top, m.workspace_end},
  };
  return m;
}

}  // namespace emu
