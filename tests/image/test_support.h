// Helpers shared by the image tests.
#ifndef TESTS_IMAGE_TEST_SUPPORT_H
#define TESTS_IMAGE_TEST_SUPPORT_H

#include <stdint.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "tests/decompress/liblzma_reference.h"
#include "tests/support/pattern.h"
#include "tools/imagelib/imagelib.h"
#include "tools/imagelib/process.h"

namespace image_test {

// The toolchains this build tree builds the loader with.
inline std::vector<std::string> toolchains() {
  std::vector<std::string> out;
  // TEST_TOOLCHAINS is a macro that holds the names separated by commas.
  std::stringstream in(TEST_TOOLCHAINS);
  // Empty pieces are dropped, so "a,,b" gives a and b.
  for (std::string t; std::getline(in, t, ',');)
    if (!t.empty()) out.push_back(t);
  return out;
}

inline std::vector<std::string> fixture_objects(const imagelib::Toolchain& tc) {
  return imagelib::board_program_objects(tc, "tests/image/target", "image_fixture");
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  // Binary mode keeps every byte as it is. A file that cannot be opened reads as an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Opening for output truncates, so a longer file of the same name leaves no old tail behind.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A directory of its own for one test, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the six X's in place, so the name needs a writable buffer and must end
    // with them.
    std::string templ = std::filesystem::temp_directory_path().string() + "/image-test-XXXXXX";
    // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(templ.data())) path_ = templ;
  }
  ~ScratchDir() {
    // The overload with an error code does not throw, since an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Two copies would both remove the same directory, the first while the other still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using test_data::pattern;

// liblzma's .lzma writer: size unknown (all ones), an end marker at the end.
inline std::vector<uint8_t> alone_stream(const std::vector<uint8_t>& data, uint32_t preset) {
  return liblzma_alone_encode(data, preset);
}

// The caller must make sure that o + 3 is inside b. Each high byte is widened before its shift,
// because a plain byte becomes a signed int and 0x80 << 24 would reach the sign bit.
inline uint32_t be32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
}

inline uint16_t be16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] << 8 | b[o + 1]); }

}  // namespace image_test

#endif  // TESTS_IMAGE_TEST_SUPPORT_H
