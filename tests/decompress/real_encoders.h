// .lzma files from the encoders that users have: xz-utils' `xz
// --format=lzma` (size unknown, end marker; lc + lp <= 4) and the LZMA SDK's
// `lzma_alone` (size known without end marker, or unknown with one under
// -eos; lc up to 8, lp up to 4), run as programs over a temporary file.
#ifndef TESTS_DECOMPRESS_REAL_ENCODERS_H
#define TESTS_DECOMPRESS_REAL_ENCODERS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace real_encoders {

struct Options {
  uint32_t lc, lp, pb;
  uint32_t dict_log;      // dictionary of 2^dict_log bytes
  const char* mf;         // match finder: hc3, hc4, bt2, bt3, bt4 (lzma_alone: not hc3)
  bool fast;              // xz mode=fast / lzma_alone -a0
  bool end_marker;        // lzma_alone -eos; xz always writes one
};

inline std::string describe(const Options& o) {
  return "lc" + std::to_string(o.lc) + " lp" + std::to_string(o.lp) + " pb" + std::to_string(o.pb) + " dict 2^" +
         std::to_string(o.dict_log) + " " + o.mf + (o.fast ? " fast" : " normal") + (o.end_marker ? " eos" : "");
}

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/real-encoders-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~Scratch() { system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline std::vector<uint8_t> run_encoder(const std::string& command, const Scratch& s) {
  const std::string out = s.path("out.lzma");
  unlink(out.c_str());
  if (system((command + " 2>/dev/null").c_str()) != 0)
    throw std::runtime_error("the encoder failed: " + command);
  return read_file(out);
}

inline std::vector<uint8_t> xz_lzma(const std::vector<uint8_t>& data, const Options& o) {
  Scratch s;
  write_file(s.path("in"), data);
  const std::string options = "lc=" + std::to_string(o.lc) + ",lp=" + std::to_string(o.lp) + ",pb=" +
                              std::to_string(o.pb) + ",dict=" + std::to_string(1u << o.dict_log) + ",mf=" + o.mf +
                              ",mode=" + (o.fast ? "fast" : "normal");
  return run_encoder("xz --format=lzma --lzma1=" + options + " -c '" + s.path("in") + "' > '" + s.path("out.lzma") + "'",
                     s);
}

inline std::vector<uint8_t> lzma_alone(const std::vector<uint8_t>& data, const Options& o) {
  Scratch s;
  write_file(s.path("in"), data);
  const std::string options = " -lc" + std::to_string(o.lc) + " -lp" + std::to_string(o.lp) + " -pb" +
                              std::to_string(o.pb) + " -d" + std::to_string(o.dict_log) + " -mf" + o.mf +
                              (o.fast ? " -a0" : " -a1") + (o.end_marker ? " -eos" : "");
  return run_encoder("lzma_alone e '" + s.path("in") + "' '" + s.path("out.lzma") + "'" + options + " >/dev/null", s);
}

}  // namespace real_encoders

#endif  // TESTS_DECOMPRESS_REAL_ENCODERS_H
