// loader-emu as a script sees it: exit status by outcome, the console on
// stdout and nothing else there, the JSON report, what it says about the
// kernel it booted, and clean refusals of bad input and bad numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "image/board.h"
#include "tests/support/board_fixture.h"
#include "tools/imagelib/outputs.h"
#include "tools/imagelib/sha256.h"

namespace {

namespace fs = std::filesystem;

// A bad input must be refused in well under this; a run that allocated the
// span between far-apart segments reached 4.2 GB.
constexpr long kMaxRssKb = 300 * 1024;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a check
// for a text in it fails instead of throwing.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as they are, replacing a file that is already there.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An ELF32 big-endian MIPS executable with these loadable segments; the
// file is `size` bytes, its segment bytes whatever the pattern gives.
struct Segment {
  // Where the segment is loaded, where its bytes start in the file, and how many there are.
  // Nothing checks them against the file, so a case can describe a segment that runs past the end.
  uint32_t vaddr, offset, filesz;
};
// size must leave room for the header and the table, 52 + 32 bytes a segment, since the fields are
// written without a check. With one segment the data can start at 84, with two at 116, the offsets
// that the cases below use.
std::vector<uint8_t> elf_file(uint32_t entry, const std::vector<Segment>& segments, size_t size) {
  std::vector<uint8_t> f = board_test::pattern(size, 7);
  // The two writers put the highest byte first, as the header declares, whatever the byte order of
  // the host.
  auto put16 = [&](size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  // The magic, then 1 for 32-bit, 2 for big-endian and 1 for the version. The other nine bytes are
  // zero and replace the pattern, which would otherwise be left in the identification.
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1};
  std::copy(ident, ident + 16, f.begin());
  put16(16, 2);  // ET_EXEC
  put16(18, 8);  // EM_MIPS
  put32(20, 1);
  put32(24, entry);
  put32(28, 52);  // program headers right after the header
  // No section headers: their offset here, and their size, count and name index below, are all 0.
  put32(32, 0);
  put32(36, 0);
  // The sizes of the header and of one program header, which must agree with the 52 and 32 used to
  // place the table.
  put16(40, 52);
  put16(42, 32);
  put16(44, uint32_t(segments.size()));
  put16(46, 0);
  put16(48, 0);
  put16(50, 0);
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t ph = 52 + 32 * i;
    put32(ph, 1);  // PT_LOAD
    put32(ph + 4, segments[i].offset);
    // The virtual and the physical address are the same.
    put32(ph + 8, segments[i].vaddr);
    put32(ph + 12, segments[i].vaddr);
    // File size and memory size are equal, so no segment asks for zeroed memory behind its bytes.
    put32(ph + 16, segments[i].filesz);
    put32(ph + 20, segments[i].filesz);
    // Flags for read and execute, then an alignment of 4.
    put32(ph + 24, 5);
    put32(ph + 28, 4);
  }
  return f;
}

// Runs the built loader-emu as a child process on images in a scratch directory. The statics are
// shared with the suites derived from it: each suite fills them again before its first test and
// removes its directory after its last, which works because the suites of one process run one
// after another.
class LoaderEmuCommand : public testing::Test {
 protected:
  // Prepares two images: actions.img, whose deed a test picks with --args, and kernel.img, which
  // boots a compressed kernel whose bytes are known.
  static void SetUpTestSuite() {
    std::string templ = fs::temp_directory_path().string() + "/loader-emu-test-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const std::string tc = board_test::toolchains().front();
    const auto& image = board_test::image(tc, board_test::payload_stream(0x5D, 4096, board_test::pattern(100)),
                                          board_test::BoardProgram{"tests/emu/target", "emu_actions"});
    // The link map is written beside the image, as actions.img.map, which the bad-input cases
    // name.
    imagelib::write_image_outputs(dir_ + "/actions.img", image.linked);

    // A kernel as a user would wrap it: compressed by xz, size unknown.
    kernel_ = board_test::pattern(6000, 3);
    // Repetitive text after 6,000 bytes of pattern, so that the stream holds long matches as well
    // as literals.
    for (int i = 0; i < 300; ++i) {
      const std::string line = "line " + std::to_string(i) + " of a kernel that compresses\n";
      kernel_.insert(kernel_.end(), line.begin(), line.end());
    }
    write_bytes(dir_ + "/kernel", kernel_);
    // Needs the xz program on the PATH. The shell does the redirection; -k keeps the source file
    // and -c writes the stream to stdout.
    ASSERT_EQ(std::system(("xz --format=lzma -k -c " + dir_ + "/kernel > " + dir_ + "/kernel.lzma").c_str()), 0);
    const std::string lzma = read_text(dir_ + "/kernel.lzma");
    // Bytes 5 to 12 of the .lzma header hold the size, all 0xFF when it is unknown. The AND of the
    // first and the last is 0xFF only if both are.
    ASSERT_EQ(uint8_t(lzma[5]) & uint8_t(lzma[12]), 0xFF) << "xz wrote a known size";
    // No program is named here, unlike above, so this image takes the fixture's default one; its
    // decoded kernel is compared with kernel_ below.
    const auto& booted = board_test::image(tc, std::vector<uint8_t>(lzma.begin(), lzma.end()));
    imagelib::write_image_outputs(dir_ + "/kernel.img", booted.linked);
    actions_ = &image;
  }
  static void TearDownTestSuite() {
    // With an error code, a removal that fails does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // What a script would see of one run, and the peak memory of that process in KiB, as Linux
  // reports it.
  struct Run {
    int status;  // the exit status, or 128 + the signal
    std::string out, err;
    long max_rss_kb;
  };
  // "$DIR" stands for the scratch directory.
  static std::string with_dir(std::string text) {
    // Replaces the first occurrence only, so a string can name the scratch directory once.
    const size_t at = text.find("$DIR");
    if (at != std::string::npos) text.replace(at, 4, dir_);
    return text;
  }
  // Runs loader-emu with exactly these arguments, stdin empty.
  static Run run_argv(std::vector<std::string> args) {
    // args is the function's own copy; argv points into its strings, so the replacement has to
    // come before the pointers are taken.
    for (std::string& a : args) a = with_dir(a);
    const std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
    // execv takes pointers to non-const characters, hence the cast. The list must end with a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(LOADER_EMU)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child opens its files before it takes over descriptors 0, 1 and 2. O_TRUNC clears what
      // the previous run left, since every run writes to the same two paths.
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit skips the exit handlers and the buffers copied from
      // the test program, which would otherwise run and be flushed twice; 127 is a status that no
      // case expects.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, so the memory of an earlier run cannot count
    // against this one.
    wait4(pid, &status, 0, &usage);
    // A crash by signal 11 gives 139, so it cannot pass for one of the expected exit statuses.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(out_path),
            read_text(err_path), usage.ru_maxrss};
  }
  // The same with blank-separated arguments, then the image.
  static Run run(const std::string& args, const std::string& image = "actions.img") {
    // Arguments are split at blanks, so one that holds a blank, such as \" -1\", has to go through
    // run_argv. An empty image name leaves the image out, as --help needs.
    std::vector<std::string> argv;
    std::istringstream in(args);
    for (std::string a; in >> a;) argv.push_back(a);
    if (!image.empty()) argv.push_back("$DIR/" + image);
    return run_argv(argv);
  }

  // The scratch directory, without a slash at the end.
  static std::string dir_;
  // The kernel before compression, what the booted one is compared with.
  static std::vector<uint8_t> kernel_;
  // Points to the image that the fixture library hands out by reference; only the entry tests read
  // it, for a symbol.
  static const board_test::BoardImage* actions_;
};

std::string LoaderEmuCommand::dir_;
std::vector<uint8_t> LoaderEmuCommand::kernel_;
const board_test::BoardImage* LoaderEmuCommand::actions_;

// A command line without the image, and the exit status that it must give.
struct ExitCase {
  const char* name;
  const char* args;
  int status;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// LoaderEmuCommand is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoaderEmuExit : public LoaderEmuCommand, public testing::WithParamInterface<ExitCase> {};

TEST_P(LoaderEmuExit, StatusTellsTheOutcome) {
  const Run r = run(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  // None of these runs sends a character, and messages belong on stderr, so stdout must be empty
  // even for a usage error.
  EXPECT_EQ(r.out, "");
}

// Actions of tests/emu/target/actions.S in a0: 0 halt, 1 store, 6 jump, 7 count up.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LoaderEmuExit,
    testing::Values(ExitCase{"StopAtASymbol", "--stop-at load_and_start_kernel", 0},
                    ExitCase{"StopAtAnAddress", "--stop-at 0x81800000 --entry 0x81800000", 0},
                    ExitCase{"KernelEntered", "--args 6 0x80060000 0 0", 0},
                    ExitCase{"Halted", "--args 0 0 0 0", 1},
                    ExitCase{"BudgetSpent", "--args 7 0 0 0 --budget 100000", 2},
                    ExitCase{"TimeLimit", "--args 7 0 0 0 --budget none --time-limit 0.2", 2},
                    ExitCase{"Violation", "--args 1 0x80000000 0 0", 3},
                    ExitCase{"StopAtNeverReached", "--stop-at 0x80000000 --args 6 0x80060000 0 0", 4},
                    ExitCase{"UnknownOption", "--frobnicate", 64},
                    ExitCase{"MissingArgument", "--args 1 2", 64},
                    ExitCase{"BadNumber", "--budget 12q", 64},
                    ExitCase{"MapMissing", "--map /nonexistent/actions.map", 66}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs that cannot be booted, and outputs that cannot be written: each is
// refused with its own message and the input status, quickly and in little
// memory, never by a crash.
struct RefusalCase {
  // Arguments are kept as a list, so that they can hold blanks. \"says\" is a part of the expected
  // message, not all of it. The usage tests use the same struct.
  const char* name;
  std::vector<std::string> args;
  const char* says;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Adds files that look like images but cannot be booted, each wrong in one respect, so that the
// message can be tied to its cause.
class LoaderEmuBadInput : public LoaderEmuCommand, public testing::WithParamInterface<RefusalCase> {
 protected:
  static void SetUpTestSuite() {
    // The static function here hides the one of the base class, so the base has to be called by
    // hand; it also sets dir_, which the lines below use.
    LoaderEmuCommand::SetUpTestSuite();
    fs::create_directory(dir_ + "/a-directory");
    // Nothing ever writes to this FIFO: a plain open for reading would wait for ever, so the tool
    // has to look at the file type first.
    ASSERT_EQ(mkfifo((dir_ + "/a-fifo").c_str(), 0600), 0);
    // Sparse: 3 GiB that take no disk and must not be read.
    { std::ofstream(dir_ + "/huge"); }
    // 3 << 30 is 3,221,225,472, the size in the expected message; it does not fit an int, hence
    // the ll.
    ASSERT_EQ(truncate((dir_ + "/huge").c_str(), 3ll << 30), 0);
    write_bytes(dir_ + "/not-elf", board_test::pattern(400));
    // elf_file needs room for the full 52-byte header, so the file is made whole and then cut. The
    // magic stays intact, and only the length is wrong.
    std::vector<uint8_t> header = elf_file(0x80060000, {}, 52);
    header.resize(40);
    write_bytes(dir_ + "/short", header);
    // 380 bytes, segments at 0 and 0xFFFFFF00: their span is 4 GiB.
    write_bytes(dir_ + "/far-apart", elf_file(0, {{0, 116, 132}, {0xFFFFFF00, 248, 132}}, 380));
    // Both in the 64 MiB of RAM, but further apart than the loader can copy.
    write_bytes(dir_ + "/wide", elf_file(0x80060000, {{0x80060000, 116, 132}, {0x83FFFF00, 248, 132}}, 380));
    // The segment would end at 116 + 1000 = 1116, in a file of 380 bytes.
    write_bytes(dir_ + "/past-the-end", elf_file(0x80060000, {{0x80060000, 116, 1000}}, 380));
    // The 100 bytes at offset 84 end exactly at the 184 of the file, so only the address is at
    // fault.
    write_bytes(dir_ + "/on-the-monitor", elf_file(0x80001000, {{0x80001000, 84, 100}}, 184));
    // 100 segments that each name the whole 3,256-byte file.
    std::vector<Segment> same(100, Segment{0x80060000, 0, 3256});
    write_bytes(dir_ + "/shared-bytes", elf_file(0x80060000, same, 3256));
    write_bytes(dir_ + "/bad.map", board_test::pattern(200));
  }
};

// All of these share status 66, so the message is what tells one refusal from another. A child
// killed by a signal would give 128 or more and fail the first check.
TEST_P(LoaderEmuBadInput, IsRefusedNamingTheFileAndWhy) {
  const Run r = run_argv(GetParam().args);
  EXPECT_EQ(r.status, 66) << r.err;
  EXPECT_NE(r.err.find(with_dir(GetParam().says)), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_LT(r.max_rss_kb, kMaxRssKb);
}

// Given by hand in the cases with a bad image: the map is then a good one, and the refusal must
// come from the image.
const char* const kMap = "$DIR/actions.img.map";

// The last two cases use a good image and fail on an output instead. The dump also needs action 6,
// a jump to the load address, because a dump is written only when the kernel was entered.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LoaderEmuBadInput,
    testing::Values(
        RefusalCase{"ImageIsADirectory", {"$DIR/a-directory"}, "the image file $DIR/a-directory is a directory"},
        RefusalCase{"ImageIsDevZero", {"--map", kMap, "/dev/zero"}, "the image file /dev/zero is a character device, not a regular file"},
        RefusalCase{"ImageIsAFifoWithoutWriter", {"--map", kMap, "$DIR/a-fifo"}, "a-fifo is a FIFO, not a regular file"},
        RefusalCase{"ImageOfThreeGiB", {"--map", kMap, "$DIR/huge"}, "huge has 3221225472 bytes, more than"},
        RefusalCase{"MapIsADirectory", {"--map", "$DIR/a-directory", "$DIR/actions.img"},
                     "the link map $DIR/a-directory is a directory"},
        RefusalCase{"MapIsDevZero", {"--map", "/dev/zero", "$DIR/actions.img"},
                     "the link map /dev/zero is a character device, not a regular file"},
        RefusalCase{"MapIsNotAMap", {"--map", "$DIR/bad.map", "$DIR/actions.img"}, "the link map $DIR/bad.map: "},
        RefusalCase{"NotAnElfFile", {"--map", kMap, "$DIR/not-elf"}, "$DIR/not-elf: not a bootable image file: no ELF magic"},
        RefusalCase{"ShorterThanAHeader", {"--map", kMap, "$DIR/short"}, "shorter than an ELF32 header"},
        RefusalCase{"SegmentsFarApart", {"--map", kMap, "$DIR/far-apart"}, "does not fit the RAM"},
        RefusalCase{"SegmentsWiderThanTheRoom", {"--map", kMap, "$DIR/wide"},
                     "more than the 24772608 bytes that the loader can copy"},
        RefusalCase{"SegmentPastTheEndOfTheFile", {"--map", kMap, "$DIR/past-the-end"},
                     "segment 0 runs past the end of the file"},
        RefusalCase{"SegmentOnTheBootMonitor", {"--map", kMap, "$DIR/on-the-monitor"},
                     "overlaps the boot monitor"},
        RefusalCase{"SegmentsSharingFileBytes", {"--map", kMap, "$DIR/shared-bytes"},
                     "the segments add up to more than the file"},
        RefusalCase{"JsonIntoADirectory", {"--json", "$DIR/a-directory", "$DIR/actions.img"},
                     "cannot write $DIR/a-directory"},
        RefusalCase{"DumpIntoADirectory",
                     {"--args", "6", "0x80060000", "0", "0", "--dump-kernel", "$DIR/a-directory", "$DIR/actions.img"},
                     "cannot write $DIR/a-directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers as --help gives them, and nothing else: no sign, no blank, no
// octal, no exponent, no infinity; "none" is the one way to lift a limit.

class LoaderEmuUsage : public LoaderEmuCommand, public testing::WithParamInterface<RefusalCase> {};

// The image put at the end is a good one, so only the option before it can cause the error. Status
// 64 stands for a bad command line, 66 for a bad file.
TEST_P(LoaderEmuUsage, IsAUsageError) {
  std::vector<std::string> args = GetParam().args;
  args.push_back("$DIR/actions.img");
  const Run r = run_argv(args);
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Several values sit just past a limit: 86401 is one second over a day, 0.0004 is less than a
// millisecond, 0x100000000 is one more than 32 bits hold, and 0x18021000 is a page above the
// largest RAM size that the test further down accepts.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LoaderEmuUsage,
    testing::Values(
        RefusalCase{"BudgetWithALeadingBlank", {"--budget", " -1"}, "--budget: not a number"},
        RefusalCase{"BudgetNegative", {"--budget", "-1"}, "--budget: not a number"},
        RefusalCase{"BudgetZero", {"--budget", "0"}, "give none for no limit"},
        RefusalCase{"TimeLimitTiny", {"--time-limit", "1e-9"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitInfinite", {"--time-limit", "inf"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitNan", {"--time-limit", "nan"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitZero", {"--time-limit", "0"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitBelowAMillisecond", {"--time-limit", "0.0004"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitWithABlank", {"--time-limit", " 5"}, "--time-limit: give seconds"},
        RefusalCase{"TimeLimitOverADay", {"--time-limit", "86401"}, "--time-limit: give seconds"},
        RefusalCase{"ArgsHexWithoutDigits", {"--args", "0x", "0", "0", "0"}, "--args: not a number"},
        RefusalCase{"ArgsAboveThirtyTwoBits", {"--args", "0x100000000", "0", "0", "0"}, "--args: not a number"},
        RefusalCase{"EntryWithASuffix", {"--entry", "8M"}, "--entry: not a number"},
        RefusalCase{"RamSizeReachingTheUart", {"--ram-size", "0x18021000"}, "would reach the UART"},
        RefusalCase{"RamSizeOfTheWholeWindow", {"--ram-size", "512M"}, "would reach the UART"},
        RefusalCase{"RamSizeNotInPages", {"--ram-size", "4097"}, "multiple of 4 KiB"},
        RefusalCase{"RamSizeZero", {"--ram-size", "0"}, "multiple of 4 KiB"},
        RefusalCase{"StopAtNeitherSymbolNorAddress", {"--stop-at", "no_such_symbol"},
                  "neither an address nor a symbol"}),
    [](const auto& info) { return std::string(info.param.name); });

// Read as octal, 010 would be 8, the deed that sends a character. That run ends in a halt with
// status 1 as well, so it is the a0 in the report that decides.
TEST_F(LoaderEmuCommand, ArgsAreDecimalEvenWithALeadingZero) {
  const std::string json = dir_ + "/args.json";
  ASSERT_EQ(run("--args 010 0x10 0 0 --json " + json).status, 1);  // action 10: none, so the halt
  const std::string text = read_text(json);
  EXPECT_NE(text.find("\"a0\": 10,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"a1\": 16,"), std::string::npos) << text;
}

// Both spellings are the same size: 393344 * 1024 is 0x18020000. RAM of that size ends where the
// UART begins and does not yet overlap it.
TEST_F(LoaderEmuCommand, LargestRamBelowTheUartBoots) {
  for (const char* size : {"0x18020000", "393344K"})
    EXPECT_EQ(run(std::string("--ram-size ") + size + " --args 6 0x80060000 0 0").status, 0) << size;
}

// With no limit left, the deed must end by itself, so this one enters the kernel.
TEST_F(LoaderEmuCommand, NoneLiftsTheLimits) {
  EXPECT_EQ(run("--budget none --time-limit none --args 6 0x80060000 0 0").status, 0);
}

// The routine halts after sending, hence status 1. stdout holds the one byte, with no line end
// added.
TEST_F(LoaderEmuCommand, ConsoleBytesGoToStdoutAsSent) {
  const Run r = run("--args 8 0 0x41 0");  // put_char 'A'
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
}

// Stopping at the main routine comes before any deed is done, so a0 to a3 still hold the
// arguments. The keys that end in \"[{\" ask for a list with at least one entry.
TEST_F(LoaderEmuCommand, JsonReportNamesOutcomeTraceAndRegisters) {
  const std::string json = dir_ + "/report.json";
  ASSERT_EQ(run("--stop-at load_and_start_kernel --args 1 2 3 4 --json " + json).status, 0);
  const std::string text = read_text(json);
  for (const char* key : {"\"outcome\": \"stopped\"", "\"violation\": null", "\"a0\": 1", "\"a3\": 4",
                          "\"cp0_writes\": [{\"reg\": 18, \"sel\": 0, \"value\": 0}", "\"cache_lines\": {\"16\": [{",
                          "\"kind\": \"sync\"", "\"instructions\": ", "\"kernel_sha256\": null",
                          "\"console_cut\": false"})
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

// The digest is worked out from the kernel before compression, so summary, report and dump are
// each checked against the source and not merely against one another.
TEST_F(LoaderEmuCommand, SummaryJsonAndDumpNameTheBootedKernel) {
  const std::string json = dir_ + "/kernel.json", dump = dir_ + "/kernel.dump";
  const Run r = run("--json " + json + " --dump-kernel " + dump, "kernel.img");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sha = imagelib::sha256_hex(kernel_.data(), kernel_.size());
  EXPECT_NE(r.err.find("kernel: " + std::to_string(kernel_.size()) + " bytes at 0x80060000, sha256 " + sha + "\n"),
            std::string::npos)
      << r.err;
  const std::string text = read_text(json);
  EXPECT_NE(text.find("\"kernel_size\": " + std::to_string(kernel_.size()) + ","), std::string::npos) << text;
  EXPECT_NE(text.find("\"kernel_sha256\": \"" + sha + "\""), std::string::npos) << text;
  EXPECT_EQ(read_text(dump), std::string(kernel_.begin(), kernel_.end()));
}

// Without --args a0 is 0, so the run halts. The missing dump must be reported, not left as an
// empty file.
TEST_F(LoaderEmuCommand, DumpIsNotWrittenWithoutAKernel) {
  const std::string dump = dir_ + "/none.dump";
  const Run r = run("--dump-kernel " + dump);  // action 0: the halt
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dump));
  EXPECT_NE(r.err.find("the kernel was not entered: " + dump + " not written"), std::string::npos) << r.err;
}

// Start-up copies the image forward, lowest word first, to the run address:
// an image entered below it that reaches into the copy overwrites words it
// has yet to read, and one entered above it, inside the copy, overwrites
// start-up's own instructions.
struct EntryCase {
  // An entry is the run address plus from_run times the size of the copy, plus bytes. This lets
  // the table speak of the copy's edges without knowing how large the linked image is.
  const char* name;
  int64_t from_run;  // the image's first byte, relative to the run address, in units of the copy's size
  int64_t bytes;     // ... plus these bytes
  const char* warning;  // what the warning says, if any
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class LoaderEmuEntry : public LoaderEmuCommand, public testing::WithParamInterface<EntryCase> {};

// Only the warning is checked, not the status, as a start-up that overwrites itself may end in any
// way.
TEST_P(LoaderEmuEntry, WarnsWhenTheCopyWouldOverwriteItsSourceOrItself) {
  const EntryCase& c = GetParam();
  // The copy runs from the run address up to loader_globals, so its size comes from the link.
  const uint32_t copied = actions_->symbol("loader_globals") - board::kRunAddress;
  // Worked out in 64-bit signed numbers, since from_run and bytes can be negative. With a copy of
  // 0x2000 bytes, -1 and 4 give the run address - 0x1FFC, so the last word of the image lies on
  // the first word of the copy.
  const uint32_t entry = uint32_t(int64_t(board::kRunAddress) + c.from_run * copied + c.bytes);
  char arg[16];
  std::snprintf(arg, sizeof arg, "0x%08x", entry);
  const Run r = run(std::string("--budget 20000000 --entry ") + arg);
  // Compares two truth values, so a warning that should not be there fails just as a missing one
  // does.
  EXPECT_EQ(r.err.find("start-up's forward copy will overwrite") != std::string::npos, *c.warning != 0) << r.err;
  if (*c.warning) {
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  }
}

// Entered one word below, the first store lands on the second word of the source before it is
// read. At the run address itself each word is copied onto itself, which changes nothing. At -1
// and 1 with no extra bytes, image and copy touch without sharing a word, so there is nothing to
// warn of.
INSTANTIATE_TEST_SUITE_P(
    Placements, LoaderEmuEntry,
    testing::Values(EntryCase{"EndingJustBelowTheRunAddress", -1, 0, ""},
                    EntryCase{"OneWordIntoTheCopy", -1, 4, "overwrite its own source"},
                    EntryCase{"OneWordBelow", 0, -4, "overwrite its own source"},
                    EntryCase{"AtTheRunAddress", 0, 0, ""},
                    EntryCase{"OneWordAboveTheRunAddress", 0, 4, "overwrite start-up itself"},
                    EntryCase{"InsideTheCopy", 0, 256, "overwrite start-up itself"},
                    EntryCase{"JustAboveTheCopy", 1, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Help that was asked for goes to stdout with status 0, unlike a usage error, and needs no image.
TEST_F(LoaderEmuCommand, HelpDocumentsTheExitStatusAndTheLimits) {
  const Run r = run("--help", "");
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"Exit status", "  4   --stop-at was never reached", "  70  ", "none: no limit",
                           "--dump-kernel FILE", "0x18020000"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

}  // namespace
