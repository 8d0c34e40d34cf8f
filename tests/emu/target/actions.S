/*
 * Stands in for the main routine in the emulator's own tests, so that each
 * boot does one thing the board must notice. Start-up hands over the boot
 * arguments untouched:
 *   a0  the action (below)    a1  an address    a2  a value    a3  a count
 *
 *   0 halt                    6 jump to a1
 *   1 store word a2 at a1     7 count up forever (a loop that makes progress)
 *   2 store byte a2 at a1     8 send character a2 the console's way: wait for
 *   3 store half a2 at a1       the holding register, store it, wait again
 *   4 load word from a1       9 copy a3 words from a2 to a1, then jump to a1
 *   5 load byte from a1
 * Every action that returns ends in the halt.
 */
#include "image/board.h"

	.set noreorder
	.section .text.load_and_start_kernel, "ax", @progbits
	.globl load_and_start_kernel
	.type load_and_start_kernel, @function
	.ent load_and_start_kernel
load_and_start_kernel:
	li $t0, 1
	beq $a0, $t0, store_word
	 li $t0, 2
	beq $a0, $t0, store_byte
	 li $t0, 3
	beq $a0, $t0, store_half
	 li $t0, 4
	beq $a0, $t0, load_word
	 li $t0, 5
	beq $a0, $t0, load_byte
	 li $t0, 6
	beq $a0, $t0, jump
	 li $t0, 7
	beq $a0, $t0, count_up
	 li $t0, 8
	beq $a0, $t0, put_char
	 li $t0, 9
	beq $a0, $t0, copy_and_jump
	 nop
halt:
	b halt
	 nop

store_word:
	b halt
	 sw $a2, 0($a1)
store_byte:
	b halt
	 sb $a2, 0($a1)
store_half:
	b halt
	 sh $a2, 0($a1)
load_word:
	lw $t1, 0($a1)
	b halt
	 nop
load_byte:
	lb $t1, 0($a1)
	b halt
	 nop
jump:
	jr $a1
	 nop
count_up:
	b count_up
	 addiu $t1, $t1, 1

put_char:
	li $t0, BOARD_UART_BASE
1:	lw $t1, BOARD_UART_LSR($t0)
	andi $t1, $t1, BOARD_UART_LSR_THRE
	beqz $t1, 1b
	 nop
	sw $a2, BOARD_UART_THR($t0)
2:	lw $t1, BOARD_UART_LSR($t0)
	andi $t1, $t1, BOARD_UART_LSR_THRE
	beqz $t1, 2b
	 nop
	b halt
	 nop

copy_and_jump:
	move $t0, $a1
1:	beqz $a3, 2f
	 nop
	lw $t1, 0($a2)
	sw $t1, 0($t0)
	addiu $a2, $a2, 4
	addiu $t0, $t0, 4
	b 1b
	 addiu $a3, $a3, -1
2:	jr $a1
	 nop
	.end load_and_start_kernel
	.size load_and_start_kernel, . - load_and_start_kernel
