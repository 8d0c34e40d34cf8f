/*
 * Records processor events in program order and folds regular cache loops into sweeps as they
 * arrive. Recording looks only at the last event, so a CP0 move, sync or ehb between two cache
 * operations ends the sweep. The queries walk the whole event list on each call and keep no
 * totals.
 */
#include "emu/trace.h"

#include <algorithm>

namespace emu {

void Trace::cp0_write(uint32_t pc, unsigned reg, unsigned sel, uint32_t value,
                      uint32_t console_bytes) {
  // simple() appends the event, so back() is the new one from here on.
  simple(TraceEvent::Kind::kCp0Write, pc, console_bytes);
  events_.back().reg = static_cast<uint8_t>(reg);
  events_.back().sel = static_cast<uint8_t>(sel);
  events_.back().value = value;
}

void Trace::cp0_read(uint32_t pc, unsigned reg, unsigned sel, uint32_t value,
                     uint32_t console_bytes) {
  simple(TraceEvent::Kind::kCp0Read, pc, console_bytes);
  events_.back().reg = static_cast<uint8_t>(reg);
  events_.back().sel = static_cast<uint8_t>(sel);
  events_.back().value = value;
}

void Trace::sync(uint32_t pc, uint32_t console_bytes) {
  simple(TraceEvent::Kind::kSync, pc, console_bytes);
}

void Trace::ehb(uint32_t pc, uint32_t console_bytes) {
  simple(TraceEvent::Kind::kEhb, pc, console_bytes);
}

void Trace::simple(TraceEvent::Kind kind, uint32_t pc, uint32_t console_bytes) {
  TraceEvent event{};
  event.kind = kind;
  event.pc = pc;
  event.console_bytes = console_bytes;
  events_.push_back(event);
  pattern_open_ = false;
}

// An operation joins the last sweep in one of three ways: it extends the pattern on the first
// line, repeats the next step on the current line, or starts the following line. Operations 0x15,
// 0x10 on one line and again on the next make one event with two lines and two ops.
void Trace::cache(uint32_t pc, unsigned op, uint32_t address, uint32_t console_bytes) {
  // Rounds down to the line start: 0x80060035 becomes 0x80060020.
  const uint32_t line = address & ~(kLine - 1);
  const uint8_t code = static_cast<uint8_t>(op);
  if (!events_.empty() && events_.back().kind == TraceEvent::Kind::kCache) {
    TraceEvent& sweep = events_.back();
    const uint32_t current = sweep.last_line();
    bool taken = false;
    if (pattern_open_ && line == current && sweep.op_count < sweep.ops.size()) {
      // Still on the first line: the pattern grows.
      sweep.ops[sweep.op_count++] = code;
      sweep.last_line_ops = sweep.op_count;
      taken = true;
    } else if (sweep.last_line_ops < sweep.op_count && line == current &&
               code == sweep.ops[sweep.last_line_ops]) {
      // Later lines must repeat the pattern in order.
      ++sweep.last_line_ops;
      taken = true;
    } else if (sweep.last_line_ops == sweep.op_count && line == current + kLine &&
               code == sweep.ops[0]) {
      // Reached only when the line before got the full pattern. From now on the pattern is fixed.
      ++sweep.lines;
      sweep.last_line_ops = 1;
      pattern_open_ = false;
      taken = true;
    }
    if (taken) {
      sweep.console_bytes_end = console_bytes;
      return;
    }
  }
  // Whatever did not fit starts a new sweep, including a fifth operation on a first line, as ops
  // holds four.
  TraceEvent event{};
  event.kind = TraceEvent::Kind::kCache;
  event.pc = pc;
  event.console_bytes = console_bytes;
  event.line = line;
  event.lines = 1;
  event.ops[0] = code;
  event.op_count = 1;
  event.last_line_ops = 1;
  event.console_bytes_end = console_bytes;
  events_.push_back(event);
  pattern_open_ = true;
}

std::vector<LineRun> Trace::lines(unsigned op) const {
  std::vector<LineRun> runs;
  for (const TraceEvent& e : events_) {
    if (e.kind != TraceEvent::Kind::kCache) continue;
    // An op may appear more than once in a line's pattern; each time counts.
    for (uint8_t i = 0; i < e.op_count; ++i) {
      if (e.ops[i] != op) continue;
      // A cut sweep's last line lacks the later ops: with 3 lines, two ops and last_line_ops 1,
      // the first op counts 3 lines and the second 2.
      const uint32_t count = i < e.last_line_ops ? e.lines : e.lines - 1;
      if (count == 0) continue;
      // Joins runs across events too, but only with the latest run, which keeps the order.
      if (!runs.empty() && runs.back().first + runs.back().count * kLine == e.line) {
        runs.back().count += count;
      } else {
        runs.push_back({e.line, count});
      }
    }
  }
  return runs;
}

std::vector<TraceEvent> Trace::of_kind(TraceEvent::Kind kind) const {
  std::vector<TraceEvent> out;
  for (const TraceEvent& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<unsigned> Trace::operations() const {
  std::vector<unsigned> ops;
  for (const TraceEvent& e : events_)
    if (e.kind == TraceEvent::Kind::kCache)
      for (uint8_t i = 0; i < e.op_count; ++i) ops.push_back(e.ops[i]);
  // unique() drops only neighbouring duplicates, so the sort must come first.
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

uint64_t Trace::cache_operations() const {
  uint64_t n = 0;
  for (const TraceEvent& e : events_)
    if (e.kind == TraceEvent::Kind::kCache)
      n += uint64_t(e.lines - 1) * e.op_count + e.last_line_ops;
  return n;
}

}  // namespace emu
