/*
 * The board, in one place: every address and size that the loader, its
 * linker script, the host tools and the emulator share.
 *
 * Written as macros so that start-up's assembly and the linker script (both
 * run through the C preprocessor) see the same values as the C++ code; C++
 * code uses the named constants at the end.
 */
#ifndef BOARD_H
#define BOARD_H

/* Where the boot monitor places the image and enters it; also where the
 * kernel is decoded and entered. */
#define BOARD_LOAD_ADDRESS 0x80060000
/* Where the loader image is linked to run: far enough up that the kernel
 * decoded at the load address cannot reach it. */
#define BOARD_RUN_ADDRESS 0x81800000
/* The loader globals start at a multiple of this. */
#define BOARD_GLOBALS_ALIGN 32
/* Eight 32-bit loader globals. */
#define BOARD_GLOBALS_SIZE 32
/* The loader's only stack. */
#define BOARD_STACK_SIZE 8192
/* The stack pointer starts this far below the stack top. */
#define BOARD_STACK_TOP_GAP 16
/* The SoC's first UART (physical 0x18020000) through uncached kseg1. */
#define BOARD_UART_BASE 0xb8020000
/* 16550 registers lie 4 bytes apart: transmit holding, line status. */
#define BOARD_UART_THR 0x00
#define BOARD_UART_LSR 0x14
/* Line status bit: transmit holding register empty. */
#define BOARD_UART_LSR_THRE 0x20
/* Cache line of the AR7xxx/AR9xxx cores; fixed, never read from Config. */
#define BOARD_CACHE_LINE 32

/* MIPS32 cache operations by address. */
#define CACHE_HIT_WRITEBACK_INV_D 0x15
#define CACHE_HIT_INVALIDATE_I 0x10

#if defined(__cplusplus)
#include <stdint.h>

namespace board {

constexpr uint32_t kLoadAddress = BOARD_LOAD_ADDRESS;
constexpr uint32_t kRunAddress = BOARD_RUN_ADDRESS;
// 24,772,608 bytes: the most the kernel may take, and the most the copy may.
constexpr uint32_t kRoom = kRunAddress - kLoadAddress;
constexpr uint32_t kGlobalsAlign = BOARD_GLOBALS_ALIGN;
constexpr uint32_t kGlobalsSize = BOARD_GLOBALS_SIZE;
constexpr uint32_t kStackSize = BOARD_STACK_SIZE;
constexpr uint32_t kStackTopGap = BOARD_STACK_TOP_GAP;
constexpr uint32_t kUartBase = BOARD_UART_BASE;
constexpr uint32_t kUartThr = BOARD_UART_THR;
constexpr uint32_t kUartLsr = BOARD_UART_LSR;
constexpr uint32_t kUartLsrThre = BOARD_UART_LSR_THRE;
constexpr uint32_t kCacheLine = BOARD_CACHE_LINE;
constexpr uint32_t kCacheHitWritebackInvD = CACHE_HIT_WRITEBACK_INV_D;
constexpr uint32_t kCacheHitInvalidateI = CACHE_HIT_INVALIDATE_I;

// Addresses derived from where the image ends, as the link derives them.
constexpr uint32_t globals_start(uint32_t image_end) {
  return (image_end + kGlobalsAlign - 1) & ~(kGlobalsAlign - 1);
}
constexpr uint32_t stack_top(uint32_t image_end) {
  return globals_start(image_end) + kGlobalsSize + kStackSize;
}
// Probability cells of the decoder: 1846 fixed ones and 768 per literal coder.
constexpr uint32_t lzma_cell_count(uint32_t lc, uint32_t lp) {
  return 1846u + (768u << (lc + lp));
}

static_assert(kRoom == 24772608u, "room between load and run address");
static_assert(lzma_cell_count(1, 2) == 7990u, "cells of the delivered payload");

}  // namespace board

#endif /* __cplusplus */
#endif /* BOARD_H */
