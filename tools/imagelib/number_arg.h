// Numbers on the tools' command lines, read the one way that --help gives:
// decimal, or hexadecimal after 0x, with an optional K or M suffix where a
// size is meant. No sign, no blanks, no octal: "010" is ten.
#ifndef TOOLS_IMAGELIB_NUMBER_ARG_H
#define TOOLS_IMAGELIB_NUMBER_ARG_H

#include <stdint.h>

#include <optional>
#include <string_view>

namespace imagelib {

enum class Suffixes { kNone, kSize };  // kSize: K (x 1024) and M (x 1024 x 1024), either case

// The value, or nothing when the text is not such a number or exceeds max.
std::optional<uint64_t> parse_number_arg(std::string_view text, uint64_t max,
                                         Suffixes suffixes = Suffixes::kNone);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_NUMBER_ARG_H
