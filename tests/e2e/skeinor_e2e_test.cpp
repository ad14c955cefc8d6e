// skeinor end to end: output bytes, console text and exit status.
#include <gtest/gtest.h>

#include <cerrno>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "e2e/run_case.h"

namespace e2e {
namespace {

TEST(Skeinor, JoinsTheMatchingFilesInNameOrderWithLfLineEnds) {
  TempDir dir;
  dir.Write("b.log",
            "\xEF\xBB\xBF"
            "b1\r\nb2");                   // byte-order mark, no final line end
  dir.Write("a.log", "a1\r\n\r\na3\r\n");  // CR LF, an empty line
  dir.Write("C.log", "C1\rC2\r");          // lone CR
  dir.Write("d.log", "");                  // contributes nothing
  dir.Write("notes.txt", "not matched\n");
  dir.MakeDirectory("dir.log");  // directories are left out
  const RunResult result = RunTool(Program::Skeinor, {"*.log", "all.txt"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + FileDone("C.log", 2) + FileDone("a.log", 3) +
                            FileDone("b.log", 2) + FileDone("d.log", 0));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("all.txt"), TextFile({"C1", "C2", "a1", "", "a3", "b1", "b2"}));
}

TEST(Skeinor, NeverReadsItsOwnOutputAndRefusesItNextTime) {
  TempDir dir;
  dir.Write("x.log", "x\n");
  RunResult result = RunTool(Program::Skeinor, {"*.log", "all.log"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("all.log"), TextFile({"x"}));
  result = RunTool(Program::Skeinor, {"*.log", "all.log"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Skeinor) +
                Lines({"Output file all.log already exists. Please remove this file."}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(dir.Read("all.log"), TextFile({"x"}));
}

TEST(Skeinor, MaskWithADirectoryPartKeepsIt) {
  TempDir dir;
  dir.MakeDirectory("logs");
  dir.Write("logs/access.log.1", "one\n");
  dir.Write("logs/access.log", "zero\n");
  const RunResult result = RunTool(Program::Skeinor, {"logs/access.log*", "all.txt"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + FileDone("logs/access.log", 1) +
                            FileDone("logs/access.log.1", 1));
  EXPECT_EQ(dir.Read("all.txt"), TextFile({"zero", "one"}));
}

TEST(Skeinor, ProgressEveryThousandLines) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "l\n";
  dir.Write("a.log", lines);
  dir.Write("b.log", lines.substr(2));
  const RunResult result = RunTool(Program::Skeinor, {"*.log", "all.txt"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + Progress("a.log", 0) + Progress("a.log", 1000) +
                            Progress("a.log", 1000) + LineBreak() + FileDone("b.log", 999));
}

// Lines ending in LF or in CR LF.
TEST(Skeinor, InvalidUtf8InALaterFileKeepsEverythingBeforeItsBlock) {
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    TempDir dir;
    dir.Write("a.log", "first\r\nfile");
    std::string second;
    std::string written;
    const std::string line = std::string("0123456789abcde").substr(0, 16 - lineEnd.size());
    while (second.size() < 8192) {  // two whole blocks
      second += line + lineEnd;
      written += line + "\n";
    }
    dir.Write("b.log", second + "ok" + lineEnd + "\xC0\xAF\n");  // overlong '/' in block 2
    const RunResult result = RunTool(Program::Skeinor, {"*.log", "all.txt"}, dir);
    EXPECT_EQ(result.out, Opening(Program::Skeinor) + FileDone("a.log", 2) + Progress("b.log", 0) +
                              Lines({kInvalidUtf8}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Read("all.txt"), TextFile({"first", "file"}) + written)
        << "line end " << lineEnd.size();
  }
}

// Runs that end before any file is read.
INSTANTIATE_TEST_SUITE_P(
    Skeinor, Runs,
    ::testing::Values(
        RunCase{"RefusesAnExistingDestinationEvenWhenNothingMatches",
                Program::Skeinor,
                {{"all.txt", "precious"}},
                {"*.none", "all.txt"},
                Lines({"Output file all.txt already exists. Please remove this file."}),
                1,
                {{"all.txt", "precious"}}},
        // Directories are left out; nothing matching creates no destination.
        RunCase{"NothingMatchesButADirectory",
                Program::Skeinor,
                {{"only.log/", ""}},
                {"*.log", "all.txt"},
                Lines({"Error: No files found matching *.log"}),
                1,
                {{"only.log/", ""}}},
        RunCase{"NothingMatchesInAMissingFolder",
                Program::Skeinor,
                {{"only.log/", ""}},
                {"missing/*.log", "all.txt"},
                Lines({"Error: No files found matching missing/*.log"}),
                1,
                {{"only.log/", ""}}},
        RunCase{"BracketsAreNoCharacterClass",
                Program::Skeinor,
                {{"only.log/", ""}},
                {"[ab].txt", "all.txt"},
                Lines({"Error: No files found matching [ab].txt"}),
                1,
                {{"only.log/", ""}}},
        RunCase{"DestinationDirectoryIsACreateError",
                Program::Skeinor,
                {{"a.log", "a\n"}, {"out/", ""}},
                {"*.log", "out"},
                CreateError("{dir}/out", EEXIST),
                1,
                {{"a.log", "a\n"}, {"out/", ""}}}),
    RunCaseName);

}  // namespace
}  // namespace e2e
