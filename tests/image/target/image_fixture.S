/*
 * Stands in for the main routine in the image tests, which look only at the
 * layout: spins where start-up hands over, and brings one loader string.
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

	.section .rodata.loader_strings.fixture, "a", @progbits
	.balign 4
fixture_message:
	.asciz "image fixture"
