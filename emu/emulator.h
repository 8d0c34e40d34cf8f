// loader-emu's board: a MIPS32 74Kf (big-endian) with RAM at kseg0, the
// SoC's UART, and a boot monitor that loads an image file by its program
// headers and calls its entry with four boot arguments. One boot per
// Emulator, in one uc_emu_start call; afterwards the result and the RAM can
// be inspected.
#ifndef EMU_EMULATOR_H
#define EMU_EMULATOR_H

#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/memory_map.h"
#include "emu/placement.h"
#include "emu/trace.h"

namespace emu {

constexpr uint32_t kDefaultRamSize = 64u << 20;
// Sized for the largest kernel that the room allows (24,772,608 bytes): the
// corpus boot takes 67 instructions per decoded byte, incompressible data
// 186 (2 MB from /dev/urandom); 8e9 is 323 per byte of the room.
constexpr uint64_t kDefaultBudget = 8'000'000'000ull;
// Decoding runs at about 100 million instructions a second (the corpus
// boot: 1.04e9 in 9.5 s), so the budget takes about 80 s at worst; a
// tight loop runs four times as fast (20e9 in 46 s).
constexpr uint64_t kDefaultTimeLimitUs = 120'000'000ull;
// What a result keeps of the console and the UART traffic (a program that
// writes the UART for ever must not fill the host's memory); the console
// still reaches on_console in full.
constexpr size_t kConsoleKept = 1u << 20;   // bytes (and their words)
constexpr size_t kUartLogKept = 1u << 20;   // folded entries

// The line status register as the console sees it.
struct UartMode {
  // Bit 0x20 (transmit holding register empty) reads clear for the first
  // busy_first reads, and again for the busy_after_store reads after each
  // store to the transmit holding register.
  uint32_t busy_first = 0;
  uint32_t busy_after_store = 0;
  // If not empty: the values of the first reads, in order (the rules above
  // take over once it is used up).
  std::vector<uint32_t> lsr_script;
};

static constexpr uint32_t kLsrIdle = 0x60;  // holding register and transmitter empty
static constexpr uint32_t kLsrBusy = 0x00;

// Bytes written into RAM after the image is placed, before the boot.
struct Preset {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// Instructions are counted per range when asked (the block's first address decides).
struct CountRange {
  std::string name;
  uint32_t begin;
  uint32_t end;  // exclusive
};

struct BootConfig {
  std::vector<uint8_t> image_file;          // the ELF image file
  std::map<std::string, uint32_t> symbols;  // the link's symbols (see make_memory_map)
  // Place the image so that its entry point lies here, and enter it there.
  std::optional<uint32_t> entry;
  std::array<uint32_t, 4> args{};           // a0-a3 at the entry
  std::optional<uint32_t> status;           // Status written by the monitor (else the reset value)
  std::optional<uint32_t> config_k0;        // Config.K0 written by the monitor (else the reset value, 2)
  uint32_t ram_size = kDefaultRamSize;      // from 0x80000000, a multiple of 4 KiB, at most kMaxRamSize
  std::optional<uint32_t> stop_at;          // stop when execution reaches this address
  bool run_kernel = false;                  // go on into the kernel until it halts
  uint64_t budget = kDefaultBudget;         // instructions; 0: no limit
  uint64_t time_limit_us = kDefaultTimeLimitUs;  // wall time; 0: no limit
  UartMode uart;
  std::vector<Preset> presets;
  std::vector<CountRange> count_ranges;     // run addresses, not overlapping; the image as entered counts too
  std::function<void(uint8_t)> on_console;  // each console byte as it is stored
  bool keep_kernel = false;                 // keep the decoded kernel's bytes (BootResult::kernel)
};

enum class Outcome {
  kKernelEntered,  // execution reached the load address after running at the run address
  kStopped,        // execution reached stop_at
  kHalted,         // a loop that makes no progress (with run_kernel: also in the kernel)
  kBudgetSpent,
  kTimeLimit,
  kViolation,
  kStopNotReached,  // stop_at was set, but the kernel was entered (with run_kernel: and halted) first
};
const char* outcome_name(Outcome outcome);

struct Violation {
  enum class Kind {
    kWriteOutsideMap,  // a store outside the regions of the memory map
    kFetchOutside,     // execution outside the image's code (or the kernel)
    kUnmapped,         // an access to no memory or device
    kUartRegister,     // a UART register other than the two the console uses
    kUartAccess,       // a UART access that is not an aligned 32-bit one
    kUartReceive,      // a read of the receive side
    kCpuException,     // the processor raised an exception
    kEmulator,         // the emulator itself stopped with an error
  };
  Kind kind;
  uint32_t address = 0;  // the address accessed (or fetched)
  uint32_t size = 0;
  uint32_t block = 0;    // first address of the block that was executing
  std::string message;
};
const char* violation_kind_name(Violation::Kind kind);

struct Registers {
  std::array<uint32_t, 32> gpr{};
  uint32_t pc = 0, hi = 0, lo = 0;
  uint32_t a(int i) const { return gpr[4 + i]; }
  uint32_t sp() const { return gpr[29]; }
  uint32_t ra() const { return gpr[31]; }
  bool operator==(const Registers&) const = default;
};

// UART register traffic, equal neighbours folded into one entry.
struct UartAccess {
  bool store;      // a store to the transmit holding register, else a line status read
  uint32_t value;  // the word stored or read
  uint32_t count;
  bool operator==(const UartAccess&) const = default;
};

struct BootResult {
  Outcome outcome = Outcome::kViolation;
  std::optional<Violation> violation;
  Registers registers;                 // where the run ended
  std::optional<Registers> kernel_entry;  // at the kernel's first instruction, if it was reached
  std::vector<uint8_t> console;        // the bytes stored to the transmit holding register (the first kConsoleKept)
  std::vector<uint32_t> console_words; // the 32-bit words stored there (as many)
  uint64_t console_sent = 0;           // all of them, kept or not
  std::vector<UartAccess> uart_log;    // the first kUartLogKept entries
  bool uart_log_cut = false;           // there was more traffic than uart_log holds
  // What the decoding wrote, taken at the kernel's first instruction: the
  // bytes from the load address up to the highest one that the loader stored
  // into the output region. For a stream of unknown size that is the decoded
  // length, not the room.
  uint32_t kernel_size = 0;
  std::string kernel_sha256;           // 64 lower-case hex digits; empty if the kernel was not entered
  std::vector<uint8_t> kernel;         // the bytes themselves, with BootConfig::keep_kernel
  Trace trace;
  uint64_t instructions = 0;           // from block sizes: exact unless a block was cut short
  std::vector<uint64_t> range_instructions;  // per BootConfig::count_ranges
  double seconds = 0;                  // wall time of the run

  std::string console_text() const { return std::string(console.begin(), console.end()); }
};

class Emulator {
 public:
  // Loads the image and prepares the board. Throws EmuError if it cannot.
  explicit Emulator(BootConfig config);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Boots once; later calls return the same result.
  const BootResult& run();
  const BootResult& result() const;
  const MemoryMap& memory_map() const;
  uint32_t entry() const;  // where the image is entered
  uint32_t base() const;   // where its first byte was placed
  // The image as entered lies below the run address and reaches into the
  // copied region: start-up's forward copy overwrites words of its source
  // before it has read them.
  bool copy_overwrites_source() const;
  // The image as entered lies above the run address, inside the copied
  // region: the copy overwrites start-up's own instructions while they run.
  bool copy_overwrites_startup() const;
  const std::vector<CountRange>& count_ranges() const;  // sorted by address

  // RAM after (or before) the run, by kseg0 address. Throws EmuError outside RAM.
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  uint32_t read_word(uint32_t address) const;  // big-endian

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Boots and hands back the result (when the RAM is not needed afterwards).
BootResult boot(BootConfig config);

}  // namespace emu

#endif  // EMU_EMULATOR_H
