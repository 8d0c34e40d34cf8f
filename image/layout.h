// Addresses that the link fixes for the image it builds. They move with every
// payload, so the code takes them from the linker script, never from constants.
#ifndef IMAGE_LAYOUT_H
#define IMAGE_LAYOUT_H

#include <stdint.h>

#include "image/globals.h"

extern "C" {
extern const uint8_t loader_payload_start[];  // first byte of the payload stream
extern const uint8_t loader_image_end[];      // just past the payload: the image end
extern LoaderGlobals loader_globals;          // first multiple of 32 at or above the end
extern uint32_t loader_stack_top[];           // top of the 8 KiB stack; the workspace
}

#endif  // IMAGE_LAYOUT_H
