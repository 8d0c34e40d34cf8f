// board-bench KERNEL.bin STREAM.lzma
//
// Instructions per output byte of our decompress_kernel and of the LZMA SDK's
// LzmaDecode() on the emulated board, each built with every toolchain of
// this build, and the size of the loader's code region.
//
// The two decoders run in twin board programs (bench/board/target) that
// differ only in the decoder they call. Each image is booted twice: once to
// the decoder's first instruction, once to the kernel's; the difference is
// the decoding (plus the few instructions of the jump to the kernel). The
// decoded kernel must equal KERNEL.bin byte for byte, or nothing is counted.
#include <stdint.h>
#include <stdio.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emu/emulator.h"
#include "emu/error.h"
#include "emu/link_map.h"
#include "image/board.h"
#include "tools/imagelib/imagelib.h"

namespace {

struct Program {
  const char* name;     // as printed
  const char* objects;  // the board program in bench/board/target
  const char* decoder;  // the decoder's entry routine
};
constexpr Program kPrograms[] = {
    {"ours", "bench_ours", "decompress_kernel"},
    {"LzmaDec", "bench_lzmadec", "LzmaDecode"},
};

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, uint32_t> symbol_values(const imagelib::LinkedImage& li) {
  std::vector<emu::MapSymbol> symbols;
  for (const imagelib::LinkSymbol& s : li.symbols) symbols.push_back({s.value, s.type, s.name});
  return emu::symbol_values(symbols);
}

// Boots the image up to stop_at (if set) or to the kernel's entry.
emu::BootConfig boot_config(const imagelib::LinkedImage& li, std::optional<uint32_t> stop_at) {
  emu::BootConfig config;
  config.image_file = imagelib::make_image_file(li.image);
  config.symbols = symbol_values(li);
  config.stop_at = stop_at;
  return config;
}

// Instructions that the program's decoder takes for the whole kernel.
uint64_t decoder_instructions(const imagelib::Toolchain& tc, const Program& program,
                              const std::vector<uint8_t>& stream, const std::vector<uint8_t>& kernel) {
  const imagelib::LinkedImage li = imagelib::link_image(
      tc, stream, imagelib::board_program_objects(tc, "bench/board/target", program.objects));
  const std::string what = std::string(program.name) + " (" + tc.name + ")";

  emu::Emulator to_decoder(boot_config(li, li.symbol(program.decoder)));
  const emu::BootResult& before = to_decoder.run();
  if (before.outcome != emu::Outcome::kStopped)
    throw std::runtime_error(what + " did not reach " + program.decoder + ": " +
                             emu::outcome_name(before.outcome));

  emu::Emulator to_kernel(boot_config(li, std::nullopt));
  const emu::BootResult& after = to_kernel.run();
  if (after.outcome != emu::Outcome::kKernelEntered)
    throw std::runtime_error(what + " did not enter the kernel: " + emu::outcome_name(after.outcome));
  if (to_kernel.read(board::kLoadAddress, static_cast<uint32_t>(kernel.size())) != kernel)
    throw std::runtime_error(what + " decoded a kernel that differs from the input");
  return after.instructions - before.instructions;
}

std::vector<std::string> toolchains() {
  std::vector<std::string> out;
  std::stringstream in(BENCH_TOOLCHAINS);
  for (std::string t; std::getline(in, t, ',');)
    if (!t.empty()) out.push_back(t);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: board-bench KERNEL.bin STREAM.lzma\n");
    return 2;
  }
  try {
    const std::vector<uint8_t> kernel = read_file(argv[1]);
    const std::vector<uint8_t> stream = read_file(argv[2]);
    for (const std::string& name : toolchains()) {
      const imagelib::Toolchain tc = imagelib::default_toolchain(name);
      double per_byte[2];
      for (int i = 0; i < 2; i++) {
        const uint64_t n = decoder_instructions(tc, kPrograms[i], stream, kernel);
        per_byte[i] = static_cast<double>(n) / static_cast<double>(kernel.size());
        printf("board %-5s %-8s %14llu instructions  %.2f per byte\n", name.c_str(), kPrograms[i].name,
               static_cast<unsigned long long>(n), per_byte[i]);
      }
      printf("board %s ratio ours/LzmaDec %.3f\n", name.c_str(), per_byte[0] / per_byte[1]);
      // The loader itself, as loader-image links it.
      const imagelib::LinkedImage loader = imagelib::link_image(tc, stream);
      printf("code %s (loader_code_end - startup) %u\n", name.c_str(), loader.layout.code_size());
      fflush(stdout);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "board-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
