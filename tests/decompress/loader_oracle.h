// Two references for what the loader makes of a payload stream (header
// included): the host build of the loader's own header reader and decoder,
// run as the main routine runs them, and liblzma reading the same bytes as a
// .lzma file. Where the two verdicts part, the known reasons why the loader
// deliberately differs are named; anything else is a fault of one of them.
#ifndef TESTS_DECOMPRESS_LOADER_ORACLE_H
#define TESTS_DECOMPRESS_LOADER_ORACLE_H

#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <span>
#include <string>
#include <vector>

#include "decompress/payload.h"
#include "image/board.h"

namespace oracle {

// How a boot ends, as the main routine decides it.
enum class Ending {
  kBooted,
  kDataError,
  kBadProperties,
  kEmptyKernel,          // declared size 0
  kEmptyAfterDecoding,   // an end marker before any byte
  kTooLarge,             // declared size above the room
};

inline const char* ending_name(Ending e) {
  switch (e) {
    case Ending::kBooted: return "booted";
    case Ending::kDataError: return "data error";
    case Ending::kBadProperties: return "bad properties";
    case Ending::kEmptyKernel: return "empty kernel";
    case Ending::kEmptyAfterDecoding: return "empty kernel after decoding";
    case Ending::kTooLarge: return "kernel too large";
  }
  return "?";
}

struct LoaderVerdict {
  Ending ending;
  uint32_t written = 0;  // bytes the decoding wrote from the load address
  LoaderGlobals globals{};
};

// The loader's decision on a stream of at least the 13 header bytes, its
// kernel written to out (board::kRoom bytes), with cells that grow as the
// properties need.
inline LoaderVerdict loader_verdict(std::span<const uint8_t> payload, uint8_t* out,
                                    std::vector<uint32_t>& cells) {
  LoaderVerdict v;
  LoaderGlobals& g = v.globals;
  if (read_payload_header(g, payload.data(), payload.data() + payload.size()) != HeaderStatus::kValid)
    return {Ending::kBadProperties, 0, g};
  switch (classify_output_size(g.output_size)) {
    case OutputSizeClass::kEmpty: return {Ending::kEmptyKernel, 0, g};
    case OutputSizeClass::kTooLarge: return {Ending::kTooLarge, 0, g};
    default: break;
  }
  const uint32_t count = board::lzma_cell_count(g.lc, g.lp);
  if (cells.size() < count) cells.resize(count);
  const uint32_t size = g.output_size == kOutputSizeUnknown ? board::kRoom : g.output_size;
  // The count of bytes written from the decoder, the verdict from the
  // loader's own routine (which decodes once more): they must agree.
  const LzmaResult r = lzma_decode(out, size, g.payload_next,
                                   g.payload_remaining < 0 ? 0 : uint32_t(g.payload_remaining), g.lc, g.lp,
                                   g.pb, cells.data(), g.output_size == kOutputSizeUnknown);
  const KernelStatus k = decompress_payload(g, out, cells.data());
  if ((k == KernelStatus::kDataError) != (r.status == LzmaStatus::kDataError)) abort();
  v.written = r.out_pos;
  if (k == KernelStatus::kDataError) v.ending = Ending::kDataError;
  else if (k == KernelStatus::kEmpty) v.ending = Ending::kEmptyAfterDecoding;
  else v.ending = Ending::kBooted;
  return v;
}

// A .lzma header as liblzma reads it: all 64 bits of the size.
struct AloneHeader {
  uint8_t properties;
  uint32_t dict_size;
  uint64_t size;  // LZMA_VLI_UNKNOWN for all ones
};

inline AloneHeader alone_header(std::span<const uint8_t> payload) {
  AloneHeader h{payload[0], 0, 0};
  for (int i = 0; i < 4; i++) h.dict_size |= uint32_t(payload[1 + i]) << (8 * i);
  for (int i = 0; i < 8; i++) h.size |= uint64_t(payload[5 + i]) << (8 * i);
  if (h.size == UINT64_MAX) h.size = LZMA_VLI_UNKNOWN;
  return h;
}

struct LiblzmaVerdict {
  bool took = false;      // liblzma can take these properties (lc + lp <= 4)
  bool accepted = false;  // ... and ended the stream well within the bound
  bool overran = false;   // ... or would write more than the bound
  size_t written = 0;
};

// liblzma's raw LZMA1 decoder over data with the header's fields: size
// known or unknown as it says, the end marker allowed with a known size too,
// as liblzma's own .lzma reader does. Writes at most bound bytes to out.
inline LiblzmaVerdict liblzma_verdict(const AloneHeader& h, std::span<const uint8_t> data, uint8_t* out,
                                      size_t bound) {
  LiblzmaVerdict v;
  lzma_options_lzma o{};
  uint32_t p = h.properties;
  if (p >= 225) return {true, false, false, 0};  // liblzma refuses these too
  o.pb = p / 45;
  o.lp = p % 45 / 9;
  o.lc = p % 9;
  if (o.lc + o.lp > LZMA_LCLP_MAX) return v;
  v.took = true;
  // Above the room a dictionary changes nothing, as no output is longer.
  o.dict_size = h.dict_size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                : h.dict_size > board::kRoom  ? board::kRoom
                                              : h.dict_size;
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  o.ext_size_low = uint32_t(h.size);
  o.ext_size_high = uint32_t(h.size >> 32);
  lzma_filter f[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  // One stream for all calls: liblzma keeps its dictionary when the size stays.
  static lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) return v;  // not accepted
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out;
  s.avail_out = bound;
  lzma_ret r = LZMA_OK;
  for (;;) {
    const size_t in_before = s.avail_in, out_before = s.avail_out;
    r = lzma_code(&s, LZMA_FINISH);
    if (r != LZMA_OK) break;
    if (s.avail_out == 0) {
      // One byte more tells an overrun from a stream that ends at the bound.
      uint8_t extra;
      s.next_out = &extra;
      s.avail_out = 1;
      r = lzma_code(&s, LZMA_FINISH);
      if (r == LZMA_OK && s.avail_out == 0) v.overran = true;
      s.avail_out = 0;
      break;
    }
    if (s.avail_in == in_before && s.avail_out == out_before) break;
  }
  v.written = bound - s.avail_out;
  v.accepted = r == LZMA_STREAM_END && !v.overran;
  return v;
}

// Where the loader and liblzma part on a payload and why. The loader's own
// verdict is v (its bytes in out); liblzma's is tried on the payload as it is
// and then with each difference that the loader makes on purpose taken out,
// one more at a time, until the two agree; the reasons are those of the
// differences still needed then, each one shown needed by a run without it.
struct Comparison {
  bool took = false;    // liblzma could take the stream
  bool agreed = false;  // as it is, or once the named reasons are taken out
  std::string reasons;  // empty if they agreed on the payload as it is
};

inline Comparison compare_with_liblzma(std::span<const uint8_t> payload, const LoaderVerdict& v,
                                       const uint8_t* out, uint8_t* scratch) {
  Comparison c;
  const AloneHeader header = alone_header(payload);
  const std::span<const uint8_t> given = payload.subspan(kPayloadHeaderSize);
  std::vector<uint8_t> data(given.begin(), given.end());
  const bool booted = v.ending == Ending::kBooted;
  // The loader keeps the low word of the size only.
  const uint32_t low = uint32_t(header.size);
  const uint64_t loaders_size = low == kOutputSizeUnknown ? LZMA_VLI_UNKNOWN : low;

  struct Difference {
    const char* reason;
    bool present;
  };
  const Difference differences[] = {
      // The range decoder's first byte is shifted out unread; liblzma wants 0.
      {"non-zero first byte", !data.empty() && data[0] != 0},
      {"high word of the size ignored", header.size != loaders_size},
      // The flat output is the dictionary: any distance back to its start is good.
      {"distance beyond the dictionary size", header.dict_size < board::kRoom},
      // An end marker may end a kernel of declared size early.
      {"end marker before the declared size", booted && loaders_size != LZMA_VLI_UNKNOWN && v.written < loaders_size},
  };
  constexpr unsigned kCount = sizeof differences / sizeof differences[0];

  // liblzma with the differences in mask taken out.
  const auto run = [&](unsigned mask) {
    AloneHeader h = header;
    if (!data.empty()) data[0] = mask & 1 ? 0 : given[0];
    if (mask & 2) h.size = loaders_size;
    if (mask & 4) h.dict_size = board::kRoom;
    if (mask & 8) h.size = LZMA_VLI_UNKNOWN;
    const size_t bound = h.size == LZMA_VLI_UNKNOWN || h.size > board::kRoom ? board::kRoom : size_t(h.size);
    return liblzma_verdict(h, data, scratch, bound);
  };
  const auto agrees = [&](const LiblzmaVerdict& l) {
    if (!booted || !l.accepted) return booted == l.accepted;
    return l.written == v.written && memcmp(scratch, out, v.written) == 0;
  };
  // Streams that liblzma decodes and the loader refuses on purpose.
  const char* refusal = nullptr;
  if (v.ending == Ending::kEmptyKernel) refusal = "declared size 0";
  if (v.ending == Ending::kEmptyAfterDecoding) refusal = "end marker before any byte";
  if (v.ending == Ending::kTooLarge) refusal = "declared size above the room";
  if (v.ending == Ending::kDataError && v.globals.output_size == kOutputSizeUnknown)
    refusal = "no end marker within the room";
  const auto refused_on_purpose = [&](const LiblzmaVerdict& l) {
    return refusal && (l.overran || (l.accepted && v.ending != Ending::kDataError));
  };

  LiblzmaVerdict l = run(0);
  c.took = l.took;
  if (!l.took) return c;
  if (agrees(l)) return c.agreed = true, c;
  unsigned mask = 0;
  bool ok = false;
  for (unsigned i = 0; i < kCount && !ok; i++) {
    if (!differences[i].present) continue;
    mask |= 1u << i;
    ok = agrees(run(mask));
  }
  const bool by_refusal = !ok && refused_on_purpose(run(mask));
  if (!ok && !by_refusal) return c;
  const auto holds = [&](unsigned m) {
    const LiblzmaVerdict r = run(m);
    return by_refusal ? refused_on_purpose(r) : agrees(r);
  };
  for (unsigned i = 0; i < kCount; i++)
    if ((mask & (1u << i)) && holds(mask & ~(1u << i))) mask &= ~(1u << i);
  for (unsigned i = 0; i < kCount; i++) {
    if (!(mask & (1u << i))) continue;
    if (!c.reasons.empty()) c.reasons += ", ";
    c.reasons += differences[i].reason;
  }
  if (by_refusal) c.reasons += c.reasons.empty() ? refusal : std::string(", ") + refusal;
  c.agreed = true;
  return c;
}

}  // namespace oracle

#endif  // TESTS_DECOMPRESS_LOADER_ORACLE_H
