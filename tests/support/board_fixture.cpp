/*
 * Links a payload into a loader image for one toolchain and runs such images on the emulator.
 * build_image makes an image, image() keeps finished ones in a cache shared by the whole process,
 * and BoardImage::config turns one into a boot configuration that a test can adjust before passing
 * it to boot. The other helpers make input bytes for the tests.
 */
#include "tests/support/board_fixture.h"

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "emu/link_map.h"
#include "image/image_file.h"
#include "tests/support/pattern.h"
#include "tools/imagelib/link_map.h"
#include "tools/imagelib/toolchain.h"

namespace board_test {

std::vector<std::string> toolchains() {
  std::vector<std::string> out;
  std::stringstream in(BOARD_TEST_TOOLCHAINS);
  // Empty items are dropped, so "clang,,gnu" gives two names and an empty list gives none.
  for (std::string t; std::getline(in, t, ',');)
    if (!t.empty()) out.push_back(t);
  return out;
}

uint32_t BoardImage::symbol(const std::string& name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) throw std::out_of_range("the image has no symbol " + name);
  return it->second;
}

emu::BootConfig BoardImage::config() const {
  emu::BootConfig c;
  c.image_file = file;
  c.symbols = symbols;
  return c;
}

BoardImage build_image(const std::string& toolchain, std::span<const uint8_t> payload,
                       const std::optional<BoardProgram>& program) {
  const imagelib::Toolchain tc = imagelib::default_toolchain(toolchain);
  std::vector<std::string> objects;
  if (program) objects = imagelib::board_program_objects(tc, program->folder, program->name);
  BoardImage out;
  out.toolchain = toolchain;
  out.linked = imagelib::link_image(tc, payload, objects);
  out.file = imagelib::make_image_file(out.linked.image);
  // Through the map text, as loader-emu gets the symbols.
  out.symbols = emu::symbol_values(emu::parse_link_map(imagelib::format_link_map(out.linked.symbols)));
  return out;
}

const BoardImage& image(const std::string& toolchain, std::span<const uint8_t> payload,
                        const std::optional<BoardProgram>& program) {
  using Key = std::tuple<std::string, std::vector<uint8_t>, std::string, std::string>;
  static std::mutex mutex;
  static std::map<Key, std::unique_ptr<BoardImage>> cache;
  // The key owns a copy of the payload, because the caller's buffer may be gone by the next
  // lookup.
  Key key{toolchain, std::vector<uint8_t>(payload.begin(), payload.end()), program ? program->folder : "",
          program ? program->name : ""};
  // Held through the build as well, so threads that ask for the same image at once link it only
  // once.
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = cache[key];
  // If build_image throws, the slot stays null and the next call tries again.
  if (!slot) slot = std::make_unique<BoardImage>(build_image(toolchain, payload, program));
  // Entries are never erased or replaced, so the reference stays good until the process's statics
  // are destroyed.
  return *slot;
}

std::unique_ptr<emu::Emulator> boot(emu::BootConfig config) {
  auto board = std::make_unique<emu::Emulator>(std::move(config));
  board->run();
  return board;
}

std::vector<uint8_t> payload_stream(uint8_t properties, uint64_t size, std::span<const uint8_t> body,
                                    uint32_t dictionary_size) {
  std::vector<uint8_t> out{properties};
  // Lowest byte first: the default size 1 << 23 is stored as 00 00 80 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(size >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) { return test_data::pattern(n, seed); }

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  return out;
}

}  // namespace board_test
