// corpus-compress IN OUT: compresses IN into the payload stream that
// `loader-image --kernel` would carry, with the image tool's own compressor.
#include <stdint.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/loader-image/payload.h"

namespace {

int fail(const std::string& message) {
  fprintf(stderr, "corpus-compress: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: corpus-compress IN OUT\n");
    return 2;
  }
  const std::string in_path = argv[1], out_path = argv[2];

  std::ifstream in(in_path, std::ios::binary);
  if (!in) return fail("cannot read " + in_path + ": " + strerror(errno));
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), {});

  std::vector<uint8_t> out;
  try {
    out = loader_image::compress_kernel(raw);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  // Whole or not at all: write beside the target and rename.
  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
    os.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!os.flush()) {
      remove(tmp.c_str());
      return fail("cannot write " + tmp);
    }
  }
  if (rename(tmp.c_str(), out_path.c_str()) != 0) {
    remove(tmp.c_str());
    return fail("cannot rename " + tmp + " to " + out_path + ": " + strerror(errno));
  }
  return 0;
}
