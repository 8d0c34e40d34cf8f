// loader-emu: boots an image file on the emulated board.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/emulator.h"
#include "emu/error.h"
#include "emu/link_map.h"
#include "emu/report.h"

namespace {

constexpr int kExitReached = 0;
constexpr int kExitHalted = 1;
constexpr int kExitLimit = 2;
constexpr int kExitViolation = 3;
constexpr int kExitUsage = 64;
constexpr int kExitInput = 66;

const char kUsage[] =
    "Usage: loader-emu [options] IMAGE\n"
    "\n"
    "Boots IMAGE, an ELF image file, on the emulated board (MIPS32 74Kf, big-endian,\n"
    "RAM at 0x80000000, UART at 0xb8020000). The boot monitor loads the file's\n"
    "loadable segments by their program headers and calls the entry point with\n"
    "four boot arguments. The serial console goes to stdout as it is sent; a\n"
    "summary goes to stderr. Any store outside the regions of the loader's memory\n"
    "map (taken from the link map and the payload header), any fetch outside the\n"
    "image's code or the kernel, and any UART access but 32-bit line status loads\n"
    "and transmit stores stops the boot as a violation.\n"
    "\n"
    "Options:\n"
    "  --entry ADDR           place the image so that its entry lies at ADDR, enter there\n"
    "  --args A0 A1 A2 A3     the boot arguments (default 0 0 0 0)\n"
    "  --status VALUE         Status as the boot monitor leaves it (default: reset value)\n"
    "  --config-k0 K          Config.K0 as the boot monitor leaves it, 0-7 (default: reset value, 2)\n"
    "  --ram-size BYTES       RAM size, a multiple of 4K; K and M suffixes (default 64M)\n"
    "  --map FILE             the link map (default IMAGE.map)\n"
    "  --stop-at ADDR|SYMBOL  stop when execution reaches ADDR or a symbol of the map\n"
    "  --run-kernel           once the kernel is entered, run it until it halts\n"
    "  --budget N             stop after N instructions (default 20000000000; 0: no limit)\n"
    "  --time-limit SECONDS   stop after this much wall time (default: no limit)\n"
    "  --uart-busy N          line status shows the transmitter busy for the first N reads\n"
    "  --uart-busy-after-store N   ... and for N reads after every store\n"
    "  --profile              count instructions per routine of the link map\n"
    "  --json FILE            write a machine-readable report to FILE\n"
    "  -h, --help             show this help\n"
    "\n"
    "Numbers may be decimal or 0x hexadecimal.\n"
    "\n"
    "Exit status:\n"
    "  0   the kernel was entered (with --run-kernel: and then halted), or --stop-at was reached\n"
    "  1   the loader halted: a loop that makes no progress, before the kernel\n"
    "  2   the instruction budget or the time limit ran out\n"
    "  3   a violation (see the summary)\n"
    "  64  wrong usage\n"
    "  66  the image file or the link map cannot be read or booted, or FILE written\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "loader-emu: " << message << "\n(see loader-emu --help)\n";
  std::exit(kExitUsage);
}

uint64_t parse_number(const std::string& text, const char* option, uint64_t max = 0xFFFFFFFFull) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  uint64_t scale = 1;
  if (end && (*end == 'K' || *end == 'k')) scale = 1024, ++end;
  else if (end && (*end == 'M' || *end == 'm')) scale = 1024 * 1024, ++end;
  if (text.empty() || text[0] == '-' || errno || !end || *end || v > max / scale)
    usage_error(std::string(option) + ": not a number in range: \"" + text + "\"");
  return v * scale;
}

std::vector<uint8_t> read_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "loader-emu: cannot read the " << what << " " << path << ": " << std::strerror(errno) << "\n";
    std::exit(kExitInput);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One range per code symbol of the running image, up to the next one.
std::vector<emu::CountRange> routine_ranges(const std::vector<emu::MapSymbol>& symbols, uint32_t begin,
                                            uint32_t end) {
  std::vector<emu::MapSymbol> code;
  for (const emu::MapSymbol& s : symbols)
    if ((s.type == 'T' || s.type == 't') && s.value >= begin && s.value < end) code.push_back(s);
  std::sort(code.begin(), code.end(), [](const emu::MapSymbol& a, const emu::MapSymbol& b) {
    // At one address the routine's own name rather than a layout mark.
    const bool la = a.name.rfind("loader_", 0) == 0, lb = b.name.rfind("loader_", 0) == 0;
    return a.value != b.value ? a.value < b.value : la < lb;
  });
  std::vector<emu::CountRange> ranges;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i && code[i].value == code[i - 1].value) continue;
    size_t next = i + 1;
    while (next < code.size() && code[next].value == code[i].value) ++next;
    const uint32_t stop = next < code.size() ? code[next].value : end;
    ranges.push_back({code[i].name, code[i].value, stop});
  }
  return ranges;
}

}  // namespace

int main(int argc, char** argv) {
  emu::BootConfig config;
  std::string image_path, map_path, json_path, stop_at;
  bool profile = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= args.size()) usage_error(std::string(option) + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--entry") {
      config.entry = uint32_t(parse_number(value("--entry"), "--entry"));
    } else if (a == "--args") {
      for (int k = 0; k < 4; ++k) config.args[size_t(k)] = uint32_t(parse_number(value("--args"), "--args"));
    } else if (a == "--status") {
      config.status = uint32_t(parse_number(value("--status"), "--status"));
    } else if (a == "--config-k0") {
      config.config_k0 = uint32_t(parse_number(value("--config-k0"), "--config-k0", 7));
    } else if (a == "--ram-size") {
      config.ram_size = uint32_t(parse_number(value("--ram-size"), "--ram-size"));
    } else if (a == "--map") {
      map_path = value("--map");
    } else if (a == "--stop-at") {
      stop_at = value("--stop-at");
    } else if (a == "--run-kernel") {
      config.run_kernel = true;
    } else if (a == "--budget") {
      config.budget = parse_number(value("--budget"), "--budget", ~0ull);
    } else if (a == "--time-limit") {
      const std::string& t = value("--time-limit");
      char* end = nullptr;
      const double seconds = std::strtod(t.c_str(), &end);
      if (t.empty() || *end || !(seconds > 0)) usage_error("--time-limit: not a positive number: \"" + t + "\"");
      config.time_limit_us = uint64_t(seconds * 1e6);
    } else if (a == "--uart-busy") {
      config.uart.busy_first = uint32_t(parse_number(value("--uart-busy"), "--uart-busy"));
    } else if (a == "--uart-busy-after-store") {
      config.uart.busy_after_store =
          uint32_t(parse_number(value("--uart-busy-after-store"), "--uart-busy-after-store"));
    } else if (a == "--profile") {
      profile = true;
    } else if (a == "--json") {
      json_path = value("--json");
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + a);
    } else if (image_path.empty()) {
      image_path = a;
    } else {
      usage_error("one image only (got " + image_path + " and " + a + ")");
    }
  }
  if (image_path.empty()) usage_error("no image file given");
  if (map_path.empty()) map_path = image_path + ".map";

  try {
    config.image_file = read_file(image_path, "image file");
    const std::vector<uint8_t> map_bytes = read_file(map_path, "link map");
    const std::vector<emu::MapSymbol> symbols =
        emu::parse_link_map(std::string_view(reinterpret_cast<const char*>(map_bytes.data()), map_bytes.size()));
    config.symbols = emu::symbol_values(symbols);
    if (!stop_at.empty()) {
      const auto it = config.symbols.find(stop_at);
      config.stop_at = it != config.symbols.end() ? it->second : uint32_t(parse_number(stop_at, "--stop-at"));
    }
    config.on_console = [](uint8_t byte) {
      std::fputc(byte, stdout);
      std::fflush(stdout);
    };
    if (profile) {
      const auto need = [&](const char* name) {
        const auto it = config.symbols.find(name);
        if (it == config.symbols.end()) throw emu::EmuError(std::string("the link map has no symbol ") + name);
        return it->second;
      };
      const auto strings = config.symbols.find("loader_strings_start");
      const uint32_t code_end = strings != config.symbols.end() ? strings->second : need("loader_payload_start");
      config.count_ranges = routine_ranges(symbols, need("startup"), code_end);
    }

    emu::Emulator emulator(std::move(config));
    const emu::BootResult& result = emulator.run();
    std::fflush(stdout);
    std::cerr << emu::summary(emulator);
    if (profile) {
      for (size_t i = 0; i < result.range_instructions.size(); ++i)
        std::fprintf(stderr, "  %14llu  %s\n", static_cast<unsigned long long>(result.range_instructions[i]),
                     emulator.count_ranges()[i].name.c_str());
    }
    if (!json_path.empty()) {
      std::ofstream out(json_path, std::ios::binary | std::ios::trunc);
      out << emu::json_report(emulator);
      if (!out.flush()) {
        std::cerr << "loader-emu: cannot write " << json_path << "\n";
        return kExitInput;
      }
    }
    switch (result.outcome) {
      case emu::Outcome::kKernelEntered:
      case emu::Outcome::kStopped:
        return kExitReached;
      case emu::Outcome::kHalted:
        return result.kernel_entry ? kExitReached : kExitHalted;
      case emu::Outcome::kBudgetSpent:
      case emu::Outcome::kTimeLimit:
        return kExitLimit;
      case emu::Outcome::kViolation:
        return kExitViolation;
    }
  } catch (const emu::EmuError& e) {
    std::cerr << "loader-emu: " << e.what() << "\n";
    return kExitInput;
  }
  return kExitViolation;
}
