// loader-emu as a script sees it: exit status by outcome, the console on
// stdout and nothing else there, the JSON report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/board_fixture.h"
#include "tools/imagelib/outputs.h"

namespace {

namespace fs = std::filesystem;

class LoaderEmuCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string templ = fs::temp_directory_path().string() + "/loader-emu-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const auto& image = board_test::image(board_test::toolchains().front(),
                                          board_test::payload_stream(0x5D, 4096, board_test::pattern(100)),
                                          board_test::BoardProgram{"tests/emu/target", "emu_actions"});
    imagelib::write_image_outputs(dir_ + "/actions.img", image.linked);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  struct Run {
    int status;
    std::string out;
  };
  // Runs loader-emu with these arguments on the actions image, stderr discarded.
  static Run run(const std::string& args, const std::string& image = "actions.img") {
    const std::string command =
        std::string(LOADER_EMU) + " " + args + " " + dir_ + "/" + image + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  static std::string dir_;
};

std::string LoaderEmuCommand::dir_;

struct ExitCase {
  const char* name;
  const char* args;
  int status;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class LoaderEmuExit : public LoaderEmuCommand, public testing::WithParamInterface<ExitCase> {};

TEST_P(LoaderEmuExit, StatusTellsTheOutcome) {
  const Run r = run(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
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
                    ExitCase{"Violation", "--args 1 0x80000000 0 0", 3},
                    ExitCase{"UnknownOption", "--frobnicate", 64},
                    ExitCase{"MissingArgument", "--args 1 2", 64},
                    ExitCase{"BadNumber", "--budget 12q", 64},
                    ExitCase{"MapMissing", "--map /nonexistent/actions.map", 66}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderEmuCommand, ImageFileMissingIsAnInputError) {
  EXPECT_EQ(run("", "missing.img").status, 66);
}

TEST_F(LoaderEmuCommand, ConsoleBytesGoToStdoutAsSent) {
  const Run r = run("--args 8 0 0x41 0");  // put_char 'A'
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
}

TEST_F(LoaderEmuCommand, JsonReportNamesOutcomeTraceAndRegisters) {
  const std::string json = dir_ + "/report.json";
  ASSERT_EQ(run("--stop-at load_and_start_kernel --args 1 2 3 4 --json " + json).status, 0);
  std::ifstream in(json);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  for (const char* key : {"\"outcome\": \"stopped\"", "\"violation\": null", "\"a0\": 1", "\"a3\": 4",
                          "\"cp0_writes\": [{\"reg\": 18, \"sel\": 0, \"value\": 0}", "\"cache_lines\": {\"16\": [{",
                          "\"kind\": \"sync\"", "\"instructions\": "})
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

TEST_F(LoaderEmuCommand, HelpDocumentsTheExitStatus) {
  const Run r = run("--help", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

}  // namespace
