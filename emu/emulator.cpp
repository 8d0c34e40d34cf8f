#include "emu/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <set>

#include "emu/elf_image.h"
#include "emu/error.h"
#include "emu/mips_insn.h"
#include "image/board.h"
#include "tools/imagelib/sha256.h"

namespace emu {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kKernelEntered: return "kernel-entered";
    case Outcome::kStopped: return "stopped";
    case Outcome::kHalted: return "halted";
    case Outcome::kBudgetSpent: return "budget-spent";
    case Outcome::kTimeLimit: return "time-limit";
    case Outcome::kViolation: return "violation";
    case Outcome::kStopNotReached: return "stop-not-reached";
  }
  return "?";
}

const char* violation_kind_name(Violation::Kind kind) {
  switch (kind) {
    case Violation::Kind::kWriteOutsideMap: return "write-outside-map";
    case Violation::Kind::kFetchOutside: return "fetch-outside";
    case Violation::Kind::kUnmapped: return "unmapped";
    case Violation::Kind::kUartRegister: return "uart-register";
    case Violation::Kind::kUartAccess: return "uart-access";
    case Violation::Kind::kUartReceive: return "uart-receive";
    case Violation::Kind::kCpuException: return "cpu-exception";
    case Violation::Kind::kEmulator: return "emulator";
  }
  return "?";
}

namespace {

constexpr uint32_t kUartWindow = 0x1000;
// Halt checks look at every 1024th consecutive run of the same block, so a
// copy or polling loop pays one register snapshot per 1024 iterations.
constexpr uint64_t kHaltCheckEvery = 1024;

// Unicorn, like the board, reaches the same RAM through kseg0 and the
// uncached kseg1; its hooks see the address the program used.
constexpr uint32_t kKseg1Offset = 0x20000000u;
constexpr uint32_t as_kseg0(uint32_t a) { return a >= 0xA0000000u && a < 0xC0000000u ? a - kKseg1Offset : a; }

constexpr uint32_t page_down(uint32_t a) { return a & ~(kPage - 1); }
constexpr uint64_t page_up(uint64_t a) { return (a + kPage - 1) & ~uint64_t(kPage - 1); }

// Where execution may be: the monitor's stub until it enters the image, the
// image as entered until start-up reaches the run address, the running image
// until it jumps to the load address, then the kernel.
enum class Phase { kMonitor, kStartup, kRunning, kKernel };

struct Range {
  uint32_t begin = 0, end = 0;
  bool contains(uint32_t a) const { return a >= begin && a < end; }
};

}  // namespace

struct Emulator::Impl {
  struct Site {
    Impl* impl;
    uint32_t word;
    TracedInsn insn;
    bool in_entered_copy;  // in the image as entered, not at the run address
  };

  BootConfig config;
  MemoryMap map{};
  uint32_t offset = 0; // placed minus linked (the program headers' addresses)
  std::vector<uint8_t> flat;  // the loader image as linked
  uint32_t base = 0;   // the image's first byte as placed
  uint32_t entry = 0;  // where the monitor calls it
  uint32_t output_high = 0;  // one past the highest output-region byte stored before the kernel
  uc_engine* uc = nullptr;
  bool ran = false;
  BootResult result;

  Phase phase = Phase::kMonitor;
  Range stub, entered_code, running_code, kernel;
  std::deque<Site> sites;

  // Halt detection.
  uint32_t last_block = 0xFFFFFFFFu;
  uint64_t repeats = 0;
  bool have_snapshot = false;
  Registers snapshot;
  uint64_t snapshot_mmio = 0;
  uint64_t mmio_accesses = 0;

  // An mfc0 whose value shows in its destination once it has executed.
  struct PendingRead {
    uint32_t pc, reg, sel, rt, console;
  };
  std::optional<PendingRead> pending_read;

  // UART line status.
  size_t lsr_reads = 0;
  uint64_t busy_left = 0;

  bool stopping = false;

  ~Impl() {
    if (uc) uc_close(uc);
  }

  void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw EmuError(std::string(what) + ": " + uc_strerror(err));
  }

  uint32_t console_count() const { return uint32_t(result.console_sent); }

  uint32_t reg(unsigned n) {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + int(n), &v);
    return v;
  }

  Registers registers() {
    Registers r;
    int ids[35];
    void* ptrs[35];
    for (int i = 0; i < 32; ++i) {
      ids[i] = UC_MIPS_REG_0 + i;
      ptrs[i] = &r.gpr[size_t(i)];
    }
    ids[32] = UC_MIPS_REG_PC;
    ptrs[32] = &r.pc;
    ids[33] = UC_MIPS_REG_HI;
    ptrs[33] = &r.hi;
    ids[34] = UC_MIPS_REG_LO;
    ptrs[34] = &r.lo;
    uc_reg_read_batch(uc, ids, ptrs, 35);
    return r;
  }

  void stop(Outcome outcome) {
    if (stopping) return;
    stopping = true;
    result.outcome = outcome;
    uc_emu_stop(uc);
  }

  void violate(Violation::Kind kind, uint32_t address, uint32_t size, std::string message) {
    if (stopping) return;
    result.violation = Violation{kind, address, size, last_block, std::move(message)};
    stop(Outcome::kViolation);
  }

  // ---- set-up ------------------------------------------------------------

  // Where the image goes, the memory map, the ranges code may run in.
  void lay_out(const ElfImage& elf) {
    const Placement p = place_image(elf, config.entry, config.ram_size);
    offset = p.offset;
    base = p.base;
    entry = p.entry;
    // The loader image as linked, for its header and its code.
    flat = flatten(elf, p);
    map = make_memory_map(config.symbols, flat);

    const uint32_t code_size = map.code_end - map.run_address;
    entered_code = {base, base + code_size};
    running_code = {map.run_address, map.code_end};
    kernel = {map.load_address, map.output_end};
  }

  void place(const ElfImage& elf) {
    for (const LoadSegment& s : elf.segments)
      check(uc_mem_write(uc, s.vaddr + offset, s.bytes.data(), s.bytes.size()), "placing the image");

    // Trace sites: every traced instruction in the code, in both copies.
    const uint32_t code_size = map.code_end - map.run_address;
    for (uint32_t off = 0; off + 4 <= code_size && off + 4 <= flat.size(); off += 4) {
      const uint32_t word = uint32_t(flat[off]) << 24 | uint32_t(flat[off + 1]) << 16 |
                            uint32_t(flat[off + 2]) << 8 | flat[off + 3];
      const TracedInsn insn = classify(word);
      if (insn == TracedInsn::kNone) continue;
      add_site(map.run_address + off, word, insn, false);
      if (base != map.run_address) add_site(base + off, word, insn, true);
    }
  }

  void add_site(uint32_t address, uint32_t word, TracedInsn insn, bool entered_copy) {
    sites.push_back({this, word, insn, entered_copy});
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_site), &sites.back(), address,
                      address),
          "hooking a traced instruction");
    // The value that an mfc0 read shows in its destination before the next
    // instruction runs (or at the next block, if it sat in a delay slot).
    if (insn == TracedInsn::kMfc0) {
      sites.push_back({this, 0, TracedInsn::kNone, entered_copy});
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_site), &sites.back(),
                        address + 4, address + 4),
            "hooking a traced instruction");
    }
  }

  void write_stub() {
    std::vector<uint32_t> code;
    if (config.status) {
      code.push_back(mtc0(8, kCp0Status));  // t0
      code.push_back(kEhbWord);
    }
    if (config.config_k0) {
      code.push_back(mfc0(9, kCp0Config));  // t1
      code.push_back(ins(9, 10, 0, 3));     // K0 from t2
      code.push_back(mtc0(9, kCp0Config));
      code.push_back(kEhbWord);
    }
    code.push_back(jalr(25));  // t9: the entry
    code.push_back(kNop);
    const uint32_t back = kMonitorStub + uint32_t(code.size()) * 4;  // where a return would land
    code.push_back(kBranchToSelf);
    code.push_back(kNop);
    std::vector<uint8_t> bytes;
    for (uint32_t w : code)
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(w >> s));
    check(uc_mem_write(uc, kMonitorStub, bytes.data(), bytes.size()), "writing the boot monitor");
    stub = {kMonitorStub, back};

    const uint32_t t0 = config.status.value_or(0), t2 = config.config_k0.value_or(0) & 7;
    uc_reg_write(uc, UC_MIPS_REG_8, &t0);
    uc_reg_write(uc, UC_MIPS_REG_10, &t2);
    uc_reg_write(uc, UC_MIPS_REG_25, &entry);
    for (int i = 0; i < 4; ++i) uc_reg_write(uc, UC_MIPS_REG_4 + i, &config.args[size_t(i)]);
    // The monitor's own stack: its page, read-only to the image.
    const uint32_t sp = kMonitorStub + kPage - 16;
    uc_reg_write(uc, UC_MIPS_REG_29, &sp);
  }

  // RAM read-only but for the pages that the memory map lets the loader
  // write; pages that are writable only in part are checked byte-exactly.
  // Each stretch is mapped with its permissions from the start: changing
  // them inside a mapped region makes Unicorn copy the whole region
  // (260 ms for 64 MiB), once per boot.
  void map_ram() {
    const uint64_t ram_end = uint64_t(kRamBase) + config.ram_size;
    std::vector<Region> writable = map.writable();
    std::sort(writable.begin(), writable.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // merged, clipped to RAM
    for (const Region& r : writable) {
      const uint64_t begin = std::max<uint64_t>(r.begin, kRamBase), end = std::min<uint64_t>(r.end, ram_end);
      if (begin >= end) continue;
      if (!spans.empty() && spans.back().second >= begin)
        spans.back().second = std::max(spans.back().second, end);
      else
        spans.push_back({begin, end});
    }
    std::set<uint32_t> partial;
    uint64_t at = kRamBase;
    auto map_stretch = [&](uint64_t end, uint32_t perms) {
      if (end <= at) return;  // a page shared with the span before is mapped already
      check(uc_mem_map(uc, at, size_t(end - at), perms), "mapping RAM");
      at = end;
    };
    for (const auto& [begin, end] : spans) {
      const uint64_t first = page_down(uint32_t(begin)), last = std::min(page_up(end), ram_end);
      map_stretch(first, UC_PROT_READ | UC_PROT_EXEC);
      map_stretch(last, UC_PROT_ALL);
      if (begin != first) partial.insert(uint32_t(first));
      if (end != last) partial.insert(page_down(uint32_t(end)));
    }
    map_stretch(ram_end, UC_PROT_READ | UC_PROT_EXEC);

    // Unicorn 2.0.1 takes its slow path for every store anyway, so write
    // hooks limited to these pages cost nothing measurable elsewhere: 1 Mi
    // stores took 113 ms (median) without a hook, 115 ms with two such hooks
    // and 113 ms with a hook on every store (build/bench/emu/emu-store-bench).
    for (uint32_t page : partial) {
      for (uint32_t alias : {page, page + kKseg1Offset}) {
        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_partial_write), this, alias,
                          alias + kPage - 1),
              "hooking a partly writable page");
      }
    }
    // How far the decoding wrote. One hook call per output byte costs 3%:
    // 8 MB of binaries (xz --format=lzma -9) boot in 5.57 s with it, 5.40 s
    // without (loader-emu, median of 5).
    if (map.output_end > map.load_address) {
      for (uint32_t alias : {map.load_address, map.load_address + kKseg1Offset}) {
        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_output_write), this, alias,
                          alias + (map.output_end - map.load_address) - 1),
              "hooking the output region");
      }
    }
  }

  void open() {
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "starting Unicorn");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_74KF), "selecting the 74Kf");
    check(uc_mmio_map(uc, board::kUartBase, kUartWindow, &on_uart_read, this, &on_uart_write, this),
          "mapping the UART");
  }

  void hook_all() {
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
          "hooking blocks");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&on_write_prot), this, 1, 0),
          "hooking protected writes");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&on_unmapped), this, 1, 0),
          "hooking unmapped accesses");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
          "hooking exceptions");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&on_invalid), this, 1, 0),
          "hooking invalid instructions");
    if (config.stop_at)
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_stop_at), this, *config.stop_at,
                        *config.stop_at),
            "hooking the stop address");
  }

  // ---- running -----------------------------------------------------------

  void resolve_read() {
    if (!pending_read) return;
    const PendingRead p = *pending_read;
    pending_read.reset();
    result.trace.cp0_read(p.pc, p.reg, p.sel, reg(p.rt), p.console);
  }

  static void on_site(uc_engine*, uint64_t address, uint32_t, void* user) {
    Site& site = *static_cast<Site*>(user);
    Impl& self = *site.impl;
    // Each copy is traced only while it is the one that runs: once the
    // kernel is decoded over the image as entered, its bytes are not ours.
    const Phase own = site.in_entered_copy ? Phase::kStartup : Phase::kRunning;
    if (self.phase != own) return;
    self.resolve_read();
    const uint32_t pc = uint32_t(address);
    const uint32_t w = site.word;
    const uint32_t console = self.console_count();
    switch (site.insn) {
      case TracedInsn::kMtc0:
        self.result.trace.cp0_write(pc, field_rd(w), field_sel(w), self.reg(field_rt(w)), console);
        break;
      case TracedInsn::kMfc0:
        self.pending_read = PendingRead{pc, field_rd(w), field_sel(w), field_rt(w), console};
        break;
      case TracedInsn::kCache:
        self.result.trace.cache(pc, field_rt(w), self.reg(field_rs(w)) + uint32_t(field_imm(w)), console);
        break;
      case TracedInsn::kSync:
        self.result.trace.sync(pc, console);
        break;
      case TracedInsn::kEhb:
        self.result.trace.ehb(pc, console);
        break;
      case TracedInsn::kNone:
        break;
    }
  }

  static void on_block(uc_engine*, uint64_t address64, uint32_t size, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    const uint32_t address = uint32_t(address64);
    self.resolve_read();
    self.result.instructions += size / 4;

    switch (self.phase) {
      case Phase::kMonitor:
        if (self.stub.contains(address)) break;
        if (address == self.entry) {
          self.phase = self.base == self.map.run_address ? Phase::kRunning : Phase::kStartup;
          break;
        }
        return self.fetch_violation(address, "the boot monitor");
      case Phase::kStartup:
        if (self.entered_code.contains(address)) break;
        if (self.running_code.contains(address)) {
          self.phase = Phase::kRunning;
          break;
        }
        return self.fetch_violation(address, "the image as entered");
      case Phase::kRunning:
        if (address == self.map.load_address) {
          self.enter_kernel();
          if (self.stopping) return;
          break;
        }
        if (self.running_code.contains(address)) break;
        return self.fetch_violation(address, "the code at the run address");
      case Phase::kKernel:
        if (self.kernel.contains(address)) break;
        return self.fetch_violation(address, "the kernel");
    }

    // Ranges are link (run) addresses; the image as entered counts as the same code.
    if (!self.config.count_ranges.empty())
      self.count_range(self.phase == Phase::kStartup ? address - self.base + self.map.run_address : address,
                       size / 4);

    if (self.config.budget && self.result.instructions >= self.config.budget)
      return self.stop(Outcome::kBudgetSpent);

    // A block that runs again and again with the same registers and no
    // device access in between can never leave.
    if (address == self.last_block) {
      if (++self.repeats % kHaltCheckEvery == 0) {
        const Registers now = self.registers();
        if (self.have_snapshot && now == self.snapshot && self.mmio_accesses == self.snapshot_mmio)
          return self.stop(Outcome::kHalted);
        self.snapshot = now;
        self.snapshot_mmio = self.mmio_accesses;
        self.have_snapshot = true;
      }
    } else {
      self.last_block = address;
      self.repeats = 0;
      self.have_snapshot = false;
    }
  }

  void count_range(uint32_t address, uint32_t instructions) {
    const auto& ranges = config.count_ranges;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                               [](uint32_t a, const CountRange& r) { return a < r.begin; });
    if (it == ranges.begin()) return;
    --it;
    if (address < it->end) result.range_instructions[size_t(it - ranges.begin())] += instructions;
  }

  void fetch_violation(uint32_t address, const char* where) {
    if (address == stub.end)
      violate(Violation::Kind::kFetchOutside, address, 4, "returned to the boot monitor at " + hex(address));
    else
      violate(Violation::Kind::kFetchOutside, address, 4,
              std::string("execution outside ") + where + ": block at " + hex(address));
  }

  void enter_kernel() {
    phase = Phase::kKernel;
    Registers at = registers();
    at.pc = map.load_address;
    result.kernel_entry = at;
    result.kernel_size = output_high > map.load_address ? output_high - map.load_address : 0;
    std::vector<uint8_t> kernel_bytes(result.kernel_size);
    if (result.kernel_size)
      uc_mem_read(uc, map.load_address, kernel_bytes.data(), kernel_bytes.size());
    result.kernel_sha256 = imagelib::sha256_hex(kernel_bytes.data(), kernel_bytes.size());
    if (config.keep_kernel) result.kernel = std::move(kernel_bytes);
    if (!config.run_kernel) {
      result.registers = at;
      return stop(Outcome::kKernelEntered);
    }
    // The kernel owns the board: the loader's memory map no longer applies.
    uc_mem_protect(uc, kRamBase, config.ram_size, UC_PROT_ALL);
  }

  static void on_stop_at(uc_engine*, uint64_t address, uint32_t, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    if (self.stopping) return;
    self.resolve_read();
    self.result.registers = self.registers();
    self.result.registers.pc = uint32_t(address);
    self.stop(Outcome::kStopped);
  }

  static bool on_write_prot(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    self.write_violation(uint32_t(address), uint32_t(size));
    return false;
  }

  static void on_output_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    if (self.phase == Phase::kKernel) return;
    const uint64_t end = std::min<uint64_t>(uint64_t(as_kseg0(uint32_t(address))) + uint32_t(size),
                                            self.map.output_end);
    if (end > self.output_high) self.output_high = uint32_t(end);
  }

  static void on_partial_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    if (self.phase == Phase::kKernel) return;
    if (!self.map.find(as_kseg0(uint32_t(address)), uint32_t(size)))
      self.write_violation(uint32_t(address), uint32_t(size));
  }

  void write_violation(uint32_t address, uint32_t size) {
    violate(Violation::Kind::kWriteOutsideMap, address, size,
            "store of " + std::to_string(size) + " bytes at " + hex(address) +
                ", outside the regions of the memory map");
  }

  static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "fetch" : type == UC_MEM_WRITE_UNMAPPED ? "store" : "load";
    self.violate(Violation::Kind::kUnmapped, uint32_t(address), uint32_t(size),
                 std::string(what) + " at " + hex(uint32_t(address)) + ", where there is no memory or device");
    return false;
  }

  static void on_interrupt(uc_engine*, uint32_t intno, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    // Unicorn's (QEMU's) MIPS exception numbers.
    const char* name = intno == 12   ? " (address error on load or fetch)"
                       : intno == 13 ? " (address error on store)"
                       : intno == 17 ? " (syscall)"
                       : intno == 18 ? " (break)"
                       : intno == 19 ? " (coprocessor unusable)"
                       : intno == 20 ? " (reserved instruction)"
                       : intno == 22 ? " (trap)"
                       : intno == 26 ? " (TLB miss on load or fetch)"
                       : intno == 27 ? " (TLB miss on store)"
                                     : "";
    self.violate(Violation::Kind::kCpuException, 0, 0, "processor exception " + std::to_string(intno) + name);
  }

  static bool on_invalid(uc_engine*, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    self.violate(Violation::Kind::kCpuException, 0, 0, "invalid instruction");
    return false;
  }

  // ---- the UART ----------------------------------------------------------

  void log_uart(bool store, uint32_t value) {
    auto& log = result.uart_log;
    if (!log.empty() && log.back().store == store && log.back().value == value)
      ++log.back().count;
    else if (log.size() < kUartLogKept)
      log.push_back({store, value, 1});
    else
      result.uart_log_cut = true;
  }

  // The loader's rules for the UART hold until the kernel is entered.
  bool uart_misuse(uint32_t offset, unsigned size, bool store) {
    if (phase == Phase::kKernel) return false;
    const uint32_t address = board::kUartBase + offset;
    if (size != 4 || offset % 4) {
      violate(Violation::Kind::kUartAccess, address, size,
              std::to_string(size) + "-byte UART " + (store ? "store" : "load") + " at " + hex(address) +
                  ": only aligned 32-bit accesses");
    } else if (!store && offset == board::kUartThr) {
      violate(Violation::Kind::kUartReceive, address, size, "read of the UART receive buffer at " + hex(address));
    } else if (offset != (store ? board::kUartThr : board::kUartLsr)) {
      violate(Violation::Kind::kUartRegister, address, size,
              std::string("UART ") + (store ? "store to" : "load from") + " register " + hex(address) +
                  ": only stores to the transmit holding register and loads of the line status");
    } else {
      return false;
    }
    return true;
  }

  static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    ++self.mmio_accesses;
    if (self.uart_misuse(uint32_t(offset), size, false) || offset != board::kUartLsr) return 0;
    uint32_t value;
    const auto& script = self.config.uart.lsr_script;
    if (self.lsr_reads < script.size()) {
      value = script[self.lsr_reads];
    } else if (self.busy_left) {
      --self.busy_left;
      value = kLsrBusy;
    } else {
      value = kLsrIdle;
    }
    ++self.lsr_reads;
    self.log_uart(false, value);
    return value;
  }

  static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Impl& self = *static_cast<Impl*>(user);
    ++self.mmio_accesses;
    if (self.uart_misuse(uint32_t(offset), size, true) || offset != board::kUartThr) return;
    const uint32_t word = uint32_t(value);
    if (self.result.console.size() < kConsoleKept) {
      self.result.console.push_back(uint8_t(word));
      self.result.console_words.push_back(word);
    }
    ++self.result.console_sent;
    self.busy_left = self.config.uart.busy_after_store;
    self.log_uart(true, word);
    if (self.config.on_console) self.config.on_console(uint8_t(word));
  }

  void run() {
    busy_left = config.uart.busy_first;
    result.range_instructions.assign(config.count_ranges.size(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // One start per boot: stopping and restarting a MIPS run in Unicorn
    // 2.0.1 has been seen to corrupt execution. The end address is one that
    // no code reaches (the top of kseg2).
    const uc_err err = uc_emu_start(uc, kMonitorStub, 0xFFFFFFFCu, config.time_limit_us, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    resolve_read();

    if (!stopping) {
      size_t timed_out = 0;
      uc_query(uc, UC_QUERY_TIMEOUT, &timed_out);
      if (err != UC_ERR_OK) {
        violate(Violation::Kind::kEmulator, 0, 0, std::string("emulation stopped: ") + uc_strerror(err));
      } else if (timed_out) {
        result.outcome = Outcome::kTimeLimit;
      } else {
        violate(Violation::Kind::kEmulator, 0, 0, "emulation ended without an outcome");
      }
    }
    if (result.outcome != Outcome::kKernelEntered && result.outcome != Outcome::kStopped)
      result.registers = registers();
    if (config.stop_at && (result.outcome == Outcome::kKernelEntered ||
                           (result.outcome == Outcome::kHalted && result.kernel_entry)))
      result.outcome = Outcome::kStopNotReached;
  }
};

Emulator::Emulator(BootConfig config) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.config = std::move(config);
  std::sort(m.config.count_ranges.begin(), m.config.count_ranges.end(),
            [](const CountRange& a, const CountRange& b) { return a.begin < b.begin; });
  const ElfImage elf = read_elf_image(m.config.image_file);
  m.lay_out(elf);
  m.open();
  m.map_ram();
  m.place(elf);
  m.write_stub();
  for (const Preset& p : m.config.presets)
    m.check(uc_mem_write(m.uc, p.address, p.bytes.data(), p.bytes.size()), "writing a preset");
  m.hook_all();
}

Emulator::~Emulator() = default;

const BootResult& Emulator::run() {
  if (!impl_->ran) {
    impl_->ran = true;
    impl_->run();
  }
  return impl_->result;
}

const BootResult& Emulator::result() const { return impl_->result; }
const MemoryMap& Emulator::memory_map() const { return impl_->map; }
uint32_t Emulator::entry() const { return impl_->entry; }
uint32_t Emulator::base() const { return impl_->base; }
bool Emulator::copy_overwrites_source() const {
  const uint32_t run = impl_->map.run_address;
  const uint64_t copied = impl_->map.globals - run;
  return impl_->base < run && uint64_t(impl_->base) + copied > run;
}
bool Emulator::copy_overwrites_startup() const {
  return impl_->base > impl_->map.run_address && impl_->base < impl_->map.globals;
}
const std::vector<CountRange>& Emulator::count_ranges() const { return impl_->config.count_ranges; }

std::vector<uint8_t> Emulator::read(uint32_t address, uint32_t size) const {
  std::vector<uint8_t> bytes(size);
  if (size && uc_mem_read(impl_->uc, address, bytes.data(), size) != UC_ERR_OK)
    throw EmuError("cannot read " + std::to_string(size) + " bytes at " + hex(address) + ": not RAM");
  return bytes;
}

uint32_t Emulator::read_word(uint32_t address) const {
  const std::vector<uint8_t> b = read(address, 4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

BootResult boot(BootConfig config) {
  Emulator emulator(std::move(config));
  return emulator.run();
}

}  // namespace emu
