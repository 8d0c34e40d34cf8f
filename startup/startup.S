/*
 * startup: the image's first instruction and the boot monitor's entry point.
 *
 * Arrives:  called by the boot monitor in kernel mode, at whatever address it
 *           placed the image (normally the load address), with the four boot
 *           arguments in a0-a3 and both caches initialised.
 * Must not: touch a0-a3 (the kernel receives them unchanged), use a stack,
 *           use an absolute address other than a run address, or return.
 * Leaves:   CP0 set up (kernel mode, interrupts off, CU0 on, kseg0 write-back),
 *           the image at the run address and coherent in both caches, the
 *           eight loader globals zeroed, sp at the stack top - 16, and jumps
 *           to load_and_start_kernel at its run address.
 *
 * Convention: .set noreorder; an instruction in a delay slot is indented one
 * extra space. All branches are PC-relative, so this code runs anywhere.
 */
#include "image/board.h"

#define CP0_COMPARE $11
#define CP0_COUNT $9
#define CP0_CAUSE $13
#define CP0_STATUS $12
#define CP0_CONFIG $16
#define CP0_WATCHLO $18
#define CP0_WATCHHI $19

#define ST0_CU0 0x10000000  /* coprocessor 0 usable */
#define ST0_LOW5 0x1f       /* IE, EXL, ERL and the two KSU bits */
#define CONF_CM_CACHABLE_NONCOHERENT 3  /* K0: cacheable, write-back */

#define offset $t0   /* where we run minus where we are linked */
#define src $t1
#define dst $t2
#define limit $t3
#define tmp $t4
#define tmp2 $t5

	.set noreorder
	.set noat
	.section .text.entry, "ax", @progbits
	.globl startup
	.type startup, @function
	.ent startup
startup:
	/* Coprocessor 0: no watchpoint, no pending software interrupt or timer,
	 * kernel mode with interrupts off. IE drops in the same write as EXL and
	 * ERL, so no interrupt can be taken while the levels fall. */
	mtc0 $0, CP0_WATCHLO, 0
	mtc0 $0, CP0_WATCHHI, 0
	mtc0 $0, CP0_CAUSE, 0
	mfc0 tmp, CP0_STATUS, 0
	lui tmp2, %hi(ST0_CU0)
	or tmp, tmp, tmp2
	ori tmp, tmp, ST0_LOW5
	xori tmp, tmp, ST0_LOW5
	mtc0 tmp, CP0_STATUS, 0
	ehb

	/* kseg0 cacheable write-back; the other Config bits stay as they are. */
	mfc0 tmp, CP0_CONFIG, 0
	li tmp2, CONF_CM_CACHABLE_NONCOHERENT
	ins tmp, tmp2, 0, 3
	mtc0 tmp, CP0_CONFIG, 0
	nop

	/* Restart the timer; writing Compare also clears a pending timer interrupt. */
	mtc0 $0, CP0_COUNT, 0
	mtc0 $0, CP0_COMPARE, 0
	ehb

	/* Where are we? bal leaves the probe point's actual address in ra. */
	la tmp, probe
	bal probe
	 nop
probe:
	subu offset, $ra, tmp
	beqz offset, zero_globals
	 nop

	/* Copy the image and the gap to the run address, a word at a time, lowest
	 * first. The end is compared signed: both ends lie in kseg0. */
	la dst, loader_image_start
	addu src, dst, offset
	la limit, loader_globals
copy_word:
	lw tmp, 0(src)
	addiu src, src, 4
	sw tmp, 0(dst)
	addiu dst, dst, 4
	slt tmp, dst, limit
	bnez tmp, copy_word
	 nop

	/* Make the copy visible to instruction fetch: write back and invalidate
	 * each data-cache line, then invalidate the instruction-cache line. Both
	 * ends are already line-aligned; the masks keep the sweep on lines. */
	la dst, loader_image_start
	li tmp, ~(BOARD_CACHE_LINE - 1)
	and dst, dst, tmp
	la limit, loader_globals
	and limit, limit, tmp
sweep_line:
	beq dst, limit, sweep_done
	 nop
	cache CACHE_HIT_WRITEBACK_INV_D, 0(dst)
	cache CACHE_HIT_INVALIDATE_I, 0(dst)
	b sweep_line
	 addiu dst, dst, BOARD_CACHE_LINE
sweep_done:
	sync

zero_globals:
	/* Eight words; nothing else above the image is cleared. */
	la dst, loader_globals
	la limit, loader_globals_end
zero_word:
	beq dst, limit, enter_main
	 nop
	sw $0, 0(dst)
	b zero_word
	 addiu dst, dst, 4

enter_main:
	la $sp, loader_stack_top - BOARD_STACK_TOP_GAP
	la tmp, load_and_start_kernel
	jr tmp
	 nop
	.end startup
	.size startup, . - startup
