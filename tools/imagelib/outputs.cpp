/*
 * Writes a set of files in two passes: first each one goes in full to a temporary file, then all
 * are renamed over their destinations. write_image_outputs prepares the three contents in memory,
 * has the paths checked, and only then starts writing. Each failure removes the temporaries that
 * are left and ends as an ImageError of kind kOutput.
 */
#include "tools/imagelib/outputs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/image_file.h"
#include "tools/imagelib/error.h"
#include "tools/imagelib/input.h"
#include "tools/imagelib/link_map.h"

namespace imagelib {
namespace {

[[noreturn]] void fail(const std::string& path, const char* doing, int err) {
  throw ImageError(ErrorKind::kOutput, "cannot " + std::string(doing) + " " + path + ": " + strerror(err) +
                                           " (check that its directory exists and is writable)");
}

// Writes the bytes to a new temporary file beside path; returns its name.
std::string write_temporary(const std::string& path, std::span<const uint8_t> bytes) {
  // Same directory as the destination, so the later rename stays within one file system, as rename
  // requires.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) fail(path, "write", errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      const int err = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      fail(path, "write", err);
    }
    done += size_t(n);
  }
  // mkstemp makes it 0600; give it what a new file would get.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value goes back at once.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    fail(path, "write", err);
  }
  return temp;
}

}  // namespace

// write_image_outputs picks its contents by this order. OUT comes last, so it is renamed into
// place after the other two.
std::vector<std::string> image_output_paths(const std::string& out) { return {out + ".bin", out + ".map", out}; }

void check_output_paths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st;
    // A path that lstat cannot find passes, since a new file is fine.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw ImageError(ErrorKind::kOutput, "refusing to replace " + path + ": it is " + file_kind(st.st_mode) +
                                               ", not a regular file (give -o the path of a new or regular file)");
  }
}

void write_files_atomically(const std::vector<OutputFile>& files) {
  std::vector<std::string> temps;
  try {
    for (const auto& f : files) temps.push_back(write_temporary(f.path, f.bytes));
  } catch (...) {
    // write_temporary has already removed its own unfinished file, so temps names just the
    // complete ones.
    for (const auto& t : temps) unlink(t.c_str());
    throw;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(temps[i].c_str(), files[i].path.c_str()) != 0) {
      const int err = errno;
      // Temporaries before i have already become their destinations; only those from i on still
      // exist.
      for (size_t j = i; j < temps.size(); ++j) unlink(temps[j].c_str());
      fail(files[i].path, "rename into place", err);
    }
  }
}

void write_image_outputs(const std::string& out, const LinkedImage& linked) {
  const std::vector<uint8_t> file = make_image_file(linked.image);
  const std::string map = format_link_map(linked.symbols);
  const std::vector<std::string> paths = image_output_paths(out);
  check_output_paths(paths);
  // The entries only borrow their bytes from linked, map and file, which outlive this call.
  write_files_atomically({
      {paths[0], linked.image},
      {paths[1], std::span(reinterpret_cast<const uint8_t*>(map.data()), map.size())},
      {paths[2], file},
  });
}

}  // namespace imagelib
