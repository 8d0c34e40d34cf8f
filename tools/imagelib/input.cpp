/*
 * Loads a whole input into memory under a byte limit, from a path or from standard input. A path
 * passes a stat, an open and an fstat before it joins the read loop that standard input enters
 * directly. The loop asks for at most one byte past the limit, which tells an oversized stream
 * from one that just fits. Failures leave as ImageError, but an oversized input is a normal return
 * with no bytes, so callers must look at over_limit first.
 */
#include "tools/imagelib/input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/imagelib/error.h"

namespace imagelib {

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Input read_input(const std::string& path, const std::string& what, uint64_t limit, bool stdin_as_dash) {
  const std::string named = what + " " + path;
  auto unreadable = [&](int err) {
    return ImageError(ErrorKind::kInput, "cannot read the " + named + ": " + strerror(err));
  };
  Input in;
  int fd = STDIN_FILENO;
  if (stdin_as_dash && path == "-") {
    in.from_stdin = true;
  } else {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw unreadable(errno);
    if (S_ISDIR(st.st_mode))
      throw ImageError(ErrorKind::kInput, "the " + named + " is a directory: give a file");
    if (!S_ISREG(st.st_mode))
      throw ImageError(ErrorKind::kInput, "the " + named + " is " + file_kind(st.st_mode) +
                                              ", not a regular file: give a file" +
                                              (stdin_as_dash ? ", or - to read standard input" : ""));
    if (uint64_t(st.st_size) > limit) {
      in.over_limit = true;
      in.size = uint64_t(st.st_size);
      return in;
    }
    // O_NONBLOCK and the second look: the path may have changed since the stat.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw unreadable(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      throw ImageError(ErrorKind::kInput, "the " + named + " changed while it was read");
    }
    in.bytes.reserve(size_t(st.st_size));
  }
  uint8_t buf[1 << 16];
  for (;;) {
    // With a limit of 10 and 8 bytes held, want is 3; once 11 are held it is 0, which ends the
    // loop just as end of file does.
    const uint64_t want = std::min<uint64_t>(sizeof buf, limit + 1 - in.bytes.size());
    const ssize_t n = want == 0 ? 0 : read(fd, buf, size_t(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's error is saved first.
      const int err = errno;
      if (fd != STDIN_FILENO) close(fd);
      throw unreadable(err);
    }
    if (n == 0) break;
    in.bytes.insert(in.bytes.end(), buf, buf + n);
  }
  if (fd != STDIN_FILENO) close(fd);
  // Reached by long standard input, and by a file that grew after its size was checked.
  if (in.bytes.size() > limit) {
    in.over_limit = true;
    in.size = in.bytes.size();
    in.bytes.clear();
  }
  return in;
}

}  // namespace imagelib
