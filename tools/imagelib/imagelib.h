// The image library: everything the host side needs to turn the target
// build and a payload stream into a bootable image.
//
//   Toolchain tc = default_toolchain("clang");            // toolchain.h
//   LinkedImage li = link_image(tc, payload, objects);    // link.h
//   std::vector<uint8_t> file = make_image_file(li.image);  // image/image_file.h
//   std::string map = format_link_map(li.symbols);        // link_map.h
//   write_image_outputs("out/loader.elf", li);            // outputs.h: OUT, OUT.bin, OUT.map
//
// Errors are ImageError (error.h), whose message is meant for the user.
#ifndef TOOLS_IMAGELIB_IMAGELIB_H
#define TOOLS_IMAGELIB_IMAGELIB_H

#include "image/image_file.h"
#include "tools/imagelib/elf32.h"
#include "tools/imagelib/error.h"
#include "tools/imagelib/link.h"
#include "tools/imagelib/link_map.h"
#include "tools/imagelib/outputs.h"
#include "tools/imagelib/toolchain.h"

#endif  // TOOLS_IMAGELIB_IMAGELIB_H
