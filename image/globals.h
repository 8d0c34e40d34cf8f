// The loader globals: the only state that the loader's stages share.
// Start-up zeroes them; the header reader, the decoder and the main routine
// use them in that order.
#ifndef IMAGE_GLOBALS_H
#define IMAGE_GLOBALS_H

#include <stdint.h>

#include "image/board.h"

struct LoaderGlobals {
  int32_t payload_remaining;    // payload bytes not yet taken by payload_read_byte
  const uint8_t* payload_next;  // next payload byte
  uint32_t lc;                  // literal context bits, 0..8
  uint32_t lp;                  // literal position bits, 0..4
  uint32_t pb;                  // position bits, 0..4
  uint32_t* workspace;          // the decoder's first probability cell
  uint32_t output_size;         // bytes of kernel that the header declares
  uint32_t load_address;        // where the kernel is decoded and entered
};

#if defined(__mips__)
static_assert(sizeof(LoaderGlobals) == BOARD_GLOBALS_SIZE,
              "start-up zeroes exactly eight words");
#endif

#endif  // IMAGE_GLOBALS_H
