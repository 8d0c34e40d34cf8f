// Booting real loader images on the emulated board from host tests: link an
// image of one toolchain's loader archive with a payload stream (and, ahead
// of the archive, a board program's own objects), wrap it into the image
// file, and boot that in the emulator.
//
//   const board_test::BoardImage& image =
//       board_test::image("clang", payload, {"tests/image/target", "image_fixture"});
//   emu::BootConfig config = image.config();
//   config.stop_at = image.symbol("load_and_start_kernel");
//   auto board = board_test::boot(config);
//   EXPECT_EQ(board->result().outcome, emu::Outcome::kStopped);
#ifndef TESTS_SUPPORT_BOARD_FIXTURE_H
#define TESTS_SUPPORT_BOARD_FIXTURE_H

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emu/emulator.h"
#include "tools/imagelib/link.h"

namespace board_test {

// The cross toolchains this build tree builds the loader with ("clang", "gnu").
std::vector<std::string> toolchains();

// A board program: the NAME.objects that loader_board_program(NAME ...)
// wrote in FOLDER (relative to the source root) of a target build.
struct BoardProgram {
  std::string folder;
  std::string name;
};

struct BoardImage {
  std::string toolchain;
  imagelib::LinkedImage linked;             // the flat image, its layout and symbols
  std::vector<uint8_t> file;                // the image file, as loader-image writes it
  std::map<std::string, uint32_t> symbols;  // as loader-emu reads them from the link map

  // Throws std::out_of_range naming a missing symbol.
  uint32_t symbol(const std::string& name) const;
  // A boot of this image with every other setting at its default.
  emu::BootConfig config() const;
};

// Links an image of `payload` (the payload stream, header included) with
// `program` ahead of the loader archive, or the loader's own main routine if
// none. Throws imagelib::ImageError if the link fails.
BoardImage build_image(const std::string& toolchain, std::span<const uint8_t> payload,
                       const std::optional<BoardProgram>& program = std::nullopt);

// The same, linked once per test process for each distinct argument set.
const BoardImage& image(const std::string& toolchain, std::span<const uint8_t> payload,
                        const std::optional<BoardProgram>& program = std::nullopt);

// Prepares the board and runs the boot; the emulator is kept for RAM reads.
std::unique_ptr<emu::Emulator> boot(emu::BootConfig config);

// A payload stream: the 13-byte LZMA-alone header (properties byte,
// little-endian dictionary size and 64-bit size) and then `body`.
std::vector<uint8_t> payload_stream(uint8_t properties, uint64_t size, std::span<const uint8_t> body,
                                    uint32_t dictionary_size = 1u << 23);

// Bytes that look like nothing in particular, the same on every run.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1);

// Big-endian words, as the board stores them.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);

}  // namespace board_test

#endif  // TESTS_SUPPORT_BOARD_FIXTURE_H
