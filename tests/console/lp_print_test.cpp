// lp_Print: the characters written for each format, the runs it hands to
// console_write, and the fatal error.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/lp_print.h"
#include "tests/console/fake_uart.h"

namespace {

using namespace std::string_literals;

struct SeenRun {
  uintptr_t context;
  const char* address;
  int32_t length;
  std::string bytes;
};

struct Halted {};

// Stands in for console_write and the halt: records each run and what
// console_write would send for it, and turns the halt into an exception.
class Recorder {
 public:
  std::vector<SeenRun> runs;
  std::string wire;
  bool halted = false;

  void write(uintptr_t context, const char* bytes, int32_t length) {
    runs.push_back({context, bytes, length, length > 0 ? std::string(bytes, length) : ""});
    console_write_with([this](int8_t c) { wire += static_cast<char>(c); }, bytes, length);
  }
  [[noreturn]] void halt() {
    halted = true;
    throw Halted{};
  }
};

struct Printed {
  std::string format;
  std::vector<SeenRun> runs;
  std::string wire;
  bool halted;
  int result;
};

Printed print(const char* format, ...) {
  Recorder out;
  int result = -1;
  va_list args;
  va_start(args, format);
  try {
    result = lp_print_with(out, format, args);
  } catch (const Halted&) {
  }
  va_end(args);
  return {format, out.runs, out.wire, out.halted, result};
}

template <class Out>
int print_to(Out& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = lp_print_with(out, format, args);
  va_end(args);
  return result;
}

bool is_end_of_output(const SeenRun& run) {
  return run.address == lp_print_end_of_output && run.length == 1 && run.address[0] == '\0';
}

bool is_fatal_message(const SeenRun& run) {
  return run.address == lp_print_fatal_message && run.length == 24 &&
         run.bytes == "fatal error in lp_Print!";
}

// Every run has context 0; the output ends with the end-of-output signal,
// which appears nowhere else, and lp_Print returns 0.
void expect_normal_end(const Printed& p) {
  EXPECT_FALSE(p.halted);
  EXPECT_EQ(p.result, 0);
  ASSERT_FALSE(p.runs.empty());
  EXPECT_TRUE(is_end_of_output(p.runs.back()));
  for (size_t i = 0; i < p.runs.size(); ++i) {
    EXPECT_EQ(p.runs[i].context, 0u) << i;
    if (i + 1 < p.runs.size()) {
      EXPECT_FALSE(is_end_of_output(p.runs[i])) << i;
    }
  }
}

struct TextCase {
  Printed printed;
  std::string wire;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE("format \"" + c.printed.format + "\"");
    EXPECT_EQ(c.printed.wire, c.wire);
    expect_normal_end(c.printed);
  }
}

const char kAbc[] = "abc";

TEST(LpPrint, WorkedExamples_WriteTheirCharacters) {
  expect_texts({
      {print("[%d][%5d][%-5d]", 42, -42, -42), "[42][  -42][-42  ]"},
      {print("[%05d][%-05d][%06d][%04d]", 42, 42, -42, -5), "[00042][42   ][-00042][-005]"},
      {print("[%b][%o][%O][%u][%U]", 5, 8, 9, 10, 11), "[101][10][11][10][11]"},
      {print("[%x][%X][%08X][%-8x]", 171, 171, 171, 171), "[ab][AB][000000AB][ab      ]"},
      {print("[%d][%u][%x][%D]", 0x80000000u, 0xffffffffu, 0, -7), "[-2147483648][4294967295][0][-7]"},
      {print("[%c][%3c][%-3c][%03c][%0c]", 65, 66, 67, 68, 69), "[A][  B][C  ][  D][E]"},
      {print("[%s][%8s][%-8s][%08s][%2s]", kAbc, kAbc, kAbc, kAbc, "abcdef"),
       "[abc][     abc][abc     ][     abc][abcdef]"},
      {print("[%5.3d][%.3s][%l5d]", 1, "hello", 2), "[    1][hello][    2]"},
      {print("[%lld][%0-5d][%d]", 42), "[ld][-5d][42]"},
      {print("[%%][%5%][%i][% d]"), "[%][%][i][ d]"},
      {print("abc%-05."), "abc"},
      {print("x%cy", 0), "xy"},
      {print("Starting kernel at %08x...\n\n", 0x80060000u), "Starting kernel at 80060000...\n\r\n\r"},
  });
}

TEST(LpPrint, GrammarEdges_WriteTheirCharacters) {
  expect_texts({
      {print(""), ""},
      // A format that ends inside a conversion ends the output there.
      {print("abc%"), "abc"},
      {print("abc%l"), "abc"},
      {print("abc%-"), "abc"},
      {print("abc%0"), "abc"},
      {print("abc%5"), "abc"},
      {print("abc%."), "abc"},
      {print("abc%.5"), "abc"},
      {print("abc%-05.12"), "abc"},
      // 'l' counts only directly after the '%'; misplaced, it is the
      // conversion character and takes no word.
      {print("[%l-5d]", 42), "[42   ]"},
      {print("[%-l5d][%5ld][%d]", 7), "[l5d][ld][7]"},
      // Flags out of order or repeated are no flags.
      {print("[%00d][%005x]", 3, 0xab), "[3][000ab]"},
      {print("[%--5d][%5-d][%d]", 9), "[-5d][-d][9]"},
      {print("[%+d][%hd][%B][%p]", 1), "[+d][hd][B][p]"},
      // Precision is skipped and cuts nothing.
      {print("[%.3s][%.d][%5.]][%.123456x]", "hello", 0, 0xff), "[hello][0][]][ff]"},
      // "c": width 0 or 1 gives one character; the fill is always blanks.
      {print("[%c][%1c][%-c][%-1c][%01c]", 'A', 'B', 'C', 'D', 'E'), "[A][B][C][D][E]"},
      {print("[%c][%c]", 0x12345641u, 0xffffff42u), "[A][B]"},
      // "s": the whole string, blanks to the width.
      {print("[%s][%3s][%-3s]", "", "", ""), "[][   ][   ]"},
      // NUL characters as fields: one alone is the end-of-output signal and
      // writes nothing, beside blanks it is a byte of the field.
      {print("x%cy", 0), "xy"},
      {print("x%2cy", 0), "x \0y"s},
      {print("x%-2cy", 0), "x\0 y"s},
      // Widths are 32 bits and signed.
      {print("[%4294967301d]", 42), "[   42]"},
      {print("[%4294967295d][%2147483648d][%-4294967295x]", 42, 42, 42), "[42][42][2a]"},
      {print("[%04294967295d]", -42), "[-42]"},
      {print("[%4294967295s][%2147483648s]", "ab", "cd"), "[ab][cd]"},
      // Our choice: a "c" whose width counts as negative is one character.
      {print("[%4294967295c][%-2147483648c]", 'A', 'B'), "[A][B]"},
      // Bytes 0x80 to 0xFF are text, or a conversion character written alone.
      {print("\x80" "a\xff%\xfe" "b"), "\x80" "a\xff\xfe" "b"},
      {print("%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6), "1 2 3 4 5 6"},
  });
}

const std::string k256(256, 'x');
const std::string k257(257, 'x');

TEST(LpPrintLimit, RunsAndFieldsOf256_AreWritten) {
  const std::string runs = std::string(200, 'a') + "%c" + std::string(200, 'b');
  expect_texts({
      {print(k256.c_str()), k256},
      {print(("%d" + k256 + "%d").c_str(), 1, 2), "1" + k256 + "2"},
      // Runs are limited one by one, not in total.
      {print(runs.c_str(), 'c'), std::string(200, 'a') + "c" + std::string(200, 'b')},
      {print("%256d", 1), std::string(255, ' ') + "1"},
      {print("%-0256d", -1), "-1" + std::string(254, ' ')},
      {print("%256c", 'c'), std::string(255, ' ') + "c"},
      {print("%s", k256.c_str()), k256},
      {print("%-256s", "s"), "s" + std::string(255, ' ')},
      // A conversion character that names no conversion knows no limit.
      {print("%257%"), "%"},
  });
}

TEST(LpPrintLimit, RunsAndFieldsOf257_WriteOnlyTheFatalMessageAndHalt) {
  const std::string long_run = "ab%d" + k257 + "%d";
  const struct {
    Printed printed;
    std::string before;  // written before the fatal error, and staying written
  } cases[] = {
      {print(k257.c_str()), ""},
      {print(long_run.c_str(), 1, 2), "ab1"},
      {print("[%257d]", 1), "["},
      {print("[%-257d]", 1), "["},
      {print("[%0257x]", 1), "["},
      {print("[%4294967553d]", 1), "["},  // 2^32 + 257
      {print("[%257c]", 'c'), "["},
      {print("[%257s]", "ab"), "["},
      {print("[%s]", k257.c_str()), "["},
      {print("[%2s]", k257.c_str()), "["},
  };
  for (const auto& c : cases) {
    const Printed& p = c.printed;
    SCOPED_TRACE("format \"" + p.format.substr(0, 20) + "\"");
    EXPECT_TRUE(p.halted);
    EXPECT_EQ(p.wire, c.before + "fatal error in lp_Print!");
    ASSERT_FALSE(p.runs.empty());
    EXPECT_TRUE(is_fatal_message(p.runs.back()));
    for (const SeenRun& run : p.runs) EXPECT_FALSE(is_end_of_output(run));
  }
}

// Plain text goes out straight from the format, each field from the one
// field buffer, the end-of-output signal from the strings region.
TEST(LpPrintRuns, StartingKernel_FourRunsFromFormatFieldBufferAndStrings) {
  const char format[] = "Starting kernel at %08x...\n\n";
  const Printed p = print(format, 0x80060000u);
  expect_normal_end(p);
  ASSERT_EQ(p.runs.size(), 4u);
  EXPECT_EQ(p.runs[0].address, format);
  EXPECT_EQ(p.runs[0].length, 19);
  EXPECT_EQ(p.runs[1].bytes, "80060000");
  EXPECT_EQ(p.runs[2].address, format + 23);
  EXPECT_EQ(p.runs[2].length, 5);
  EXPECT_EQ(p.wire.size(), 34u);
}

TEST(LpPrintRuns, EveryFieldAndText_IsOneRunInTheOrderOfTheText) {
  const char format[] = "%d%s|%c%q%%%5.2X";
  const char text[] = "str";
  const Printed p = print(format, 1, text, 0, 0xbeef);
  expect_normal_end(p);
  // An empty literal run goes out too; console_write writes nothing for it.
  const struct {
    const char* address;  // null: from the field buffer
    std::string bytes;
  } expected[] = {{format, ""},      {nullptr, "1"},   {format + 2, ""},  {nullptr, "str"},
                  {format + 4, "|"}, {nullptr, "\0"s}, {format + 7, ""},  {format + 8, "q"},
                  {format + 9, ""},  {format + 10, "%"}, {format + 11, ""}, {nullptr, " BEEF"},
                  {format + 16, ""}};
  ASSERT_EQ(p.runs.size(), std::size(expected) + 1);
  const char* field = p.runs[1].address;
  EXPECT_TRUE(field < format || field >= format + sizeof format);
  EXPECT_TRUE(field < text || field >= text + sizeof text);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(p.runs[i].address, expected[i].address ? expected[i].address : field) << i;
    EXPECT_EQ(p.runs[i].length, static_cast<int32_t>(expected[i].bytes.size())) << i;
    EXPECT_EQ(p.runs[i].bytes, expected[i].bytes) << i;
  }
  EXPECT_EQ(p.wire, "1str|q% BEEF");
}

// From the format to the UART: what the board's printf puts on the wire.
TEST(LpPrintOnTheWire, StartingKernel_Is34Bytes) {
  struct UartOutput {
    FakeUart uart;
    void write(uintptr_t, const char* bytes, int32_t length) { uart.console_write(bytes, length); }
    [[noreturn]] void halt() { throw Halted{}; }
  } out;
  EXPECT_EQ(print_to(out, "Starting kernel at %08x...\n\n", 0x80060000u), 0);
  EXPECT_EQ(out.uart.wire(), "Starting kernel at 80060000...\n\r\n\r");
  EXPECT_EQ(out.uart.wire().size(), 34u);
}

}  // namespace
