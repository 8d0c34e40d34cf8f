// Damaged images on the emulated board: one flipped bit or one truncation of
// the payload stream at a seeded random place. Every boot must end in a
// transcript that the loader may give (a successful hand-off, or one of its
// refusals and halts), never in a hang, an emulator fault or a write outside
// the memory map.
//
//   damage-campaign [--images N] [--seed S] [--toolchain NAME] [--kernel-size BYTES]
//
// Boots that hand off are told apart by whether the kernel arrived intact:
// LZMA-alone carries no check, so some damage decodes without an error.
//
// Exit status 0 when every boot ended well, 1 otherwise, 64 on bad usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/board.h"
#include "tests/boot/transcripts.h"
#include "tests/support/board_fixture.h"
#include "tools/loader-image/payload.h"

namespace {

using namespace transcripts;

// The endings that a boot may have, by name.
const std::map<std::string, std::string>& endings() {
  static const std::map<std::string, std::string> e = {
      {"booted", kSuccess},
      {"data error", kDataError},
      {"bad properties", kBadProperties},
      {"empty kernel", kEmpty},
      {"empty kernel after decoding", kEmptyAfterDecoding},
      {"kernel too large", kTooLarge},
  };
  return e;
}

// What a boot ended in, or an empty string if it ended badly.
std::string ending(const emu::BootResult& r) {
  if (r.violation) return "";
  const std::string console = r.console_text();
  for (const auto& [name, transcript] : endings()) {
    if (console != transcript) continue;
    const bool booted = name == "booted";
    if (booted && r.outcome == emu::Outcome::kKernelEntered) return name;
    if (!booted && r.outcome == emu::Outcome::kHalted) return name;
  }
  return "";
}

[[noreturn]] void usage() {
  fprintf(stderr, "usage: damage-campaign [--images N] [--seed S] [--toolchain NAME] [--kernel-size BYTES]\n");
  exit(64);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned images = 200;
  unsigned seed = 1;
  size_t kernel_size = 32 * 1024;
  std::vector<std::string> toolchains = board_test::toolchains();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (!strcmp(arg, "--images")) images = strtoul(value, nullptr, 0);
    else if (!strcmp(arg, "--seed")) seed = strtoul(value, nullptr, 0);
    else if (!strcmp(arg, "--kernel-size")) kernel_size = strtoul(value, nullptr, 0);
    else if (!strcmp(arg, "--toolchain")) toolchains = {value};
    else usage();
  }

  const std::vector<uint8_t> kernel = kernel_bytes(kernel_size, 11);
  const std::vector<uint8_t> payload = loader_image::compress_kernel(kernel);
  bool all_well = true;
  for (const std::string& toolchain : toolchains) {
    const board_test::BoardImage whole = board_test::build_image(toolchain, payload);
    const uint32_t payload_offset = whole.symbol("loader_payload_start") - board::kRunAddress;
    std::mt19937 rng(seed);
    std::map<std::string, unsigned> tally;
    for (unsigned n = 0; n < images; ++n) {
      emu::BootConfig config;
      std::string what;
      if (rng() % 3) {
        // A flipped bit, written over the image as the boot monitor placed it.
        const uint32_t at = rng() % payload.size();
        const uint8_t bit = uint8_t(1u << (rng() % 8));
        config = whole.config();
        config.presets.push_back({board::kLoadAddress + payload_offset + at, {uint8_t(payload[at] ^ bit)}});
        what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
      } else {
        const uint32_t length = rng() % payload.size();
        const std::vector<uint8_t> cut(payload.begin(), payload.begin() + length);
        config = board_test::build_image(toolchain, cut).config();
        what = "cut to " + std::to_string(length) + " bytes";
      }
      // Far more than a payload this small can take, even when damage
      // makes it declare the whole room.
      config.budget = 4'000'000'000ull;
      config.ram_size = 32u << 20;
      const auto board = board_test::boot(std::move(config));
      const emu::BootResult& r = board->result();
      std::string end = ending(r);
      // LZMA carries no check of its own: damage that still decodes is
      // counted apart from the boots that got the kernel intact.
      if (end == "booted")
        end = board->read(board::kLoadAddress, kernel.size()) == kernel ? "booted intact" : "booted altered";
      if (end.empty()) {
        all_well = false;
        fprintf(stderr, "%s: image %u (%s): ended in %s%s%s; console:\n%s\n", toolchain.c_str(), n, what.c_str(),
                emu::outcome_name(r.outcome), r.violation ? ": " : "",
                r.violation ? r.violation->message.c_str() : "", r.console_text().c_str());
      }
      ++tally[end.empty() ? "BAD" : end];
    }
    printf("%s: %u damaged images (seed %u, payload %zu bytes):", toolchain.c_str(), images, seed, payload.size());
    for (const auto& [name, count] : tally) printf(" %s %u;", name.c_str(), count);
    printf("\n");
  }
  return all_well ? 0 : 1;
}
