// SHA-256 of a run of bytes as 64 lower-case hex digits: how the tools name
// a kernel, so that the image tool's test-decode and a boot on the emulator
// can be compared by eye or by script (and with sha256sum).
#ifndef TOOLS_IMAGELIB_SHA256_H
#define TOOLS_IMAGELIB_SHA256_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace imagelib {

std::string sha256_hex(const uint8_t* data, size_t size);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_SHA256_H
