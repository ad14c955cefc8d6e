// The frame every program shares: usage listing, help, unfit command lines, exit statuses.
#include <gtest/gtest.h>

#include "e2e/expectations.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

struct FrameCase {
  Program program;
  std::vector<std::string> arguments;
  int status;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << ExecutableName(c.program);
  for (const std::string& argument : c.arguments) *os << " '" << argument << "'";
}

class UsageListing : public ::testing::TestWithParam<FrameCase> {};

TEST_P(UsageListing, ShowsTheListingWaitsForOneLineAndEnds) {
  const FrameCase& c = GetParam();
  TempDir dir;
  dir.Write("keep.txt", "x");
  const RunResult result = RunTool(c.program, c.arguments, dir, {.input = "\nnot read\n"});
  EXPECT_EQ(result.out, Usage(c.program));
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.txt"});  // no run took place
}

INSTANTIATE_TEST_SUITE_P(
    Frame, UsageListing,
    ::testing::Values(
        // Unfit: status 2.
        FrameCase{Program::Skeinor, {}, 2}, FrameCase{Program::Tolvane, {}, 2},
        FrameCase{Program::Veskel, {}, 2}, FrameCase{Program::Skeinor, {"*.log"}, 2},
        FrameCase{Program::Skeinor, {"a", "b", "c"}, 2},
        FrameCase{Program::Skeinor, {"-x", "a", "b"}, 2},
        FrameCase{Program::Veskel, {"-a.log", "out.log"}, 2},
        FrameCase{Program::Tolvane, {"*.log", "-y:1"}, 2},
        FrameCase{Program::Tolvane, {"*.log", "--yes=true"}, 2},
        FrameCase{Program::Tolvane, {"-y"}, 2},
        FrameCase{Program::Veskel, {"/DestFileName", "in.log"}, 2},
        FrameCase{Program::Veskel, {"", "in.log", ""}, 2},
        // Help: status 0, whatever else is given.
        FrameCase{Program::Skeinor, {"-h"}, 0}, FrameCase{Program::Skeinor, {"/?"}, 0},
        FrameCase{Program::Tolvane, {"--help"}, 0}, FrameCase{Program::Tolvane, {"-?"}, 0},
        FrameCase{Program::Veskel, {"/H"}, 0}, FrameCase{Program::Veskel, {"a", "b", "--HELP"}, 0},
        FrameCase{Program::Veskel, {"-Help"}, 0}));

TEST(Frame, UsageEndsAtOnceAtTheEndOfInput) {
  TempDir dir;
  const RunResult result = RunTool(Program::Tolvane, {}, dir, {.input = ""});
  EXPECT_EQ(result.out, Usage(Program::Tolvane));
  EXPECT_EQ(result.status, 2);
}

TEST(Frame, VersionIsOneLineWithTheProgramsName) {
  TempDir dir;
  for (Program program : {Program::Skeinor, Program::Tolvane, Program::Veskel}) {
    for (const char* form : {"--version", "-VERSION", "/Version"}) {
      const RunResult result = RunTool(program, {form}, dir);
      EXPECT_EQ(result.out, Lines({ExecutableName(program) + " " + PELLAMY_VERSION})) << form;
      EXPECT_EQ(result.status, 0);
    }
  }
}

}  // namespace
}  // namespace e2e
