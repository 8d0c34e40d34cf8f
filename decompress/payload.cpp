// The loader's payload routines: the cores of payload.h bound to the
// globals and the addresses that the link fixes.
#include "decompress/payload.h"

#include "image/layout.h"

// A routine of its own, called 13 times: smaller than 13 inlined copies.
__attribute__((noinline)) uint32_t payload_read_byte() { return payload_read_byte(loader_globals); }

HeaderStatus read_payload_header() {
  return read_payload_header(loader_globals, loader_payload_start, loader_image_end,
                             [] { return payload_read_byte(); });
}

// Calls no routine: the decoder is inlined whole.
KernelStatus decompress_kernel() {
  return decompress_payload(loader_globals, reinterpret_cast<uint8_t*>(board::kLoadAddress),
                            loader_stack_top);
}
