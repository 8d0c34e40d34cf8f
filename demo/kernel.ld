/* The demo kernel: one flat run of bytes at the load address, entry first. */
ENTRY(kernel_entry)
SECTIONS
{
	. = 0x80060000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	} =0
	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note .note.*) *(.pdr) *(.gnu.attributes) }
}
