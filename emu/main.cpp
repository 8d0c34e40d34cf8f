// loader-emu: boots an image file on the emulated board.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "emu/emulator.h"
#include "emu/error.h"
#include "emu/link_map.h"
#include "emu/report.h"
#include "tools/imagelib/error.h"
#include "tools/imagelib/input.h"
#include "tools/imagelib/number_arg.h"

namespace {

// These numbers are also written out in the exit status table of kUsage, so a change here has to
// be made there too.
constexpr int kExitReached = 0;
constexpr int kExitHalted = 1;
constexpr int kExitLimit = 2;
constexpr int kExitViolation = 3;
constexpr int kExitStopNotReached = 4;
constexpr int kExitUsage = 64;
constexpr int kExitInput = 66;
constexpr int kExitInternal = 70;

// Larger files cannot be images or maps of this loader: an image carries at
// most the room (24,772,608 bytes) and its headers; a map is a few KB.
constexpr uint64_t kMaxImageFile = 64u << 20;
constexpr uint64_t kMaxMapFile = 16u << 20;
// Bounds of --time-limit: Unicorn counts in microseconds; a day is more than
// any boot needs.
constexpr double kMinSeconds = 0.001;
constexpr double kMaxSeconds = 86400;

// The defaults typed out here (64M, 8000000000, 120) repeat kDefaultRamSize, kDefaultBudget and
// kDefaultTimeLimitUs and do not follow them by themselves.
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
    "and transmit stores stops the boot as a violation. At the kernel's entry the\n"
    "summary names the kernel: the bytes from 0x80060000 up to the highest one that\n"
    "the loader stored there, their count and their SHA-256.\n"
    "\n"
    "Options:\n"
    "  --entry ADDR           place the image so that its entry lies at ADDR, enter there\n"
    "                         (a warning names a placement that start-up's copy would overwrite)\n"
    "  --args A0 A1 A2 A3     the boot arguments (default 0 0 0 0)\n"
    "  --status VALUE         Status as the boot monitor leaves it (default: reset value)\n"
    "  --config-k0 K          Config.K0 as the boot monitor leaves it, 0-7 (default: reset value, 2)\n"
    "  --ram-size BYTES       RAM size, a multiple of 4K; K and M suffixes (default 64M); sizes\n"
    "                         above 0x18020000 (393344K) would reach the UART and are refused\n"
    "  --map FILE             the link map (default IMAGE.map)\n"
    "  --stop-at ADDR|SYMBOL  stop when execution reaches ADDR or a symbol of the map\n"
    "  --run-kernel           once the kernel is entered, run it until it halts\n"
    "  --budget N|none        stop after N instructions (default 8000000000, enough for the\n"
    "                         largest kernel; none: no limit)\n"
    "  --time-limit S|none    stop after S seconds of wall time, 0.001 to 86400, written\n"
    "                         like 2 or 0.5 (default 120; none: no limit)\n"
    "  --uart-busy N          line status shows the transmitter busy for the first N reads\n"
    "  --uart-busy-after-store N   ... and for N reads after every store\n"
    "  --profile              count instructions per routine of the link map\n"
    "  --json FILE            write a machine-readable report to FILE\n"
    "  --dump-kernel FILE     write the kernel's bytes, as the summary names them, to FILE\n"
    "                         (nothing is written if the kernel is not entered)\n"
    "  -h, --help             show this help\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal, without sign or blanks (010 is ten).\n"
    "The report keeps the first 1 MiB of console bytes and 1 Mi UART log entries\n"
    "and says so when it cut them; stdout gets the whole console.\n"
    "\n"
    "Exit status:\n"
    "  0   the kernel was entered (with --run-kernel: and then halted), or --stop-at was reached\n"
    "  1   the loader halted: a loop that makes no progress, before the kernel\n"
    "  2   the instruction budget or the time limit ran out\n"
    "  3   a violation (see the summary)\n"
    "  4   --stop-at was never reached: the kernel was entered (or halted) first\n"
    "  64  wrong usage: an unknown option, a missing or malformed value, a RAM size\n"
    "      that is no multiple of 4K or reaches the UART\n"
    "  66  the image file or the link map cannot be read (missing, a directory, not a\n"
    "      regular file, too large) or booted (not an image, does not fit the RAM),\n"
    "      or FILE cannot be written\n"
    "  70  an internal error (such as running out of memory)\n";

// Exits instead of throwing because the options are parsed before main's try block, where nothing
// would catch an exception. std::exit does not unwind, so main's local objects are not destroyed.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "loader-emu: " << message << "\n(see loader-emu --help)\n";
  std::exit(kExitUsage);
}

// The default max is what makes the callers' casts to uint32_t lossless. --budget passes a larger
// one and keeps all 64 bits.
uint64_t parse_number(const std::string& text, const char* option, uint64_t max = 0xFFFFFFFFull,
                      imagelib::Suffixes suffixes = imagelib::Suffixes::kNone) {
  const std::optional<uint64_t> v = imagelib::parse_number_arg(text, max, suffixes);
  if (!v) usage_error(std::string(option) + ": not a number in range (decimal or 0x hex): \"" + text + "\"");
  return *v;
}

// "none", or a positive instruction count.
uint64_t parse_budget(const std::string& text) {
  if (text == "none") return 0;
  const uint64_t n = parse_number(text, "--budget", ~0ull);
  // BootConfig uses 0 for no limit, so a typed 0 passed on would mean the opposite of what it
  // says.
  if (n == 0) usage_error("--budget: 0 would stop before the first instruction; give none for no limit");
  return n;
}

// "none", or seconds as digits with an optional fraction: no exponent, no
// inf or nan, nothing that strtod would take besides.
uint64_t parse_time_limit_us(const std::string& text) {
  if (text == "none") return 0;
  const size_t dot = text.find('.');
  // Without a dot, substr(0, npos) is the whole text: "120" gives whole "120" and an empty
  // fraction. The npos test is needed because npos + 1 wraps to 0 and would make the fraction a
  // copy of the text.
  const std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A dot needs digits on both sides: "0.5" passes, while ".5" and "5." fail. "1.2.3" fails as
  // well, since its fraction is "2.3".
  const bool well_formed = digits(whole) && (dot == std::string::npos || digits(fraction));
  const double seconds = well_formed ? std::strtod(text.c_str(), nullptr) : 0;
  if (!well_formed || seconds < kMinSeconds || seconds > kMaxSeconds)
    usage_error("--time-limit: give seconds from 0.001 to 86400 (like 2 or 0.5), or none: \"" + text + "\"");
  // Adding 0.5 before the cast rounds to the nearest microsecond: 0.5 s becomes 500000. The lower
  // bound of 0.001 s keeps the result near 1000 or above, so it cannot become 0, which would mean
  // no limit.
  return uint64_t(seconds * 1e6 + 0.5);
}

uint32_t parse_ram_size(const std::string& text) {
  const uint64_t size = parse_number(text, "--ram-size", 0xFFFFFFFFull, imagelib::Suffixes::kSize);
  try {
    // The size is checked while the options are parsed, so that a refused one exits with 64 like
    // other bad values. The EmuError must be caught here, as main's handlers do not cover the
    // option loop.
    emu::check_ram_size(uint32_t(size));
  } catch (const emu::EmuError& e) {
    usage_error(std::string("--ram-size: ") + e.what());
  }
  return uint32_t(size);
}

// A refusal that ends the run with this exit status.
struct Failure {
  // The type does not derive from std::exception, so main's handlers for EmuError and
  // std::exception cannot take it and the status chosen at the throw is the one returned.
  int status;
  std::string message;
};

std::vector<uint8_t> read_file(const std::string& path, const char* what, uint64_t max) {
  imagelib::Input in;
  try {
    in = imagelib::read_input(path, what, max, false);
  } catch (const imagelib::ImageError& e) {
    throw Failure{kExitInput, e.what()};
  }
  // An oversized file is reported by this flag and not by an exception, so it has to be tested
  // before the bytes are used.
  if (in.over_limit)
    throw Failure{kExitInput, std::string("the ") + what + " " + path + " has " + std::to_string(in.size) +
                                  " bytes, more than the " + std::to_string(max) + " that a " + what +
                                  " of this loader can have"};
  // A member of a local object is not moved implicitly on return; without std::move the whole file
  // would be copied.
  return std::move(in.bytes);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one test covers them all.
  // The flush brings out errors of buffered bytes now; the destructor would drop them silently.
  if (!out.flush()) throw Failure{kExitInput, "cannot write " + path};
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
    // false sorts before true, so at equal addresses a name without the loader_ prefix comes
    // first, and the first is the one that the loop below keeps.
    return a.value != b.value ? a.value < b.value : la < lb;
  });
  std::vector<emu::CountRange> ranges;
  // Each distinct address opens a range that ends at the next distinct one, and the last range
  // ends at end. Symbols at 0x100, 0x100 and 0x140 with end 0x180 give 0x100-0x140 and
  // 0x140-0x180. The ranges therefore never overlap, as BootConfig::count_ranges requires.
  for (size_t i = 0; i < code.size(); ++i) {
    if (i && code[i].value == code[i - 1].value) continue;
    // Symbols at the same address are skipped when looking for the end; otherwise the range would
    // end where it begins and count nothing.
    size_t next = i + 1;
    while (next < code.size() && code[next].value == code[i].value) ++next;
    const uint32_t stop = next < code.size() ? code[next].value : end;
    ranges.push_back({code[i].name, code[i].value, stop});
  }
  return ranges;
}

}  // namespace

// Options are parsed completely before any file is read. What depends on the link map, the stop
// address and the profile ranges, is resolved after that, so --stop-at may stand before --map.
// Then comes one boot, followed by the summary, the optional files and the exit status taken from
// the outcome.
int main(int argc, char** argv) {
  emu::BootConfig config;
  std::string image_path, map_path, json_path, dump_path, stop_at;
  bool profile = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index, so the value is not looked at again as an option. It is taken
    // as it stands, even with a leading dash.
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
      // Each pass takes one more argument, so a list of fewer than four ends in a usage error,
      // either for a missing value or for the next option not being a number.
      for (int k = 0; k < 4; ++k) config.args[size_t(k)] = uint32_t(parse_number(value("--args"), "--args"));
    } else if (a == "--status") {
      config.status = uint32_t(parse_number(value("--status"), "--status"));
    } else if (a == "--config-k0") {
      config.config_k0 = uint32_t(parse_number(value("--config-k0"), "--config-k0", 7));
    } else if (a == "--ram-size") {
      config.ram_size = parse_ram_size(value("--ram-size"));
    } else if (a == "--map") {
      map_path = value("--map");
    } else if (a == "--stop-at") {
      stop_at = value("--stop-at");
      // Further down an empty stop_at means that the option was not given, so an empty value would
      // be ignored without a word if it got past here.
      if (stop_at.empty()) usage_error("--stop-at needs an address or a symbol");
    } else if (a == "--run-kernel") {
      config.run_kernel = true;
    } else if (a == "--budget") {
      config.budget = parse_budget(value("--budget"));
    } else if (a == "--time-limit") {
      config.time_limit_us = parse_time_limit_us(value("--time-limit"));
    } else if (a == "--uart-busy") {
      config.uart.busy_first = uint32_t(parse_number(value("--uart-busy"), "--uart-busy"));
    } else if (a == "--uart-busy-after-store") {
      config.uart.busy_after_store =
          uint32_t(parse_number(value("--uart-busy-after-store"), "--uart-busy-after-store"));
    } else if (a == "--profile") {
      profile = true;
    } else if (a == "--json") {
      json_path = value("--json");
    } else if (a == "--dump-kernel") {
      dump_path = value("--dump-kernel");
    } else if (!a.empty() && a[0] == '-') {
      // An image whose name begins with a dash has to be given with a path, such as ./-name.
      usage_error("unknown option " + a);
    } else if (image_path.empty()) {
      image_path = a;
    } else {
      usage_error("one image only (got " + image_path + " and " + a + ")");
    }
  }
  if (image_path.empty()) usage_error("no image file given");
  // The suffix is appended, not exchanged: loader.elf looks for loader.elf.map.
  if (map_path.empty()) map_path = image_path + ".map";

  // Every error ends here, with its exit status and a message that names the file.
  try {
    config.image_file = read_file(image_path, "image file", kMaxImageFile);
    const std::vector<uint8_t> map_bytes = read_file(map_path, "link map", kMaxMapFile);
    std::vector<emu::MapSymbol> symbols;
    try {
      symbols = emu::parse_link_map(std::string_view(reinterpret_cast<const char*>(map_bytes.data()), map_bytes.size()));
    } catch (const emu::EmuError& e) {
      // Rethrown with the map's path, because the EmuError handler at the end of main would name
      // the image file instead.
      throw Failure{kExitInput, "the link map " + map_path + ": " + e.what()};
    }
    config.symbols = emu::symbol_values(symbols);
    if (!stop_at.empty()) {
      // The symbol table is asked first, so a text that is both a symbol and a number means the
      // symbol. Only a text that is no symbol is read as an address.
      const auto it = config.symbols.find(stop_at);
      if (it != config.symbols.end()) {
        config.stop_at = it->second;
      } else {
        const std::optional<uint64_t> address = imagelib::parse_number_arg(stop_at, 0xFFFFFFFFull);
        if (!address) usage_error("--stop-at: \"" + stop_at + "\" is neither an address nor a symbol of " + map_path);
        config.stop_at = uint32_t(*address);
      }
    }
    config.on_console = [](uint8_t byte) {
      std::fputc(byte, stdout);
      // Flushing after every byte shows the console up to its last byte while the boot is still
      // running or stuck, and keeps it ahead of the summary on stderr.
      std::fflush(stdout);
    };
    // Has to be set before the boot: the result carries the kernel's bytes only when this was
    // asked for.
    config.keep_kernel = !dump_path.empty();
    if (profile) {
      const auto need = [&](const char* name) {
        const auto it = config.symbols.find(name);
        if (it == config.symbols.end()) throw emu::EmuError(std::string("the link map has no symbol ") + name);
        return it->second;
      };
      const auto strings = config.symbols.find("loader_strings_start");
      // make_memory_map chooses code_end by the same rule, strings if the map marks them and else
      // the payload, so the two have to change together.
      const uint32_t code_end = strings != config.symbols.end() ? strings->second : need("loader_payload_start");
      // Works on the full symbol list, since config.symbols no longer has the type letters that
      // tell code from data.
      config.count_ranges = routine_ranges(symbols, need("startup"), code_end);
    }

    // The optional lets the constructor run in a try block of its own while the object outlives
    // it. Emulator cannot be copied, so it is built in place.
    std::optional<emu::Emulator> made;
    try {
      // config is moved from here on; later code must ask the emulator or the result instead.
      made.emplace(std::move(config));
    } catch (const emu::EmuError& e) {
      throw Failure{kExitInput, image_path + ": " + e.what()};
    }
    emu::Emulator& emulator = *made;
    const auto warn_overlap = [&](const char* side, const char* overwritten) {
      std::cerr << "loader-emu: warning: the image entered at " << emu::hex(emulator.base()) << " lies " << side
                << " the run address " << emu::hex(emulator.memory_map().run_address)
                << " and overlaps its copy: start-up's forward copy will overwrite " << overwritten << "\n";
    };
    // Both cases only warn, before the run, and the boot still goes ahead.
    if (emulator.copy_overwrites_source()) warn_overlap("below", "its own source");
    if (emulator.copy_overwrites_startup()) warn_overlap("above", "start-up itself while it runs");
    const emu::BootResult& result = emulator.run();
    std::fflush(stdout);
    std::cerr << emu::summary(emulator);
    if (profile) {
      // The counts are paired by index with the emulator's own list, which is sorted by address,
      // and not with the list that was passed in.
      for (size_t i = 0; i < result.range_instructions.size(); ++i)
        std::fprintf(stderr, "  %14llu  %s\n", static_cast<unsigned long long>(result.range_instructions[i]),
                     emulator.count_ranges()[i].name.c_str());
    }
    // The report and the dump are written whatever the outcome was. If writing fails, the Failure
    // replaces the outcome's status with 66.
    if (!json_path.empty()) write_file(json_path, emu::json_report(emulator));
    if (!dump_path.empty()) {
      if (result.kernel_entry)
        write_file(dump_path, std::string(result.kernel.begin(), result.kernel.end()));
      else
        std::cerr << "loader-emu: the kernel was not entered: " << dump_path << " not written\n";
    }
    switch (result.outcome) {
      case emu::Outcome::kKernelEntered:
      case emu::Outcome::kStopped:
        return kExitReached;
      case emu::Outcome::kHalted:
        // A halt after the kernel was entered is the normal end of --run-kernel and gives 0; a
        // halt before it means that the loader gave up and gives 1.
        return result.kernel_entry ? kExitReached : kExitHalted;
      case emu::Outcome::kBudgetSpent:
      case emu::Outcome::kTimeLimit:
        return kExitLimit;
      case emu::Outcome::kViolation:
        return kExitViolation;
      case emu::Outcome::kStopNotReached:
        return kExitStopNotReached;
    }
  } catch (const Failure& f) {
    std::cerr << "loader-emu: " << f.message << "\n";
    return f.status;
  } catch (const emu::EmuError& e) {
    // EmuError and bad_alloc both derive from std::exception, so their handlers must stand before
    // the general one or they would end as internal errors. A symbol that --profile needs and the
    // map lacks arrives here.
    std::cerr << "loader-emu: " << image_path << ": " << e.what() << "\n";
    return kExitInput;
  } catch (const std::bad_alloc&) {
    std::cerr << "loader-emu: out of memory booting " << image_path << "\n";
    return kExitInternal;
  } catch (const std::exception& e) {
    std::cerr << "loader-emu: internal error booting " << image_path << ": " << e.what() << "\n";
    return kExitInternal;
  }
  // Reached only if the outcome matches no case above. With no default in the switch, a compiler
  // can point out a new Outcome that lacks one.
  return kExitViolation;
}
