// loader-image: wraps a kernel, or a ready LZMA-alone payload stream, into a
// bootable image file, beside it the flat loader image and the link map.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decompress/payload.h"
#include "image/board.h"
#include "image/image_file.h"
#include "tools/imagelib/imagelib.h"
#include "tools/loader-image/payload.h"

namespace {

using imagelib::ErrorKind;
using imagelib::ImageError;
using loader_image::with_commas;

// Exit statuses; also in --help.
enum Exit {
  kOk = 0,
  kUsage = 1,
  kInput = 2,
  kRefused = 3,
  kLinkFailed = 4,
  kOutput = 5,
};

const char kUsageText[] =
    "usage: loader-image (--kernel FILE | --payload FILE) -o OUT [options]\n"
    "\n"
    "Builds the image file OUT that the boot monitor loads at 0x80060000, and\n"
    "beside it OUT.bin (the flat loader image, linked to run at 0x81800000) and\n"
    "OUT.map (the link map, one '%08x <type> <name>' line per symbol).\n"
    "\n"
    "  --kernel FILE     compress a raw kernel (LZMA1, lc 1, lp 2, pb 2, 8 MiB\n"
    "                    dictionary, preset 9e, size in the header, no end marker)\n"
    "  --payload FILE    carry a ready LZMA-alone stream byte for byte\n"
    "  -o, --output OUT  the image file to write\n"
    "  --toolchain NAME  the target build to link: clang (default) or gnu\n"
    "  --ram-size N      refuse an image whose boot needs more than N bytes of RAM\n"
    "                    above physical 0 (decimal, or hex with 0x)\n"
    "  --objects FILE    link a board program's objects (its NAME.objects list)\n"
    "                    ahead of the loader, as tests and benchmarks do\n"
    "  --force           build a payload that would not boot (meant for testing:\n"
    "                    damaged images on purpose); what cannot be linked is\n"
    "                    still refused\n"
    "  -h, --help        this text\n"
    "\n"
    "Every payload is test-decoded on the host with the loader's own decoder;\n"
    "one that would not boot is refused, saying why. Nothing is written unless\n"
    "the whole image is built. A summary goes to stdout, errors to stderr.\n"
    "\n"
    "Exit status: 0 built; 1 bad usage; 2 an input unreadable; 3 payload or\n"
    "layout refused (would not boot, too large, over --ram-size); 4 the target\n"
    "build is missing or the link failed; 5 an output could not be written.\n";

struct Options {
  std::string kernel, payload, out, objects;
  std::string toolchain = "clang";
  std::optional<uint64_t> ram_size;
  bool force = false;
};

int usage_error(const std::string& message) {
  fprintf(stderr, "loader-image: %s\nTry 'loader-image --help'.\n", message.c_str());
  return kUsage;
}

std::optional<uint64_t> parse_size(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    const uint64_t next = v * (hex ? 16 : 10) + uint64_t(d);
    if (next / (hex ? 16 : 10) != v) return std::nullopt;
    v = next;
  }
  return v;
}

// Returns an exit status if the command line is not one to run (or --help).
std::optional<int> parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) -> bool {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      fputs(kUsageText, stdout);
      return kOk;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--kernel" || a == "--payload" || a == "-o" || a == "--output" || a == "--toolchain" ||
               a == "--ram-size" || a == "--objects") {
      if (!value(v)) return usage_error(a + " needs a value");
      if (a == "--kernel") o.kernel = v;
      else if (a == "--payload") o.payload = v;
      else if (a == "-o" || a == "--output") o.out = v;
      else if (a == "--toolchain") o.toolchain = v;
      else if (a == "--objects") o.objects = v;
      else if (!(o.ram_size = parse_size(v))) return usage_error("--ram-size takes a number of bytes, not '" + v + "'");
    } else {
      return usage_error("unknown argument '" + a + "'");
    }
  }
  if (o.kernel.empty() == o.payload.empty()) return usage_error("give one of --kernel FILE and --payload FILE");
  if (o.out.empty()) return usage_error("give the image file to write with -o OUT");
  if (o.toolchain != "clang" && o.toolchain != "gnu")
    return usage_error("--toolchain is clang or gnu, not '" + o.toolchain + "'");
  return std::nullopt;
}

std::vector<uint8_t> read_input(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw ImageError(ErrorKind::kInput, std::string("cannot read the ") + what + " " + path + ": " + strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw ImageError(ErrorKind::kInput, std::string("cannot read the ") + what + " " + path);
  return bytes;
}

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The link, with a clear refusal for a copied region longer than the room,
// which the linker script reports only as an assertion.
imagelib::LinkedImage link(const imagelib::Toolchain& tc, const std::vector<uint8_t>& payload,
                           const std::vector<std::string>& objects) {
  const std::string room = with_commas(board::kRoom);
  if (payload.size() > board::kRoom)
    throw ImageError(ErrorKind::kRefused, "the payload stream is " + with_commas(payload.size()) +
                                              " bytes, more than the " + room +
                                              " bytes that start-up can copy: use a smaller kernel");
  try {
    return imagelib::link_image(tc, payload, objects);
  } catch (const ImageError& e) {
    if (e.kind() != ErrorKind::kLink) throw;
    // Was it the copied region? Link the smallest payload to learn the size of code and strings.
    uint32_t head;
    try {
      head = imagelib::link_image(tc, std::vector<uint8_t>(loader_image::kMinPayloadSize), objects).layout.strings_end -
             board::kRunAddress;
    } catch (const ImageError&) {
      throw e;
    }
    const uint64_t copied = board::globals_start(board::kRunAddress + head + uint32_t(payload.size())) -
                            uint64_t(board::kRunAddress);
    if (copied > board::kRoom)
      throw ImageError(ErrorKind::kRefused, "image too large: start-up would copy " + with_commas(copied) + " bytes (" +
                                                with_commas(head) + " of code and strings, " +
                                                with_commas(payload.size()) +
                                                " of payload, and the gap), more than the " + room +
                                                " bytes between the load and the run address: use a smaller kernel");
    throw;
  }
}

int run(const Options& o) {
  const imagelib::Toolchain tc = imagelib::default_toolchain(o.toolchain);
  const std::vector<std::string> objects = o.objects.empty() ? std::vector<std::string>{}
                                                             : imagelib::read_object_list(o.objects);

  std::vector<uint8_t> payload;
  if (!o.kernel.empty()) {
    const std::vector<uint8_t> kernel = read_input(o.kernel, "kernel");
    if (kernel.size() > board::kRoom && !o.force)
      throw ImageError(ErrorKind::kRefused, "the kernel is " + with_commas(kernel.size()) + " bytes, more than the " +
                                                with_commas(board::kRoom) +
                                                " bytes of room below the run address: use a smaller kernel");
    payload = loader_image::compress_kernel(kernel);
  } else {
    payload = read_input(o.payload, "payload stream");
  }

  const loader_image::PayloadVerdict v = loader_image::check_payload(payload);
  if (!v.boots()) {
    if (!o.force) throw ImageError(ErrorKind::kRefused, v.problem + " (--force builds it anyway, for tests)");
    fprintf(stderr, "loader-image: warning: building it anyway (--force): %s\n", v.problem.c_str());
  }

  const imagelib::LinkedImage linked = link(tc, payload, objects);
  const imagelib::LoaderLayout& l = linked.layout;
  const uint64_t ram = v.valid_properties ? imagelib::ram_needed(l, v.lc, v.lp) : 0;
  if (o.ram_size && v.valid_properties && ram > *o.ram_size)
    throw ImageError(ErrorKind::kRefused, "the boot needs " + with_commas(ram) +
                                              " bytes of RAM above physical 0 (up to the end of the decoder "
                                              "workspace), more than --ram-size " + with_commas(*o.ram_size) +
                                              ": use a smaller kernel or a board with more RAM");

  imagelib::write_image_outputs(o.out, linked);

  printf("image file:   %s (%u bytes), %s.bin, %s.map\n", o.out.c_str(), imagelib::image_file_size(l.image_size()),
         o.out.c_str(), o.out.c_str());
  printf("image:        %u bytes (code %u, strings %u, payload %u)\n", l.image_size(), l.code_size(),
         l.strings_size(), l.payload_size());
  if (v.valid_properties)
    printf("lc/lp/pb:     %u/%u/%u\n", v.lc, v.lp, v.pb);
  else if (v.whole_header)
    printf("lc/lp/pb:     invalid (properties byte %u)\n", v.properties);
  else
    printf("lc/lp/pb:     none (no whole header)\n");
  if (v.whole_header && v.output_size == kOutputSizeUnknown)
    printf("output size:  unknown (0xffffffff): up to the room, %u bytes\n", board::kRoom);
  else if (v.whole_header)
    printf("output size:  %u\n", v.output_size);
  if (v.decoded && v.data_error)
    printf("decoded size: data error after %u bytes\n", v.decoded_size);
  else if (v.decoded)
    printf("decoded size: %u%s\n", v.decoded_size, v.end_marker ? " (end marker)" : "");
  else
    printf("decoded size: not decoded\n");
  printf("globals:      %s (gap %u)\n", hex(l.globals).c_str(), l.gap());
  printf("stack top:    %s\n", hex(l.stack_top).c_str());
  if (v.valid_properties) {
    printf("workspace:    %s (%u bytes)\n", hex(l.workspace).c_str(), 4 * board::lzma_cell_count(v.lc, v.lp));
    printf("RAM needed:   %llu bytes above physical 0\n", static_cast<unsigned long long>(ram));
  } else {
    printf("workspace:    %s (size unknown)\n", hex(l.workspace).c_str());
    printf("RAM needed:   unknown\n");
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (auto status = parse_args(argc, argv, o)) return *status;
  try {
    return run(o);
  } catch (const ImageError& e) {
    fprintf(stderr, "loader-image: %s\n", e.what());
    switch (e.kind()) {
      case ErrorKind::kInput: return kInput;
      case ErrorKind::kRefused: return kRefused;
      case ErrorKind::kLink: return kLinkFailed;
      case ErrorKind::kOutput: return kOutput;
    }
    return kLinkFailed;
  } catch (const std::exception& e) {
    fprintf(stderr, "loader-image: %s\n", e.what());
    return kInput;
  }
}
