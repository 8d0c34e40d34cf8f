/* The one declaration of the C library that LzmaDec.c needs; the board
 * program defines memcpy itself. */
#ifndef BENCH_SDK_SHIM_STRING_H
#define BENCH_SDK_SHIM_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *dest, const void *src, size_t n);
#ifdef __cplusplus
}
#endif
#endif
