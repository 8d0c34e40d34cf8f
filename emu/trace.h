// What the emulator saw of the processor's own state: coprocessor-0 moves,
// cache operations and barriers, in program order, each with the number of
// console bytes sent before it.
//
// Cache operations are kept as sweeps: a run of consecutive 32-byte lines
// that each got the same operations in the same order (a whole-kernel sweep
// of 484,602 lines is one event, not 969,204).
#ifndef EMU_TRACE_H
#define EMU_TRACE_H

#include <stdint.h>

#include <array>
#include <vector>

namespace emu {

struct TraceEvent {
  enum class Kind : uint8_t { kCp0Write, kCp0Read, kCache, kSync, kEhb };

  Kind kind;
  uint32_t pc;             // the instruction (for a sweep: its first operation)
  uint32_t console_bytes;  // console bytes sent before it (for a sweep: before its first operation)

  // kCp0Write: the value written; kCp0Read: the value read.
  uint8_t reg = 0;
  uint8_t sel = 0;
  uint32_t value = 0;

  // kCache: `lines` lines from `line` upwards, each given ops[0..op_count)
  // in that order, except the last line, which got only the first
  // `last_line_ops` of them (equal to op_count unless the sweep was cut).
  uint32_t line = 0;
  uint32_t lines = 0;
  std::array<uint8_t, 4> ops{};
  uint8_t op_count = 0;
  uint8_t last_line_ops = 0;
  uint32_t console_bytes_end = 0;  // console bytes sent before its last operation

  uint32_t last_line() const { return line + (lines - 1) * 32; }
};

// Consecutive lines, from `first` upwards.
struct LineRun {
  uint32_t first;
  uint32_t count;
  bool operator==(const LineRun&) const = default;
};

class Trace {
 public:
  static constexpr uint32_t kLine = 32;

  void cp0_write(uint32_t pc, unsigned reg, unsigned sel, uint32_t value, uint32_t console_bytes);
  void cp0_read(uint32_t pc, unsigned reg, unsigned sel, uint32_t value, uint32_t console_bytes);
  void cache(uint32_t pc, unsigned op, uint32_t address, uint32_t console_bytes);
  void sync(uint32_t pc, uint32_t console_bytes);
  void ehb(uint32_t pc, uint32_t console_bytes);

  const std::vector<TraceEvent>& events() const { return events_; }

  // Every line that got cache operation `op`, in the order the operations
  // came, as runs of consecutive lines.
  std::vector<LineRun> lines(unsigned op) const;
  // The events of one kind, in order.
  std::vector<TraceEvent> of_kind(TraceEvent::Kind kind) const;
  // The cache operation codes seen, in increasing order.
  std::vector<unsigned> operations() const;
  // Single cache operations, all sweeps added up.
  uint64_t cache_operations() const;

 private:
  void simple(TraceEvent::Kind kind, uint32_t pc, uint32_t console_bytes);

  std::vector<TraceEvent> events_;
  // The last sweep has one line so far and may still take more operations
  // into its per-line pattern.
  bool pattern_open_ = false;
};

}  // namespace emu

#endif  // EMU_TRACE_H
