// The one error type of the image library: a message meant for the user (it
// says what went wrong and what to do) and a kind that the image tool turns
// into its exit status.
#ifndef TOOLS_IMAGELIB_ERROR_H
#define TOOLS_IMAGELIB_ERROR_H

#include <stdexcept>
#include <string>

namespace imagelib {

enum class ErrorKind {
  kInput,    // an input file is missing, unreadable or malformed
  kRefused,  // the payload or the layout would not boot
  kLink,     // the target build is missing or the link failed
  kOutput,   // an output file could not be written
};

class ImageError : public std::runtime_error {
 public:
  ImageError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace imagelib

#endif  // TOOLS_IMAGELIB_ERROR_H
