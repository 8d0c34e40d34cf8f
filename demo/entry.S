/*
 * The demo kernel's entry, at the load address: keeps the loader's a0-a3,
 * hands the stack pointer it arrived with to demo_main as a fifth argument
 * and runs on a stack of its own inside its image.
 */
	.set noreorder
	.section .text.entry, "ax", @progbits
	.globl kernel_entry
kernel_entry:
	move $t0, $sp
	la $sp, demo_stack_top - 24
	sw $t0, 16($sp)		/* o32: the fifth argument lives at 16(sp) */
	la $t9, demo_main
	jr $t9
	 nop

	/* Zeros in the image itself, so that the stack lies inside the kernel. */
	.section .text.stack, "ax", @progbits
	.balign 8
	.space 1024
	.globl demo_stack_top
demo_stack_top:
