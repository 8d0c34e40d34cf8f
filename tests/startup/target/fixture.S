/*
 * Stands in for the main routine in the start-up tests: a halt at the point
 * where start-up hands over. The tests stop the board at this address and
 * look at what start-up left; nothing here does any of the main routine's work.
 */
	.set noreorder
	.section .text.load_and_start_kernel, "ax", @progbits
	.globl load_and_start_kernel
	.type load_and_start_kernel, @function
	.ent load_and_start_kernel
load_and_start_kernel:
	b load_and_start_kernel
	 nop
	.end load_and_start_kernel
	.size load_and_start_kernel, . - load_and_start_kernel
