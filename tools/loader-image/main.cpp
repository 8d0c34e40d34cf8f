// loader-image: wraps a kernel, or a ready LZMA-alone payload stream, into a
// bootable image file, beside it the flat loader image and the link map.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decompress/payload.h"
#include "image/board.h"
#include "image/image_file.h"
#include "tools/imagelib/imagelib.h"
#include "tools/imagelib/input.h"
#include "tools/imagelib/number_arg.h"
#include "tools/loader-image/payload.h"

namespace {

using imagelib::ErrorKind;
using imagelib::ImageError;
using loader_image::with_commas;

// Exit statuses; also in --help.
enum Exit {
  // main turns the ImageError kinds into 2 to 5; kHost is for exceptions of other types, and
  // kUsage comes from parse_args alone.
  kOk = 0,
  kUsage = 1,
  kInput = 2,
  kRefused = 3,
  kLinkFailed = 4,
  kOutput = 5,
  kHost = 6,
};

// The largest kernel read even with --force: the emulated board's whole RAM.
// Bounded so that a wrong file cannot take the host's memory.
constexpr uint64_t kForcedKernelLimit = 64u << 20;

// The limits, defaults and statuses below are literal text: a change to Options, Exit or
// kForcedKernelLimit has to be repeated here by hand.
const char kUsageText[] =
    "usage: loader-image (--kernel FILE | --payload FILE) -o OUT [options]\n"
    "\n"
    "Builds the image file OUT that the boot monitor loads at 0x80060000, and\n"
    "beside it OUT.bin (the flat loader image, linked to run at 0x81800000) and\n"
    "OUT.map (the link map, one '%08x <type> <name>' line per symbol).\n"
    "\n"
    "  --kernel FILE     compress a raw kernel (LZMA1, lc 1, lp 2, pb 2, 8 MiB\n"
    "                    dictionary, preset 9e, size in the header, no end marker);\n"
    "                    not an ELF vmlinux (make it raw with objcopy -O binary)\n"
    "  --payload FILE    carry a ready LZMA-alone stream byte for byte\n"
    "                    (xz --format=lzma makes one; an .xz or gzip file is refused)\n"
    "                    FILE is a regular file, or - for standard input\n"
    "  -o, --output OUT  the image file to write\n"
    "  --toolchain NAME  the target build to link: clang (default) or gnu\n"
    "  --ram-size N      refuse an image whose boot needs more than N bytes of RAM\n"
    "                    above physical 0 (decimal, or hex with 0x; K or M suffix\n"
    "                    for KiB or MiB: 32M, 0x2000000 and 32768K are the same)\n"
    "  --objects FILE    link a board program's objects (its NAME.objects list)\n"
    "                    ahead of the loader, as tests and benchmarks do\n"
    "  --force           build a payload that would not boot, or an ELF file as the\n"
    "                    kernel (meant for testing: damaged images on purpose);\n"
    "                    what cannot be linked, and a kernel over 64 MiB, are still\n"
    "                    refused\n"
    "  -h, --help        this text\n"
    "\n"
    "Each option is given at most once. Every payload is test-decoded on the host\n"
    "with the loader's own decoder; one that would not boot is refused, saying\n"
    "why. Nothing is written unless the whole image is built. A summary goes to\n"
    "stdout (with 'kernel sha256:', the SHA-256 of the test-decoded kernel, to\n"
    "compare with sha256sum of the raw kernel), warnings and errors to stderr.\n"
    "\n"
    "Exit status:\n"
    "  0  built\n"
    "  1  bad usage: unknown or repeated option, missing or bad value, --objects\n"
    "     naming a directory or special file\n"
    "  2  an input is missing, unreadable, a directory or not a regular file\n"
    "  3  refused: an ELF file as the kernel, an .xz or gzip file as the payload,\n"
    "     a payload that would not boot, a kernel, payload or image too large for\n"
    "     the room, a boot needing more than --ram-size\n"
    "  4  the target build is missing or the link failed\n"
    "  5  an output could not be written, or exists and is not a regular file\n"
    "     (a directory, symlink or device is never replaced)\n"
    "  6  the host failed: out of memory, or liblzma failed\n";

// An empty string means "not given", so an explicit empty value such as --kernel "" counts as
// absent too. ram_size is an optional instead, which keeps "no limit" apart from any number.
struct Options {
  std::string kernel, payload, out, objects;
  std::string toolchain = "clang";
  std::optional<uint64_t> ram_size;
  bool force = false;
};

// Hands back the status so that parse_args can report and leave in one statement.
int usage_error(const std::string& message) {
  fprintf(stderr, "loader-image: %s\nTry 'loader-image --help'.\n", message.c_str());
  return kUsage;
}

// Returns an exit status if the command line is not one to run (or --help).
std::optional<int> parse_args(int argc, char** argv, Options& o) {
  std::set<std::string> given;  // a repeated option would silently override the first
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help takes effect when the loop reaches it: a mistake in an earlier argument is reported
    // first, and later arguments are not looked at. A -h right after an option that takes a value
    // is consumed as that value.
    if (a == "-h" || a == "--help") {
      fputs(kUsageText, stdout);
      return kOk;
    }
    const bool takes_value = a == "--kernel" || a == "--payload" || a == "-o" || a == "--output" ||
                             a == "--toolchain" || a == "--ram-size" || a == "--objects";
    if (!takes_value && a != "--force") return usage_error("unknown argument '" + a + "'");
    // Both spellings of the output option share the key "-o", so "-o a --output b" is caught as a
    // repeat.
    if (!given.insert(a == "--output" ? "-o" : a).second) return usage_error(a + " is given more than once");
    if (a == "--force") {
      o.force = true;
      continue;
    }
    // The next argument is taken whatever it looks like: "--kernel --force" names a file called
    // --force and does not turn force on.
    if (i + 1 >= argc) return usage_error(a + " needs a value");
    const std::string v = argv[++i];
    // takes_value has already limited the names that get here, so the last branch can only be
    // --ram-size. Its ! asks whether the optional was filled, not whether the number is zero. A
    // new option with a value needs an entry in takes_value and a branch ahead of that last one.
    if (a == "--kernel") o.kernel = v;
    else if (a == "--payload") o.payload = v;
    else if (a == "-o" || a == "--output") o.out = v;
    else if (a == "--toolchain") o.toolchain = v;
    else if (a == "--objects") o.objects = v;
    else if (!(o.ram_size = imagelib::parse_number_arg(v, UINT64_MAX, imagelib::Suffixes::kSize)))
      return usage_error("--ram-size takes a number of bytes (decimal, 0x hex, K or M suffix), not '" + v + "'");
  }
  // The two sides are equal when both options are given and when neither is, so one comparison
  // refuses both mistakes.
  if (o.kernel.empty() == o.payload.empty()) return usage_error("give one of --kernel FILE and --payload FILE");
  if (o.out.empty()) return usage_error("give the image file to write with -o OUT");
  // Checked here so that a mistyped name ends as bad usage (1); left to default_target_dir it
  // would be a kLink error and end with 4.
  if (o.toolchain != "clang" && o.toolchain != "gnu")
    return usage_error("--toolchain is clang or gnu, not '" + o.toolchain + "'");
  // A missing list is an unreadable input (exit 2); a directory or a device is a slip of the command line.
  struct stat st;
  // A failing stat is let through on purpose, and read_object_list then reports the file. stat
  // follows symbolic links, so a link to a regular file is accepted.
  if (!o.objects.empty() && stat(o.objects.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return usage_error("--objects takes a NAME.objects file, not " +
                       std::string(S_ISDIR(st.st_mode) ? "the directory " : "the special file ") + o.objects);
  return std::nullopt;
}

// "the kernel is 3,221,225,472 bytes" or, from standard input, "... is at least".
std::string size_of(const char* what, const imagelib::Input& in) {
  return std::string("the ") + what + (in.from_stdin ? " on standard input is at least " : " is ") +
         with_commas(in.size) + " bytes";
}

std::string payload_too_large(const imagelib::Input& in) {
  return size_of("payload stream", in) + ", more than the " + with_commas(board::kRoom) +
         " bytes that start-up can copy: use a smaller kernel";
}

std::string hex(uint32_t v) {
  // "0x", eight digits and the terminator take 11 bytes, so any 32-bit value fits.
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The link, with a clear refusal for a copied region longer than the room,
// which the linker script reports only as an assertion.
imagelib::LinkedImage link(const imagelib::Toolchain& tc, const std::vector<uint8_t>& payload,
                           const std::vector<std::string>& objects) {
  const std::string room = with_commas(board::kRoom);
  try {
    return imagelib::link_image(tc, payload, objects);
  } catch (const ImageError& e) {
    // Only a failed link can be explained by size; errors of other kinds pass through unchanged.
    if (e.kind() != ErrorKind::kLink) throw;
    // Was it the copied region? Link the smallest payload to learn the size of code and strings.
    uint32_t head;
    // This second link changes nothing but the payload, so the distance from the run address to
    // strings_end is the size of what is linked ahead of the payload.
    try {
      head = imagelib::link_image(tc, std::vector<uint8_t>(loader_image::kMinPayloadSize), objects).layout.strings_end -
             board::kRunAddress;
    } catch (const ImageError&) {
      // The small payload failed as well, so its size is not the cause and the first error is the
      // one to show. It is thrown by name because a bare throw in this inner handler would rethrow
      // the second error.
      throw e;
    }
    // Rebuilds where the globals would start with the real payload; the copied region reaches up
    // to there, so the gap after the payload counts too. run has refused payloads above kRoom
    // before calling link, so the cast to 32 bits loses nothing.
    const uint64_t copied = board::globals_start(board::kRunAddress + head + uint32_t(payload.size())) -
                            uint64_t(board::kRunAddress);
    if (copied > board::kRoom)
      throw ImageError(ErrorKind::kRefused, "image too large: start-up would copy " + with_commas(copied) + " bytes (" +
                                                with_commas(head) + " of code and strings, " +
                                                with_commas(payload.size()) +
                                                " of payload, and the gap), more than the " + room +
                                                " bytes between the load and the run address: use a smaller kernel");
    // The region would have fitted, so the link failed for another reason and the linker's own
    // error stands.
    throw;
  }
}

// The first bytes of a file that is plainly not what it was given as; the
// message says what to give instead.
std::string foreign_problem(const Options& o, const std::vector<uint8_t>& bytes) {
  using loader_image::ForeignFormat;
  const ForeignFormat f = loader_image::foreign_format(bytes);
  // An empty result means no objection. For a kernel only ELF is objected to; for a payload only
  // .xz and gzip are, and an ELF file given as a payload is left for check_payload to judge.
  if (!o.kernel.empty())
    return f == ForeignFormat::kElf
               ? "the kernel " + o.kernel + " is an ELF file (it starts with \\x7fELF), whose header the board "
                 "would run as code: give the raw kernel, made with objcopy -O binary"
               : "";
  if (f == ForeignFormat::kXz)
    return "the payload stream " + o.payload + " is an .xz file, not an LZMA-alone stream: make one with "
           "xz --format=lzma, or give the raw kernel with --kernel";
  if (f == ForeignFormat::kGzip)
    return "the payload stream " + o.payload + " is a gzip file, not an LZMA-alone stream: give the raw "
           "(gunzipped) kernel with --kernel, or make a stream with xz --format=lzma";
  return "";
}

// The header's size is 64 bits; the loader keeps the low word only.
void warn_of_high_word(const std::vector<uint8_t>& payload) {
  // Without a whole header there is no size field to read; check_payload reports the short stream
  // itself.
  if (payload.size() < kPayloadHeaderSize) return;
  uint32_t low = 0, high = 0;
  for (int i = 0; i < 4; ++i) {
    // The size is little-endian and starts at offset 5, after the properties byte and the 4-byte
    // dictionary size. A declared 4,294,967,297 bytes (0x100000001) gives high 1 and low 1, and
    // the loader would take it as 1 byte.
    low |= uint32_t(payload[5 + i]) << (8 * i);
    high |= uint32_t(payload[9 + i]) << (8 * i);
  }
  // All 64 bits set is how an LZMA-alone header says "size unknown". The low word alone still says
  // so, hence nothing is lost and no warning is due.
  if (high == 0 || (high == 0xffffffffu && low == kOutputSizeUnknown)) return;
  fprintf(stderr,
          "loader-image: warning: the payload stream's header declares a size with high word %s and low word %s; "
          "the loader ignores the high word and takes the size as %s bytes\n",
          hex(high).c_str(), hex(low).c_str(), with_commas(low).c_str());
}

// The refusal for a boot that needs more RAM than --ram-size. When a lower
// lc + lp would make the workspace fit, it says so: the workspace grows with
// 768 << (lc + lp) cells, so lc + lp is usually what takes the RAM.
std::string ram_problem(const imagelib::LoaderLayout& l, const loader_image::PayloadVerdict& v, uint64_t ram,
                        uint64_t ram_size) {
  std::string m = "the boot needs " + with_commas(ram) +
                  " bytes of RAM above physical 0 (up to the end of the decoder workspace), more than --ram-size " +
                  with_commas(ram_size);
  const uint32_t sum = v.lc + v.lp;
  // Tries lc + lp - 1 down to 0 and stops at the first sum that fits, which is the largest one.
  // The comparison uses the value before the decrement, so a sum of 0 runs no pass. Only the sum
  // matters to the workspace size, so it is passed as lc with lp 0. At lc 8 + lp 4 the growing
  // part is 768 << 12 = 3,145,728 cells, or 12,582,912 bytes at 4 bytes a cell, and each step down
  // halves it.
  for (uint32_t lower = sum; lower-- > 0;) {
    // The layout is that of the present payload, so the advice assumes that the remade stream has
    // about the same length.
    if (imagelib::ram_needed(l, lower, 0) > ram_size) continue;
    return m + ": the decoder workspace for lc " + std::to_string(v.lc) + " + lp " + std::to_string(v.lp) +
           " takes " + with_commas(4ull * board::lzma_cell_count(v.lc, v.lp)) + " bytes; with lc + lp <= " +
           std::to_string(lower) + " it would take " + with_commas(4ull * board::lzma_cell_count(lower, 0)) +
           " and fit: make the stream with a lower lc + lp";
  }
  return m + ": use a smaller kernel or a board with more RAM";
}

int run(const Options& o) {
  // The output paths, the target build and the object list are checked before any kernel or
  // payload is read, so these mistakes show up before the slow compressing and linking.
  imagelib::check_output_paths(imagelib::image_output_paths(o.out));
  const imagelib::Toolchain tc = imagelib::default_toolchain(o.toolchain);
  const std::vector<std::string> objects = o.objects.empty() ? std::vector<std::string>{}
                                                             : imagelib::read_object_list(o.objects);

  std::vector<uint8_t> payload;
  std::string foreign;
  if (!o.kernel.empty()) {
    // The limit depends on --force: normally a kernel must fit the room below the run address,
    // while a forced one may exceed it to make an image that fails on purpose.
    const imagelib::Input kernel = imagelib::read_input(o.kernel, "kernel", o.force ? kForcedKernelLimit : board::kRoom);
    if (kernel.over_limit)
      throw ImageError(ErrorKind::kRefused,
                       size_of("kernel", kernel) + ", more than the " +
                           (o.force ? with_commas(kForcedKernelLimit) + " bytes that even --force takes"
                                    : with_commas(board::kRoom) +
                                          " bytes of room below the run address: use a smaller kernel"));
    foreign = foreign_problem(o, kernel.bytes);
    // Refused before the compression, which would be wasted work. Under --force the text stays in
    // foreign and turns into the warning further down.
    if (!foreign.empty() && !o.force) throw ImageError(ErrorKind::kRefused, foreign + " (--force builds it anyway, for tests)");
    payload = loader_image::compress_kernel(kernel.bytes);
  } else {
    // Unlike the kernel's limit, this one does not move with --force: a stream longer than the
    // room cannot be linked at all.
    imagelib::Input in = imagelib::read_input(o.payload, "payload stream", board::kRoom);
    if (in.over_limit) throw ImageError(ErrorKind::kRefused, payload_too_large(in));
    payload = std::move(in.bytes);
    // No refusal yet, since the shared check after check_payload handles it for payloads.
    foreign = foreign_problem(o, payload);
  }
  // The read limit bounds the kernel, not the stream made from it, so the stream is measured
  // again.
  if (payload.size() > board::kRoom) {  // an incompressible kernel under --force
    imagelib::Input compressed;
    compressed.size = payload.size();
    throw ImageError(ErrorKind::kRefused, payload_too_large(compressed));
  }
  // In a foreign payload the bytes at the size field are not a size, and a warning about them
  // would mislead.
  if (foreign.empty()) warn_of_high_word(payload);

  // Judged before the link, so a refused stream costs no linker run.
  const loader_image::PayloadVerdict v = loader_image::check_payload(payload);
  // A foreign file's own name for the fault beats what the decoder makes of it.
  const std::string problem = foreign.empty() ? v.problem : foreign;
  if (!problem.empty()) {
    if (!o.force) throw ImageError(ErrorKind::kRefused, problem + " (--force builds it anyway, for tests)");
    fprintf(stderr, "loader-image: warning: building it anyway (--force): %s\n", problem.c_str());
  }

  const imagelib::LinkedImage linked = link(tc, payload, objects);
  const imagelib::LoaderLayout& l = linked.layout;
  // Without valid properties lc and lp are unknown, so neither is the RAM figure: 0 only fills the
  // variable, the --ram-size test is skipped and the summary prints "unknown". Such a payload gets
  // this far only under --force.
  const uint64_t ram = v.valid_properties ? imagelib::ram_needed(l, v.lc, v.lp) : 0;
  // --force does not lift this limit. A boot that needs exactly the given size passes.
  if (o.ram_size && v.valid_properties && ram > *o.ram_size)
    throw ImageError(ErrorKind::kRefused, ram_problem(l, v, ram, *o.ram_size));

  // Comes after every check and the link, so a refusal above leaves the output files untouched.
  // The summary follows it and thus describes files already written.
  imagelib::write_image_outputs(o.out, linked);

  printf("image file:   %s (%u bytes), %s.bin, %s.map\n", o.out.c_str(), imagelib::image_file_size(l.image_size()),
         o.out.c_str(), o.out.c_str());
  printf("image:        %u bytes (code %u, strings %u, payload %u)\n", l.image_size(), l.code_size(),
         l.strings_size(), l.payload_size());
  // Three cases, because check_payload stops early on bad input: usable properties, a whole header
  // with an invalid properties byte, and a stream too short to hold a header.
  if (v.valid_properties)
    printf("lc/lp/pb:     %u/%u/%u\n", v.lc, v.lp, v.pb);
  else if (v.whole_header)
    printf("lc/lp/pb:     invalid (properties byte %u)\n", v.properties);
  else
    printf("lc/lp/pb:     none (no whole header)\n");
  // output_size is filled in only after a whole header was read, so without one the line is left
  // out.
  if (v.whole_header && v.output_size == kOutputSizeUnknown)
    printf("output size:  unknown (0xffffffff): up to the room, %u bytes\n", board::kRoom);
  else if (v.whole_header)
    printf("output size:  %u\n", v.output_size);
  // "not decoded" can appear beside valid properties: under --force, a declared size of 0, one
  // above the room, or a stream of 13 to 17 bytes stops the check before the decoder runs.
  if (v.decoded && v.data_error)
    printf("decoded size: data error after %u bytes\n", v.decoded_size);
  else if (v.decoded)
    printf("decoded size: %u%s\n", v.decoded_size, v.end_marker ? " (end marker)" : "");
  else
    printf("decoded size: not decoded\n");
  if (!v.kernel_sha256.empty()) printf("kernel sha256: %s\n", v.kernel_sha256.c_str());
  printf("globals:      %s (gap %u)\n", hex(l.globals).c_str(), l.gap());
  printf("stack top:    %s\n", hex(l.stack_top).c_str());
  if (v.valid_properties) {
    printf("workspace:    %s (%u bytes)\n", hex(l.workspace).c_str(), 4 * board::lzma_cell_count(v.lc, v.lp));
    // The cast matches %llu on hosts where uint64_t is unsigned long.
    printf("RAM needed:   %llu bytes above physical 0\n", static_cast<unsigned long long>(ram));
  } else {
    // The link fixes the workspace's address, but its size depends on lc and lp.
    printf("workspace:    %s (size unknown)\n", hex(l.workspace).c_str());
    printf("RAM needed:   unknown\n");
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // The optional decides, not the number in it: --help returns kOk, which is 0, and still ends the
  // program here.
  if (auto status = parse_args(argc, argv, o)) return *status;
  try {
    return run(o);
  } catch (const ImageError& e) {
    fprintf(stderr, "loader-image: %s\n", e.what());
    // A kind without a case leaves the switch and returns kLinkFailed below, so a new ErrorKind
    // needs its own case to get its own status.
    switch (e.kind()) {
      case ErrorKind::kInput: return kInput;
      case ErrorKind::kRefused: return kRefused;
      case ErrorKind::kLink: return kLinkFailed;
      case ErrorKind::kOutput: return kOutput;
    }
    return kLinkFailed;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one.
    // That last handler also receives the std::runtime_error that compress_kernel throws when
    // liblzma fails.
    fprintf(stderr, "loader-image: the host ran out of memory while building the image\n");
    return kHost;
  } catch (const std::exception& e) {
    fprintf(stderr, "loader-image: %s\n", e.what());
    return kHost;
  }
}
