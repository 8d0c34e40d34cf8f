/*
 * Stands in for the main routine in the image and start-up tests, which look
 * only at the layout and at what start-up hands over: spins where start-up
 * hands over, and brings one loader string.
 * With FIXTURE_ONE_MORE_WORD the string takes one word more, so that one of
 * the two fixtures ends its strings at 4 mod 8.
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
#ifdef FIXTURE_ONE_MORE_WORD
	.asciz "image fixture, 4 bytes on"
#else
	.asciz "image fixture"
#endif
