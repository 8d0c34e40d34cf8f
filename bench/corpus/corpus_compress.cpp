// corpus-compress IN OUT: compresses IN into an LZMA-alone stream in the form
// that the image tool gives a kernel: lc 1, lp 2, pb 2, 8 MiB dictionary,
// preset 9 | extreme, the size known in the header and no end marker.
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLc = 1, kLp = 2, kPb = 2;
constexpr uint32_t kDictSize = 8u << 20;
constexpr size_t kHeaderSize = 13;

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

  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) return fail("liblzma has no preset 9e");
  opt.dict_size = kDictSize;
  opt.lc = kLc;
  opt.lp = kLp;
  opt.pb = kPb;
  opt.ext_flags = 0;  // no end marker: the header carries the size
  lzma_set_ext_size(opt, raw.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt},
                                 {LZMA_VLI_UNKNOWN, nullptr}};

  // LZMA-alone header: properties byte, dictionary size LE32, size LE64.
  std::vector<uint8_t> out(kHeaderSize + raw.size() + raw.size() / 2 + 4096);
  out[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  for (int i = 0; i < 4; i++) out[1 + i] = static_cast<uint8_t>(kDictSize >> (8 * i));
  for (int i = 0; i < 8; i++) out[5 + i] = static_cast<uint8_t>(uint64_t{raw.size()} >> (8 * i));

  size_t out_pos = kHeaderSize;
  const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, raw.data(), raw.size(),
                                              out.data(), &out_pos, out.size());
  if (ret != LZMA_OK) return fail("liblzma failed to compress (code " + std::to_string(ret) + ")");
  out.resize(out_pos);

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
