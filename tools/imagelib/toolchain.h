// How to link a loader image with one of the target builds: what the board
// build writes into <target build dir>/link.cfg (one key=value per line:
// toolchain, linker, flags, script, archive).
#ifndef TOOLS_IMAGELIB_TOOLCHAIN_H
#define TOOLS_IMAGELIB_TOOLCHAIN_H

#include <string>
#include <string_view>
#include <vector>

namespace imagelib {

struct Toolchain {
  std::string name;                // "clang" or "gnu"
  std::string linker;              // the linker program
  std::vector<std::string> flags;  // its flags, before -T
  std::string script;              // the preprocessed linker script
  std::string archive;             // libloader.a
  std::string dir;                 // the target build directory it came from
};

// The target build directory of this build tree for a toolchain name ("clang"
// or "gnu"), as CMake configured it. Throws ImageError (kLink) for a name
// that this build does not build.
std::string default_target_dir(std::string_view toolchain);

// Reads <dir>/link.cfg. Throws ImageError (kLink) if it is missing or lacks a key.
Toolchain read_toolchain(const std::string& dir);

// read_toolchain(default_target_dir(name)).
Toolchain default_toolchain(std::string_view name);

// The object files of a board program: its NAME.objects file, one path per
// line, blank lines skipped. Throws ImageError (kInput) if unreadable.
std::vector<std::string> read_object_list(const std::string& objects_file);

// The object files of the board program `name` defined in the source folder
// `folder` (relative to the source root, e.g. "tests/image/target"), as built
// by this toolchain: <dir>/<folder>/<name>.objects.
std::vector<std::string> board_program_objects(const Toolchain& tc, std::string_view folder,
                                               std::string_view name);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_TOOLCHAIN_H
