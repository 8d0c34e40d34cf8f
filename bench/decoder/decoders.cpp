/*
 * Turns an LZMA-alone file into a Stream and decodes it through three libraries behind one
 * function signature. load_stream must succeed first: the decoders subtract the header size from
 * the byte count unchecked and size their output from out_size. Ours and LzmaDec skip the header
 * and take its fields separately, while liblzma parses it itself.
 */
#include "bench/decoder/decoders.h"

#include <lzma.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "LzmaDec.h"
#include "decompress/lzma_decoder.h"
#include "image/board.h"

namespace bench {
namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kPropsSize = 5;  // properties byte and dictionary size

// Each decoder sets up its model on every call, as on the board: ours takes
// its cells from the caller, the other two allocate theirs.
bool decode_ours(const Stream& s, uint8_t* out) {
  std::unique_ptr<uint32_t[]> cells(new uint32_t[board::lzma_cell_count(s.lc, s.lp)]);
  const LzmaResult r =
      lzma_decode(out, s.out_size, s.bytes.data() + kHeaderSize,
                  static_cast<uint32_t>(s.bytes.size() - kHeaderSize), s.lc, s.lp, s.pb, cells.get());
  // Only a full output counts, so a stream that ends early fails.
  return r.status == LzmaStatus::kOutputFull && r.out_pos == s.out_size;
}

bool decode_liblzma(const Stream& s, uint8_t* out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the memory limit, so a large dictionary is not refused.
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return false;
  strm.next_in = s.bytes.data();
  strm.avail_in = s.bytes.size();
  strm.next_out = out;
  strm.avail_out = s.out_size;
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const bool ok = ret == LZMA_STREAM_END && strm.avail_out == 0;
  lzma_end(&strm);
  return ok;
}

void* sdk_alloc(void*, size_t size) { return operator new(size); }
void sdk_free(void*, void* address) { operator delete(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

bool decode_lzmadec(const Stream& s, uint8_t* out) {
  SizeT out_len = s.out_size;
  SizeT in_len = s.bytes.size() - kHeaderSize;
  ELzmaStatus status;
  // LZMA_FINISH_ANY lets decoding stop at a full buffer without an end marker, hence the length
  // check below.
  const SRes res = LzmaDecode(out, &out_len, s.bytes.data() + kHeaderSize, &in_len, s.bytes.data(),
                              kPropsSize, LZMA_FINISH_ANY, &status, &sdk_allocator);
  return res == SZ_OK && out_len == s.out_size;
}

}  // namespace

bool load_stream(const std::string& path, Stream* stream, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  stream->bytes.assign(std::istreambuf_iterator<char>(in), {});
  const std::vector<uint8_t>& b = stream->bytes;
  if (b.size() < kHeaderSize + 5) {
    *why = path + " is too short for an LZMA-alone stream";
    return false;
  }
  // The byte packs (pb * 5 + lp) * 9 + lc, so 224 is the largest; 93 gives lc 3, lp 0, pb 2.
  if (b[0] >= 225) {
    *why = path + " has an invalid properties byte";
    return false;
  }
  uint64_t size = 0;
  // The size is little-endian in bytes 5 to 12, so the loop starts at the top byte.
  for (int i = 7; i >= 0; i--) size = size << 8 | b[5 + i];
  // Also refuses the all-ones size that means unknown.
  if (size >= UINT32_MAX) {
    *why = path + " does not state a 32-bit uncompressed size";
    return false;
  }
  stream->lc = b[0] % 9;
  stream->lp = b[0] / 9 % 5;
  stream->pb = b[0] / 45;
  stream->out_size = static_cast<uint32_t>(size);
  return true;
}

const std::vector<Decoder>& decoders() {
  // Static, so pointers from find_decoder stay valid.
  static const std::vector<Decoder> all = {
      {"ours", decode_ours},
      {"liblzma", decode_liblzma},
      {"LzmaDec", decode_lzmadec},
  };
  return all;
}

const Decoder* find_decoder(const std::string& name) {
  for (const Decoder& d : decoders())
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace bench
