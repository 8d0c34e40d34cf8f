// What a boot looked like, for people (a summary) and for programs (JSON).
#ifndef EMU_REPORT_H
#define EMU_REPORT_H

#include <string>

#include "emu/emulator.h"

namespace emu {

// A few lines: outcome, where it stopped, a0-a3 and sp, the kernel's size
// and SHA-256 if it was entered, the counts, and what the report cut.
std::string summary(const Emulator& emulator);

// One JSON object: outcome, violation, instruction count, the kernel's size
// and SHA-256 (null unless entered), console (text and words, as kept; the
// count sent; whether it or the UART log was cut), registers at the end and at the kernel entry, the trace in order,
// the CP0 writes, the cache lines per operation, per-range counts.
std::string json_report(const Emulator& emulator);

}  // namespace emu

#endif  // EMU_REPORT_H
