/*
 * A main routine that calls a routine nobody defines: its link must fail,
 * and the linker's message must reach the user.
 */
	.set noreorder
	.section .text.load_and_start_kernel, "ax", @progbits
	.globl load_and_start_kernel
	.type load_and_start_kernel, @function
	.ent load_and_start_kernel
load_and_start_kernel:
	jal no_such_routine
	 nop
	.end load_and_start_kernel
	.size load_and_start_kernel, . - load_and_start_kernel
