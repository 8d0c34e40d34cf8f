// Writing the image tool's outputs so that a reader never sees half a file:
// each goes to a temporary file beside its destination and is renamed into
// place only once everything is written.
#ifndef TOOLS_IMAGELIB_OUTPUTS_H
#define TOOLS_IMAGELIB_OUTPUTS_H

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "tools/imagelib/link.h"

namespace imagelib {

struct OutputFile {
  std::string path;
  std::span<const uint8_t> bytes;
};

// Writes every file to a temporary beside it, then renames them all into
// place. If writing fails no destination is touched and no temporary is left;
// only a rename failing halfway leaves the files renamed before it (each one
// whole). Throws ImageError (kOutput).
void write_files_atomically(const std::vector<OutputFile>& files);

// The three files that write_image_outputs writes for OUT.
std::vector<std::string> image_output_paths(const std::string& out);

// Refuses (ImageError, kOutput) a path that exists and is not a regular file:
// a directory, a symlink (not followed), a device, a FIFO. Renaming over such
// a path would fail halfway or replace the node itself.
void check_output_paths(const std::vector<std::string>& paths);

// The image file OUT, the flat loader image OUT.bin and the link map OUT.map,
// after check_output_paths on all three.
void write_image_outputs(const std::string& out, const LinkedImage& linked);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_OUTPUTS_H
