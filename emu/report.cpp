/*
 * Turns the result of a boot into text, without changing the emulator. The summary and the JSON
 * report read the same BootResult, and both get their cache figures from the trace's queries, so
 * they agree on them. The JSON is put together by hand: the helpers return complete values, and
 * the caller adds the keys, commas and line ends around them.
 */
#include "emu/report.h"

#include <cstdio>

#include "emu/error.h"
#include "image/board.h"

namespace emu {

namespace {

// Indexed by MIPS register number, the same order as Registers::gpr. The names become JSON keys,
// so changing one changes the report's format.
const char* kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                             "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                             "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The names are part of the JSON format. There is no default case, so a compiler that checks enum
// switches can point out a new kind that has no name here.
const char* kind_name(TraceEvent::Kind kind) {
  switch (kind) {
    case TraceEvent::Kind::kCp0Write: return "cp0-write";
    case TraceEvent::Kind::kCp0Read: return "cp0-read";
    case TraceEvent::Kind::kCache: return "cache";
    case TraceEvent::Kind::kSync: return "sync";
    case TraceEvent::Kind::kEhb: return "ehb";
  }
  return "?";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because a negative char would be sign-extended and print as ffffffe9 instead of
  // 00e9.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      // An escape takes six characters and the final NUL.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string registers_json(const Registers& r) {
  // Decimal, like the other numbers in the report, since JSON has no hexadecimal literals.
  std::string out = "{\"pc\": " + std::to_string(r.pc) + ", \"hi\": " + std::to_string(r.hi) +
                    ", \"lo\": " + std::to_string(r.lo);
  for (int i = 0; i < 32; ++i) out += std::string(", \"") + kRegNames[i] + "\": " + std::to_string(r.gpr[size_t(i)]);
  return out + "}";
}

std::string event_json(const TraceEvent& e) {
  std::string out = std::string("{\"kind\": \"") + kind_name(e.kind) + "\", \"pc\": " + std::to_string(e.pc) +
                    ", \"console_bytes\": " + std::to_string(e.console_bytes);
  // A reader must look at the kind first: register fields exist only for CP0 moves and sweep
  // fields only for cache events, while sync and ehb carry just the three common ones.
  if (e.kind == TraceEvent::Kind::kCp0Write || e.kind == TraceEvent::Kind::kCp0Read)
    out += ", \"reg\": " + std::to_string(e.reg) + ", \"sel\": " + std::to_string(e.sel) +
           ", \"value\": " + std::to_string(e.value);
  if (e.kind == TraceEvent::Kind::kCache) {
    out += ", \"ops\": [";
    // The codes are promoted to int and print as numbers: 0x15 then 0x10 gives [21, 16].
    for (uint8_t i = 0; i < e.op_count; ++i) out += (i ? ", " : "") + std::to_string(e.ops[i]);
    out += "], \"first_line\": " + std::to_string(e.line) + ", \"lines\": " + std::to_string(e.lines) +
           ", \"last_line_ops\": " + std::to_string(e.last_line_ops) +
           ", \"console_bytes_end\": " + std::to_string(e.console_bytes_end);
  }
  return out + "}";
}

}  // namespace

std::string summary(const Emulator& emulator) {
  const BootResult& r = emulator.result();
  const Registers& at = r.registers;
  std::string out = std::string("loader-emu: ") + outcome_name(r.outcome);
  if (r.violation)
    out += std::string(" (") + violation_kind_name(r.violation->kind) + "): " + r.violation->message +
           ", in the block at " + hex(r.violation->block);
  out += "\n  pc " + hex(at.pc) + "  a0 " + hex(at.a(0)) + "  a1 " + hex(at.a(1)) + "  a2 " + hex(at.a(2)) +
         "  a3 " + hex(at.a(3)) + "  sp " + hex(at.sp()) + "\n";
  // Printed only if the run ended in some other way after the kernel was entered; the registers
  // above then belong to the end of the run, not to the entry.
  if (r.kernel_entry && r.outcome != Outcome::kKernelEntered) {
    const Registers& k = *r.kernel_entry;
    out += "  kernel entered: a0 " + hex(k.a(0)) + "  a1 " + hex(k.a(1)) + "  a2 " + hex(k.a(2)) + "  a3 " +
           hex(k.a(3)) + "  sp " + hex(k.sp()) + "\n";
  }
  if (r.kernel_entry)
    out += "  kernel: " + std::to_string(r.kernel_size) + " bytes at " + hex(board::kLoadAddress) + ", sha256 " +
           r.kernel_sha256 + "\n";
  size_t cp0_writes = 0, syncs = 0, ehbs = 0;
  for (const TraceEvent& e : r.trace.events()) {
    // Each comparison adds 0 or 1.
    cp0_writes += e.kind == TraceEvent::Kind::kCp0Write;
    syncs += e.kind == TraceEvent::Kind::kSync;
    ehbs += e.kind == TraceEvent::Kind::kEhb;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  out += "  " + std::to_string(r.instructions) + " instructions in " + seconds + " s, " +
         std::to_string(r.console_sent) + " console bytes, " + std::to_string(cp0_writes) +
         " CP0 writes, " + std::to_string(r.trace.cache_operations()) + " cache operations, " +
         std::to_string(syncs) + " sync, " + std::to_string(ehbs) + " ehb\n";
  // Grouped by operation code in increasing order, so these lines do not show how different
  // operations were interleaved.
  for (unsigned op : r.trace.operations()) {
    // The second address is the start of the last line, not its last byte: 3 lines from 0x80060000
    // end at 0x80060040.
    for (const LineRun& run : r.trace.lines(op))
      out += "  cache op 0x" + hex(op).substr(8) + ": " + std::to_string(run.count) + " lines from " +
             hex(run.first) + " to " + hex(run.first + (run.count - 1) * 32) + "\n";
  }
  // console_sent counts every byte sent, while console holds only those kept, so a difference
  // means that the text was cut.
  if (r.console_sent > r.console.size())
    out += "  console cut: the report keeps the first " + std::to_string(r.console.size()) + " of " +
           std::to_string(r.console_sent) + " bytes\n";
  if (r.uart_log_cut)
    out += "  UART log cut: the report keeps the first " + std::to_string(r.uart_log.size()) + " entries\n";
  return out;
}

// The top-level keys are written whatever happened: a part that does not apply is null, not left
// out. Each entry ends with a comma except "ranges", which closes the object, so a new key belongs
// before it.
std::string json_report(const Emulator& emulator) {
  const BootResult& r = emulator.result();
  const MemoryMap& m = emulator.memory_map();
  std::string out = "{\n";
  out += std::string("  \"outcome\": \"") + outcome_name(r.outcome) + "\",\n";
  if (r.violation) {
    const Violation& v = *r.violation;
    out += std::string("  \"violation\": {\"kind\": \"") + violation_kind_name(v.kind) +
           "\", \"address\": " + std::to_string(v.address) + ", \"size\": " + std::to_string(v.size) +
           ", \"block\": " + std::to_string(v.block) + ", \"message\": " + quoted(v.message) + "},\n";
  } else {
    out += "  \"violation\": null,\n";
  }
  out += "  \"instructions\": " + std::to_string(r.instructions) + ",\n";
  out += "  \"seconds\": " + std::to_string(r.seconds) + ",\n";
  out += "  \"entry\": " + std::to_string(emulator.entry()) + ",\n";
  out += "  \"memory_map\": {";
  bool first = true;
  // Each region is [begin, end) with the end exclusive. The names serve as keys, so they must
  // differ from one another.
  for (const Region& region : m.writable()) {
    out += std::string(first ? "" : ", ") + quoted(region.name) + ": [" + std::to_string(region.begin) + ", " +
           std::to_string(region.end) + "]";
    first = false;
  }
  out += "},\n";
  out += "  \"kernel_size\": " + (r.kernel_entry ? std::to_string(r.kernel_size) : std::string("null")) + ",\n";
  out += "  \"kernel_sha256\": " + (r.kernel_entry ? quoted(r.kernel_sha256) : std::string("null")) + ",\n";
  out += "  \"console\": " + quoted(r.console_text()) + ",\n";
  out += "  \"console_bytes\": " + std::to_string(r.console_sent) + ",\n";
  out += "  \"console_cut\": " + std::string(r.console_sent > r.console.size() ? "true" : "false") + ",\n";
  out += "  \"uart_log_cut\": " + std::string(r.uart_log_cut ? "true" : "false") + ",\n";
  out += "  \"console_words\": [";
  for (size_t i = 0; i < r.console_words.size(); ++i) out += (i ? ", " : "") + std::to_string(r.console_words[i]);
  out += "],\n";
  out += "  \"registers\": " + registers_json(r.registers) + ",\n";
  out += "  \"kernel_entry\": " + (r.kernel_entry ? registers_json(*r.kernel_entry) : std::string("null")) + ",\n";
  out += "  \"cp0_writes\": [";
  first = true;
  // The same writes stand in "trace" with their pc and console position; this shorter list keeps
  // only what was written, in order.
  for (const TraceEvent& e : r.trace.of_kind(TraceEvent::Kind::kCp0Write)) {
    out += std::string(first ? "" : ", ") + "{\"reg\": " + std::to_string(e.reg) + ", \"sel\": " +
           std::to_string(e.sel) + ", \"value\": " + std::to_string(e.value) + "}";
    first = false;
  }
  out += "],\n";
  out += "  \"cache_lines\": {";
  first = true;
  for (unsigned op : r.trace.operations()) {
    // JSON keys must be strings, so the code is quoted, in decimal: operation 0x15 is found under
    // "21".
    out += std::string(first ? "" : ", ") + "\"" + std::to_string(op) + "\": [";
    // The inner list needs its own flag, because the outer one still has to separate the
    // operations.
    bool first_run = true;
    for (const LineRun& run : r.trace.lines(op)) {
      out += std::string(first_run ? "" : ", ") + "{\"first\": " + std::to_string(run.first) +
             ", \"count\": " + std::to_string(run.count) + "}";
      first_run = false;
    }
    out += "]";
    first = false;
  }
  out += "},\n";
  out += "  \"trace\": [";
  for (size_t i = 0; i < r.trace.events().size(); ++i)
    out += std::string(i ? ",\n    " : "\n    ") + event_json(r.trace.events()[i]);
  out += "],\n";
  out += "  \"ranges\": [";
  // Counts and ranges are matched by index, so count_ranges() must have at least as many entries
  // as range_instructions, in the same order.
  for (size_t i = 0; i < r.range_instructions.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"name\": " + quoted(emulator.count_ranges()[i].name) +
           ", \"begin\": " + std::to_string(emulator.count_ranges()[i].begin) +
           ", \"end\": " + std::to_string(emulator.count_ranges()[i].end) +
           ", \"instructions\": " + std::to_string(r.range_instructions[i]) + "}";
  out += "]\n}\n";
  return out;
}

}  // namespace emu
