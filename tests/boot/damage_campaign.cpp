// Damaged images on the emulated board: one flipped bit or one truncation of
// the payload stream at a seeded random place. Every boot must end in a
// transcript that the loader may give (a successful hand-off, or one of its
// refusals and halts), never in a hang, an emulator fault or a write outside
// the memory map; and it must end as the two references say:
// - the host build of the loader's header reader and decoder on the same
//   stream: the same ending, and the same bytes written at the load address
//   (the region holds them and, past them, what the boot monitor left there);
// - liblzma reading the stream as a .lzma file, where it can (lc + lp <= 4):
//   the same verdict and bytes, or a difference the loader makes on purpose,
//   which is counted by name.
//
//   damage-campaign [--images N] [--seed S] [--toolchain NAME] [--kernel-size BYTES]
//   damage-campaign --every-flip [--kernel-size BYTES]
//
// --every-flip boots nothing: it takes every single-bit flip of the payload
// through the host references only.
//
// Boots that hand off are told apart by whether the kernel arrived intact:
// LZMA-alone carries no check, so some damage decodes without an error.
//
// Exit status 0 when every boot ended well and as the references say, 1
// otherwise, 64 on bad usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image/board.h"
#include "tests/boot/transcripts.h"
#include "tests/decompress/loader_oracle.h"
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
  fprintf(stderr,
          "usage: damage-campaign [--images N] [--seed S] [--toolchain NAME] [--kernel-size BYTES]\n"
          "       damage-campaign --every-flip [--kernel-size BYTES]\n");
  exit(64);
}

// The host references, with their buffers: the loader's output (the whole
// room, as an unknown size may fill it) and liblzma's.
struct References {
  std::vector<uint8_t> out = std::vector<uint8_t>(board::kRoom);
  std::vector<uint8_t> liblzma_out = std::vector<uint8_t>(board::kRoom);
  std::vector<uint32_t> cells;

  oracle::LoaderVerdict loader(std::span<const uint8_t> payload) {
    return oracle::loader_verdict(payload, out.data(), cells);
  }
  // Tallies liblzma's comparison; false if it differs for no known reason.
  bool liblzma(std::span<const uint8_t> payload, const oracle::LoaderVerdict& v,
               std::map<std::string, unsigned>& tally) {
    const oracle::Comparison c = oracle::compare_with_liblzma(payload, v, out.data(), liblzma_out.data());
    if (!c.took) ++tally["liblzma cannot take it (lc + lp > 4)"];
    else if (!c.agreed) ++tally["LIBLZMA DIFFERS"];
    else if (c.reasons.empty()) ++tally["liblzma agrees"];
    else ++tally["liblzma differs by design: " + c.reasons];
    return !c.took || c.agreed;
  }
};

void print_tally(const char* what, const std::map<std::string, unsigned>& tally) {
  printf("%s:", what);
  for (const auto& [name, count] : tally) printf(" %s %u;", name.c_str(), count);
  printf("\n");
}

// The first index from which a and b agree to the end (both of one size).
size_t agree_from(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = a.size();
  while (n > 0 && a[n - 1] == b[n - 1]) --n;
  return n;
}

// Every single-bit flip of the payload through the host references.
int every_flip(const std::vector<uint8_t>& kernel, const std::vector<uint8_t>& payload) {
  References ref;
  std::map<std::string, unsigned> endings_tally, liblzma_tally;
  unsigned unexplained = 0;
  std::vector<uint8_t> damaged = payload;
  for (size_t bit = 0; bit < 8 * payload.size(); ++bit) {
    damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
    const oracle::LoaderVerdict v = ref.loader(damaged);
    std::string end = oracle::ending_name(v.ending);
    if (v.ending == oracle::Ending::kBooted)
      end = v.written == kernel.size() && std::equal(kernel.begin(), kernel.end(), ref.out.begin())
                ? "booted intact"
                : "booted altered";
    ++endings_tally[end];
    if (!ref.liblzma(damaged, v, liblzma_tally) && ++unexplained <= 20)
      fprintf(stderr, "bit %zu of byte %zu flipped: loader %s after %u bytes, liblzma differs\n", bit % 8,
              bit / 8, end.c_str(), v.written);
    damaged[bit / 8] = payload[bit / 8];
  }
  printf("every single-bit flip of the payload (%zu bytes, %zu flips)\n", payload.size(), 8 * payload.size());
  print_tally("loader", endings_tally);
  print_tally("liblzma", liblzma_tally);
  return unexplained == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned images = 200;
  unsigned seed = 1;
  size_t kernel_size = 32 * 1024;
  bool flips = false;
  std::vector<std::string> toolchains = board_test::toolchains();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--every-flip")) {
      flips = true;
      continue;
    }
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
  if (flips) return every_flip(kernel, payload);

  References ref;
  bool all_well = true;
  for (const std::string& toolchain : toolchains) {
    const board_test::BoardImage whole = board_test::build_image(toolchain, payload);
    const uint32_t payload_offset = whole.symbol("loader_payload_start") - board::kRunAddress;
    std::mt19937 rng(seed);
    std::map<std::string, unsigned> tally, liblzma_tally;
    unsigned host_agrees = 0, header_cut = 0;
    for (unsigned n = 0; n < images; ++n) {
      emu::BootConfig config;
      std::string what;
      std::vector<uint8_t> stream = payload;
      if (rng() % 3) {
        // A flipped bit, written over the image as the boot monitor placed it.
        const uint32_t at = rng() % payload.size();
        const uint8_t bit = uint8_t(1u << (rng() % 8));
        stream[at] ^= bit;
        config = whole.config();
        config.presets.push_back({board::kLoadAddress + payload_offset + at, {stream[at]}});
        what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
      } else {
        const uint32_t length = rng() % payload.size();
        stream.resize(length);
        config = board_test::build_image(toolchain, stream).config();
        what = "cut to " + std::to_string(length) + " bytes";
      }
      // Far more than a payload this small can take, even when damage
      // makes it declare the whole room.
      config.budget = 4'000'000'000ull;
      config.ram_size = 32u << 20;
      auto board = std::make_unique<emu::Emulator>(std::move(config));
      const emu::MemoryMap& map = board->memory_map();
      const uint32_t region = map.output_end - map.load_address;
      const std::vector<uint8_t> before = board->read(board::kLoadAddress, region);
      const emu::BootResult& r = board->run();
      std::string end = ending(r);
      std::string fault;
      if (end.empty())
        fault = std::string("ended in ") + emu::outcome_name(r.outcome) + (r.violation ? ": " : "") +
                (r.violation ? r.violation->message : "") + "; console:\n" + r.console_text();

      if (stream.size() < kPayloadHeaderSize) {
        // The header reader takes its last bytes from past the image: no
        // host reference, but such a stream has no data to boot.
        ++header_cut;
        if (end == "booted") fault = "a stream shorter than its header booted";
      } else if (fault.empty()) {
        const oracle::LoaderVerdict host = ref.loader(stream);
        const std::vector<uint8_t> after = board->read(board::kLoadAddress, region);
        const size_t changed_to = agree_from(after, before);
        if (end != oracle::ending_name(host.ending)) {
          fault = "ended in \"" + end + "\", the host build in \"" + oracle::ending_name(host.ending) + "\"";
        } else if (host.written > region ||
                   !std::equal(after.begin(), after.begin() + host.written, ref.out.begin()) ||
                   changed_to > host.written) {
          // Written bytes that differ from the host's, or bytes past them
          // that differ from what was there before the boot.
          size_t same = 0;
          while (same < host.written && same < region && after[same] == ref.out[same]) ++same;
          fault = "wrote " + std::to_string(changed_to) + " bytes (the first " + std::to_string(same) +
                  " as the host build), the host build " + std::to_string(host.written);
        } else {
          ++host_agrees;
          if (!ref.liblzma(stream, host, liblzma_tally))
            fault = "liblzma's verdict differs, for no reason the loader means (" + end + " after " +
                    std::to_string(host.written) + " bytes)";
        }
      }
      // LZMA carries no check of its own: damage that still decodes is
      // counted apart from the boots that got the kernel intact.
      if (end == "booted")
        end = board->read(board::kLoadAddress, kernel.size()) == kernel ? "booted intact" : "booted altered";
      if (!fault.empty()) {
        all_well = false;
        fprintf(stderr, "%s: image %u (%s): %s\n", toolchain.c_str(), n, what.c_str(), fault.c_str());
      }
      ++tally[end.empty() ? "BAD" : end];
    }
    printf("%s: %u damaged images (seed %u, payload %zu bytes):", toolchain.c_str(), images, seed, payload.size());
    for (const auto& [name, count] : tally) printf(" %s %u;", name.c_str(), count);
    printf("\n");
    printf("%s: host build agrees %u; header cut short %u\n", toolchain.c_str(), host_agrees, header_cut);
    print_tally((toolchain + ": liblzma").c_str(), liblzma_tally);
  }
  return all_well ? 0 : 1;
}
