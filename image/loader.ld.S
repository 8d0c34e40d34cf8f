/*
 * Layout of the loader image, linked to run at the run address: start-up
 * first, the other routines, the strings, then the payload stream up to the
 * image end. Above the image (and not part of it): the globals, the stack
 * and the decoder workspace. Run through the C preprocessor for board.h.
 *
 * The payload arrives as a binary input file named payload.lzma.
 */
#include "image/board.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = BOARD_RUN_ADDRESS;

	.text : {
		loader_image_start = .;
		KEEP(*(.text.entry))
		*(.text .text.*)
		loader_code_end = .;
		/* Every string starts at a multiple of 4 and is zero-filled to the next. */
		loader_strings_start = .;
		KEEP(*(.rodata.loader_strings .rodata.loader_strings.*))
		. = ALIGN(4);
		loader_strings_end = .;
	} =0

	/* Right behind the strings: ld.lld gives a binary input file an
	 * alignment of 8, which would open a gap after strings ending at 4 mod 8. */
	.payload : SUBALIGN(1) {
		loader_payload_start = .;
		KEEP(*payload.lzma(.data))
		loader_image_end = .;
	}

	loader_globals = ALIGN(loader_image_end, BOARD_GLOBALS_ALIGN);
	loader_globals_end = loader_globals + BOARD_GLOBALS_SIZE;
	loader_stack_top = loader_globals_end + BOARD_STACK_SIZE;
	loader_workspace = loader_stack_top;

	/* The image carries code, strings and payload only: any other data would
	 * be lost (.bss is never cleared) or break the code-only rule. */
	.not_allowed : {
		loader_not_allowed_start = .;
		*(.rodata .rodata.* .data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON)
		*(.init_array* .fini_array* .ctors* .dtors* .eh_frame* .gcc_except_table*)
		loader_not_allowed_end = .;
	}

	/* ld.lld always makes the two reserved MIPS GOT words; nothing uses them
	 * (no PIC) and they are not part of the image. */
	.got : { *(.got) }

	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note .note.*) *(.pdr) *(.mdebug.*) *(.gnu.attributes) }
}

ASSERT(loader_not_allowed_end == loader_not_allowed_start,
       "the loader holds data outside code and strings (constant tables, .data, .bss or a jump table): make it code or a loader string")
ASSERT(loader_payload_start == loader_strings_end,
       "the payload stream must follow the strings directly")
ASSERT(loader_image_end > loader_payload_start,
       "no payload stream: link payload.lzma into the image")
ASSERT(loader_globals - BOARD_RUN_ADDRESS <= BOARD_RUN_ADDRESS - BOARD_LOAD_ADDRESS,
       "image too large: the copied region must fit the 24,772,608 bytes between the load and the run address; use a smaller payload")
