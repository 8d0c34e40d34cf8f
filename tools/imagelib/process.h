// Running a program without a shell. Internal to the image library.
#ifndef TOOLS_IMAGELIB_PROCESS_H
#define TOOLS_IMAGELIB_PROCESS_H

#include <string>
#include <vector>

namespace imagelib {

struct ProcessResult {
  int exit_code;    // the exit status, or 128 + the signal that ended it
  std::string out;  // what it wrote to stdout
  std::string err;  // ... and to stderr
};

// Runs argv[0] (searched in PATH if it has no '/') with argv, in directory
// cwd, and waits for it. Throws ImageError (kLink) if it cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_PROCESS_H
