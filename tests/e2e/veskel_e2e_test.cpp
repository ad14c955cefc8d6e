// veskel end to end: output bytes, console text and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "e2e/run_case.h"

namespace e2e {
namespace {

TEST(Veskel, AnonymisesEveryLineWhateverItsLineEnd) {
  TempDir dir;
  dir.Write("in.log", "\xEF\xBB\xBF" + kLine1 + "\r\n" + kLine2 + "\r" + "no quotes here\n\n" +
                          "\"-\" 400\n" + kLine1);
  const RunResult result = RunTool(Program::Veskel, {"in.log", "out.log"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Veskel) + Progress("in.log", 6));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("out.log"), TextFile({kAnon1, kAnon2, "", "", "\"-\"", kAnon1}));
  EXPECT_EQ(dir.Read("in.log").substr(3, kLine1.size()), kLine1);  // the source is untouched
}

TEST(Veskel, ShowsProgressEveryThousandLinesAndAtTheEnd) {
  for (const long lines : {999L, 1000L, 2500L}) {
    TempDir dir;
    std::string input;
    for (long i = 0; i < lines; ++i) input += kLine1 + "\n";
    dir.Write("in.log", input);
    const RunResult result = RunTool(Program::Veskel, {"in.log", "out.log"}, dir);
    std::string expected = Opening(Program::Veskel);
    for (long n = 1000; n <= lines; n += 1000) expected += Progress("in.log", n);
    expected += Progress("in.log", lines);
    EXPECT_EQ(result.out, expected) << lines;
    EXPECT_EQ(dir.Read("out.log").size(), 3 + (kAnon1.size() + 1) * static_cast<size_t>(lines));
  }
}

TEST(Veskel, DestinationThatCannotBeCreated) {
  TempDir dir;
  dir.Write("in.log", kLine1);
  dir.MakeDirectory("outdir");
  dir.Link(dir / "target.log", "link.log");
  struct Case {
    std::string dest;
    int error;
  };
  for (const Case& c :
       {Case{"outdir", EEXIST}, Case{"nofolder/out.log", ENOENT}, Case{"link.log", EEXIST}}) {
    const RunResult result = RunTool(Program::Veskel, {"in.log", c.dest}, dir);
    EXPECT_EQ(result.out, Opening(Program::Veskel) + CreateError(dir, c.dest, c.error));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_FALSE(dir.Exists("target.log"));  // nothing was created behind the dangling link
}

TEST(Veskel, InvalidUtf8KeepsTheLinesOfEarlierBlocks) {
  // 4096-byte blocks: lines ending in block 0 are written; block 1 holds the invalid byte.
  TempDir dir;
  const std::string line = std::string(99, 'x') + " \"r\"";  // 103 bytes + LF
  std::string input;
  while (input.size() + line.size() + 1 <= 4096) input += line + "\n";
  const size_t kept = input.size() / (line.size() + 1);
  input += std::string(4096 - input.size(), 'y');  // a line running into block 1
  input += "z\xE4z\n" + line + "\n";
  dir.Write("in.log", input);
  const RunResult result = RunTool(Program::Veskel, {"in.log", "out.log"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Veskel) + Lines({kInvalidUtf8}));
  EXPECT_EQ(result.status, 1);
  std::string expected = "\xEF\xBB\xBF";
  const std::string anonymised = "204698ef \"r\"";
  for (size_t i = 0; i < kept; ++i) expected += anonymised + "\n";
  EXPECT_EQ(dir.Read("out.log"), expected);
}

TEST(Veskel, FullDiskIsAWriteErrorAndKeepsWhatWasWritten) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 20000; ++i) input += kLine1 + "\n";
  dir.Write("in.log", input);
  const RunResult result =
      RunTool(Program::Veskel, {"in.log", "out.log"}, dir, {.fileSizeLimit = 100000});
  EXPECT_EQ(result.status, 1);
  // The progress line ends with a carriage return; the error line follows it.
  const std::string tail = Lines({"\rError: Stream-Schreibfehler"});
  EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), tail.size())), tail);
  std::string full = "\xEF\xBB\xBF";
  for (int i = 0; i < 20000; ++i) full += kAnon1 + "\n";
  EXPECT_EQ(dir.Read("out.log"), full.substr(0, 100000));
}

// Runs whose whole console text and files are known beforehand.
INSTANTIATE_TEST_SUITE_P(
    Veskel, Runs,
    ::testing::Values(
        RunCase{"EmptySourceGivesTheByteOrderMarkAlone",
                Program::Veskel,
                {{"in.log", ""}},
                {"in.log", "out.log"},
                Progress("in.log", 0),
                0,
                {{"in.log", ""}, {"out.log", kBom}}},
        // An existing destination is refused first, whatever the source; nothing is touched.
        RunCase{"RefusesAnExistingDestination",
                Program::Veskel,
                {{"out.log", "precious"}, {"in.log", kLine1}},
                {"in.log", "out.log"},
                Lines({"Output file 'out.log' already exists."}),
                1,
                {{"out.log", "precious"}, {"in.log", kLine1}}},
        RunCase{"RefusesAnExistingDestinationBeforeAMissingSource",
                Program::Veskel,
                {{"out.log", "precious"}, {"in.log", kLine1}},
                {"missing.log", "out.log"},
                Lines({"Output file 'out.log' already exists."}),
                1,
                {{"out.log", "precious"}, {"in.log", kLine1}}},
        RunCase{"RefusesTheSourceAsDestination",
                Program::Veskel,
                {{"out.log", "precious"}, {"in.log", kLine1}},
                {"out.log", "out.log"},
                Lines({"Output file 'out.log' already exists."}),
                1,
                {{"out.log", "precious"}, {"in.log", kLine1}}},
        RunCase{"ReportsAMissingSource",
                Program::Veskel,
                {{"logs/", ""}},
                {"missing.log", "out.log"},
                Lines({"Input file 'missing.log' not found."}),
                1,
                {{"logs/", ""}}},
        RunCase{"ReportsAFolderAsAMissingSource",
                Program::Veskel,
                {{"logs/", ""}},
                {"logs", "out.log"},
                Lines({"Input file 'logs' not found."}),
                1,
                {{"logs/", ""}}}),
    RunCaseName);

}  // namespace
}  // namespace e2e
