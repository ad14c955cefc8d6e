// The system's limits: too few threads, too few descriptors, a line that never ends. A run under
// a limit gives what the same run without it gives, as long as one thread and the descriptors of
// one input and the output are there; a stop ends a run in any line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "tests/support/compress.h"

namespace e2e {
namespace {

using pellamy::testing::Gzip;

// Access log lines, numbered from first.
std::string LogLines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "192.0.2." + std::to_string(i % 250) + " - - [17/May/2015:10:05:03 +0000] \"GET /" +
            std::to_string(i) + " HTTP/1.1\" 200 " + std::to_string(i % 9000) + "\n";
  }
  return text;
}

// Compressed rotations and a plain log, in a folder open to an unprivileged run.
void WriteLogs(const TempDir& dir, int files) {
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "access.log.%04d.gz", i);
    dir.Write(name, Gzip(LogLines(i * 7, 1 + i % 13)));
  }
  dir.Write("big.log.gz", Gzip(LogLines(0, 30000)));
  dir.Write("big.log", LogLines(0, 30000));
}

// Programs built with the sanitizers cannot run under these limits: their run-time needs
// threads and descriptors of its own (the leak checker's thread at the end, pipes to probe
// memory).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedPrograms = true;
#else
constexpr bool kSanitizedPrograms = false;
#endif
constexpr const char* kSanitizedReason =
    "the sanitizers' run-time needs threads and descriptors beyond the limit";

struct LimitCase {
  const char* name;
  Program program;
  std::vector<std::string> arguments;
  std::string output;
  RunOptions limit;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public ::testing::TestWithParam<LimitCase> {};

// The run under the limit against the same run without it, each in a folder of its own.
TEST_P(Limits, GiveWhatTheRunWithoutThemGives) {
  const LimitCase& c = GetParam();
  if (TestsWindowsPrograms()) {
    GTEST_SKIP() << "the limits are set for the launcher (Wine), which needs threads and "
                    "descriptors of its own";
  }
  if (kSanitizedPrograms) GTEST_SKIP() << kSanitizedReason;
  if (c.limit.unprivileged && !CanRunUnprivileged()) {
    GTEST_SKIP() << "the limit on processes holds only for a user that is not root, and this "
                    "process can neither run unprivileged nor become the user nobody";
  }
  TempDir free, limited;
  WriteLogs(free, 300);
  WriteLogs(limited, 300);
  const RunResult expected = RunTool(c.program, c.arguments, free);
  ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
  const RunResult result = RunTool(c.program, c.arguments, limited, c.limit);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(limited.Read(c.output), free.Read(c.output));
}

// The least a run on one thread needs: the three standard streams, the output and one input.
constexpr long kFewestDescriptors = 5;

INSTANTIATE_TEST_SUITE_P(Cases, Limits,
                         ::testing::Values(
                             // No thread besides the program's own, and a few.
                             LimitCase{"VeskelCompressedOneThread",
                                       Program::Veskel,
                                       {"big.log.gz", "out.log"},
                                       "out.log",
                                       {.unprivileged = true, .processLimit = 1}},
                             LimitCase{"VeskelCompressedThreeThreads",
                                       Program::Veskel,
                                       {"big.log.gz", "out.log"},
                                       "out.log",
                                       {.unprivileged = true, .processLimit = 3}},
                             LimitCase{"VeskelPlainTwoThreads",
                                       Program::Veskel,
                                       {"big.log", "out.log"},
                                       "out.log",
                                       {.unprivileged = true, .processLimit = 2}},
                             LimitCase{"SkeinorOneThread",
                                       Program::Skeinor,
                                       {"access.log.*", "all.log"},
                                       "all.log",
                                       {.unprivileged = true, .processLimit = 1}},
                             LimitCase{"SkeinorFourThreads",
                                       Program::Skeinor,
                                       {"access.log.*", "all.log"},
                                       "all.log",
                                       {.unprivileged = true, .processLimit = 4}},
                             // Descriptors for the output and one input, and a few more.
                             LimitCase{"SkeinorFewestDescriptors",
                                       Program::Skeinor,
                                       {"access.log.*", "all.log"},
                                       "all.log",
                                       {.openFileLimit = kFewestDescriptors}},
                             LimitCase{"SkeinorTenDescriptors",
                                       Program::Skeinor,
                                       {"access.log.*", "all.log"},
                                       "all.log",
                                       {.openFileLimit = 10}},
                             LimitCase{"SkeinorTwelveDescriptors",
                                       Program::Skeinor,
                                       {"access.log.*", "all.log"},
                                       "all.log",
                                       {.openFileLimit = 12}},
                             LimitCase{"VeskelFewestDescriptors",
                                       Program::Veskel,
                                       {"big.log.gz", "out.log"},
                                       "out.log",
                                       {.openFileLimit = kFewestDescriptors}}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return info.param.name;
                         });

// One descriptor fewer than the least: the first input cannot be opened, as on one thread.
TEST(Limits, TooFewDescriptorsFailAtTheFirstInput) {
  if (TestsWindowsPrograms()) GTEST_SKIP() << "the limit would be set for the launcher (Wine)";
  if (kSanitizedPrograms) GTEST_SKIP() << kSanitizedReason;
  TempDir dir;
  WriteLogs(dir, 3);
  const RunResult result = RunTool(Program::Skeinor, {"access.log.*", "all.log"}, dir,
                                   {.openFileLimit = kFewestDescriptors - 1});
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + Progress("access.log.0000.gz", 0) +
                            OpenError(dir, "access.log.0000.gz", EMFILE));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(dir.Read("all.log"), kBom);
}

// A line that runs on for a terabyte (a sparse file: NUL bytes that take no disk) after 10000
// whole lines: a stop signal deep in it ends the run, with what a run on the whole lines alone
// gives: they are written, the half line is dropped. Without the stop the run would read for many
// minutes (and skeinor would try to hold the line).
TEST(Limits, AStopEndsALineThatRunsOn) {
  if (TestsWindowsPrograms()) GTEST_SKIP() << "POSIX signals do not reach Windows programs";
  constexpr int kLines = 10000;
  const std::string lines = LogLines(0, kLines);
  for (const Program program : {Program::Veskel, Program::Skeinor}) {
    TempDir whole;
    whole.Write("in.log", lines);
    const RunResult expected = RunTool(program, {"in.log", "out.log"}, whole);
    ASSERT_EQ(expected.status, 0);

    TempDir dir;
    const std::string path = dir.Write("in.log", lines + "192.0.2.7 - - [x] \"GET /");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(uint64_t{1} << 40)), 0);
    LiveRun run(program, {"in.log", "out.log"}, dir);
    // The run is deep in the long line: it has read far more than the whole lines.
    const long long deep = static_cast<long long>(lines.size()) + (64 << 20);
    if (run.BytesRead() < 0) GTEST_SKIP() << "no /proc/PID/io to see how far the run has read";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (run.BytesRead() < deep && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(run.BytesRead(), deep);
    run.Signal(SIGTERM);
    const RunResult result = run.Finish(false);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(dir.Read("out.log"), whole.Read("out.log"));
  }
}

}  // namespace
}  // namespace e2e
