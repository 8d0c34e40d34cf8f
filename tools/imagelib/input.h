// Reading an input file within a bound: the tools' one way to take a
// kernel, a payload stream, an image file or a link map from the user.
#ifndef TOOLS_IMAGELIB_INPUT_H
#define TOOLS_IMAGELIB_INPUT_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace imagelib {

// An input's bytes, or, if it holds more than the limit, only how many.
struct Input {
  std::vector<uint8_t> bytes;
  bool over_limit = false;
  uint64_t size = 0;  // over the limit: the file's size; on standard input, limit + 1 (all that was read)
  bool from_stdin = false;
};

// What a file that is not a regular file is, for messages: "a directory",
// "a FIFO", ...
const char* file_kind(mode_t mode);

// Reads the regular file at path, or standard input for "-" where
// stdin_as_dash, never more than limit + 1 bytes: a file's size is checked
// before it is read. A path that is not a regular file is refused before it
// is opened, so a FIFO without a writer or a device such as /dev/zero
// neither blocks nor fills memory. what names the input in messages ("the
// kernel"). Throws ImageError (kInput).
Input read_input(const std::string& path, const std::string& what, uint64_t limit, bool stdin_as_dash = true);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_INPUT_H
