// A benchmark program for the board, not the loader: the main routine that
// start-up enters reads the header with the loader's reader, decodes the
// payload with the LZMA SDK's one-call LzmaDecode() (LzmaDec.c, Debian's
// lzma-dev) into the load address in the loader's place, and enters the
// result. Its probability cells lie in the workspace, as ours do; its twin
// ours_main.cpp differs only in the decoder it calls.
#include <stddef.h>
#include <stdint.h>

#include "LzmaDec.h"
#include "decompress/payload.h"
#include "image/board.h"
#include "image/layout.h"

namespace {

// LzmaDecode allocates once, for its cells: hand out the workspace. The
// allocator is set up at run time, on the stack: the image holds no data.
struct BumpAllocator {
  ISzAlloc base;  // first, so that LzmaDec's ISzAlloc* is ours
  uint8_t* next;
};

void* bump_alloc(void* self, size_t size) {
  auto* a = static_cast<BumpAllocator*>(self);
  void* p = a->next;
  a->next += (size + 3) & ~size_t{3};
  return p;
}
void bump_free(void*, void*) {}

[[noreturn]] void halt() {
  for (;;) asm volatile("");
}

}  // namespace

// LzmaDec.c copies a few bytes with memcpy; there is no C library here.
extern "C" void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  while (n--) *d++ = *s++;
  return dest;
}

extern "C" [[noreturn]] void load_and_start_kernel(uint32_t arg0, uint32_t arg1, uint32_t arg2,
                                                   uint32_t arg3) {
  if (read_payload_header() != HeaderStatus::kValid) halt();
  SizeT out_size = loader_globals.output_size;
  SizeT in_size = static_cast<SizeT>(loader_globals.payload_remaining);

  BumpAllocator alloc;
  alloc.base.Alloc = bump_alloc;
  alloc.base.Free = bump_free;
  alloc.next = reinterpret_cast<uint8_t*>(loader_stack_top);
  ELzmaStatus status;
  const SRes res = LzmaDecode(reinterpret_cast<Byte*>(board::kLoadAddress), &out_size,
                              loader_globals.payload_next, &in_size, loader_payload_start,
                              LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &alloc.base);
  if (res != SZ_OK) halt();

  using Kernel = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
  reinterpret_cast<Kernel>(board::kLoadAddress)(arg0, arg1, arg2, arg3);
  halt();
}
