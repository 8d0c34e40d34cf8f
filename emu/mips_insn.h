// The few MIPS32 instruction forms that the emulator traces or builds, by
// their encodings in the MIPS32 architecture manual.
#ifndef EMU_MIPS_INSN_H
#define EMU_MIPS_INSN_H

#include <stdint.h>

namespace emu {

enum class TracedInsn : uint8_t { kNone, kMtc0, kMfc0, kCache, kSync, kEhb };

// COP0 moves: opcode 010000, rs 00100 (MT) or 00000 (MF), bits 10..3 zero.
constexpr uint32_t kCop0MoveMask = 0xFFE007F8u;
constexpr uint32_t kMtc0Bits = 0x40800000u;
constexpr uint32_t kMfc0Bits = 0x40000000u;
// CACHE: opcode 101111.
constexpr uint32_t kCacheOpcodeMask = 0xFC000000u;
constexpr uint32_t kCacheBits = 0xBC000000u;
// SYNC with any stype (bits 10..6).
constexpr uint32_t kSyncMask = 0xFFFFF83Fu;
constexpr uint32_t kSyncBits = 0x0000000Fu;
// EHB is sll $0, $0, 3.
constexpr uint32_t kEhbWord = 0x000000C0u;

constexpr TracedInsn classify(uint32_t word) {
  if ((word & kCop0MoveMask) == kMtc0Bits) return TracedInsn::kMtc0;
  if ((word & kCop0MoveMask) == kMfc0Bits) return TracedInsn::kMfc0;
  if ((word & kCacheOpcodeMask) == kCacheBits) return TracedInsn::kCache;
  if ((word & kSyncMask) == kSyncBits) return TracedInsn::kSync;
  if (word == kEhbWord) return TracedInsn::kEhb;
  return TracedInsn::kNone;
}

constexpr unsigned field_rs(uint32_t word) { return (word >> 21) & 31; }
constexpr unsigned field_rt(uint32_t word) { return (word >> 16) & 31; }
constexpr unsigned field_rd(uint32_t word) { return (word >> 11) & 31; }
constexpr unsigned field_sel(uint32_t word) { return word & 7; }
constexpr int32_t field_imm(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

// Builders for the boot monitor's stub.
constexpr uint32_t mtc0(unsigned rt, unsigned rd, unsigned sel = 0) {
  return kMtc0Bits | rt << 16 | rd << 11 | sel;
}
constexpr uint32_t mfc0(unsigned rt, unsigned rd, unsigned sel = 0) {
  return kMfc0Bits | rt << 16 | rd << 11 | sel;
}
// ins rt, rs, pos, size
constexpr uint32_t ins(unsigned rt, unsigned rs, unsigned pos, unsigned size) {
  return 0x7C000004u | rs << 21 | rt << 16 | (pos + size - 1) << 11 | pos << 6;
}
constexpr uint32_t jalr(unsigned rs) { return 0x00000009u | rs << 21 | 31u << 11; }
constexpr uint32_t kNop = 0;
constexpr uint32_t kBranchToSelf = 0x1000FFFFu;  // b .

static_assert(mtc0(8, 12) == 0x40886000u && mfc0(9, 16) == 0x40098000u);
static_assert(ins(9, 10, 0, 3) == 0x7D491004u && jalr(25) == 0x0320F809u);
static_assert(classify(0xBD550000u) == TracedInsn::kCache && classify(0x0000000Fu) == TracedInsn::kSync);

// CP0 register numbers.
constexpr unsigned kCp0Count = 9;
constexpr unsigned kCp0Compare = 11;
constexpr unsigned kCp0Status = 12;
constexpr unsigned kCp0Cause = 13;
constexpr unsigned kCp0Config = 16;
constexpr unsigned kCp0WatchLo = 18;
constexpr unsigned kCp0WatchHi = 19;

}  // namespace emu

#endif  // EMU_MIPS_INSN_H
