// File names on the console: control characters, bidirectional controls and bytes that are no
// UTF-8 are shown as escapes (\xHH, \uHHHH) wherever a name or a mask appears, while the files
// are still found, read and renamed by their true names. And tolvane's new names keep name order
// equal to number order when there are more than 999 files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

// Windows file names hold no control characters and no bytes that are no UTF-8.
constexpr const char* kNoSuchNames =
    "Windows file names cannot hold control characters or bytes that are no UTF-8";

struct ShownName {
  std::string name;   // the file's true name
  std::string shown;  // as the console shows it
  bool onWindows;     // a name Windows can hold
};

// Rotated logs with hostile names, in the order of their numbers. The first would erase its own
// listing line on a terminal (ESC [2K, then CR) and still be renamed after a "y".
const std::vector<ShownName> kRotatedLogs = {
    {"access.log.1\nfake", "access.log.1\\x0Afake", false},
    {"access.log.2\xE2\x80\xAE"
     "gol.txt",
     "access.log.2\\u202Egol.txt", true},
    {"access.log.3\xFF", "access.log.3\\xFF", false},
    {"access.log.4\xC2\x85", "access.log.4\\u0085", true},
    {"access.log.5\t\x7F", "access.log.5\\x09\\x7F", false},
    {"access.log.9\x1B[2K\r", "access.log.9\\x1B[2K\\x0D", false},  // its number is 92
};

TEST(Names, TolvaneShowsControlsInItsListingAndRenamesByTrueNames) {
  std::vector<ShownName> logs;
  for (const ShownName& log : kRotatedLogs) {
    if (log.onWindows || !TestsWindowsPrograms()) logs.push_back(log);
  }
  TempDir dir;
  for (const ShownName& log : logs) dir.Write(log.name, log.name);  // each holds its old name
  const RunResult result = RunTool(Program::Tolvane, {"access.log.*"}, dir, {.input = "y\n"});

  std::vector<std::string> listing;
  std::string renames;
  for (size_t i = 0; i < logs.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%.3zu", logs.size() - i);
    listing.push_back(std::string(number) + "  " + logs[i].shown);
    renames += Renaming(logs[i].shown, std::string("file.") + number);
  }
  EXPECT_EQ(result.out, Opening(Program::Tolvane) + Listing(listing) + Question() + renames);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(dir.List().size(), logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file.%.3zu", logs.size() - i);
    EXPECT_EQ(dir.Read(name), logs[i].name) << name;
  }
}

TEST(Names, TolvaneShowsControlsInAFailedRename) {
  if (TestsWindowsPrograms()) GTEST_SKIP() << kNoSuchNames;
  TempDir dir;
  dir.Write("a.1\x1B[A", "a");
  dir.Write("file.001", "kept");
  const RunResult result = RunTool(Program::Tolvane, {"a.*", "-y"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Tolvane) + Listing({"001  a.1\\x1B[A"}) +
                Renaming("a.1\\x1B[A", "file.001") +
                Lines({"Could not rename \"a.1\\x1B[A\" to \"file.001\": " + SystemText(EEXIST)}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(dir.Read("a.1\x1B[A"), "a");
  EXPECT_EQ(dir.Read("file.001"), "kept");
}

TEST(Names, SkeinorShowsControlsInItsProgressAndReadsByTrueNames) {
  if (TestsWindowsPrograms()) GTEST_SKIP() << kNoSuchNames;
  // In the order skeinor joins them.
  const std::vector<ShownName> inputs = {
      {"a\x1B[31m.log", "a\\x1B[31m.log", false},
      {"b\r.log", "b\\x0D.log", false},
      {"c\n.log", "c\\x0A.log", false},
      {"d\xE2\x81\xA6.log", "d\\u2066.log", true},
      {"e\xFF\xFE.log", "e\\xFF\\xFE.log", false},
  };
  TempDir dir;
  std::string console = Opening(Program::Skeinor);
  std::string joined = kBom;
  for (const ShownName& input : inputs) {
    dir.Write(input.name, input.shown + "\r\n");  // a line that tells the files apart
    console += FileDone(input.shown, 1);
    joined += input.shown + "\n";
  }
  const RunResult result = RunTool(Program::Skeinor, {"*.log", "all.txt"}, dir);
  EXPECT_EQ(result.out, console);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("all.txt"), joined);
}

// Names and masks inside messages and error lines.
TEST(Names, MessagesShowControlsInNamesAndMasks) {
  if (TestsWindowsPrograms()) GTEST_SKIP() << kNoSuchNames;
  TempDir dir;
  dir.Write("readme\x1B[K\r.txt", "x");
  dir.Write("out\x1B[2J.txt", "x");
  struct Case {
    Program program;
    std::vector<std::string> arguments;
    std::string lines;
  };
  for (const Case& c : {
           Case{Program::Tolvane,
                {"readme*", "-y"},
                Opening(Program::Tolvane) +
                    Lines({"Exception: File name readme\\x1B[K\\x0D.txt does not contain a "
                           "number. Please rename this fileprior to using this application."})},
           Case{
               Program::Skeinor,
               {"\x1B[2J*.log", "all.txt"},
               Opening(Program::Skeinor) + Lines({"Error: No files found matching \\x1B[2J*.log"})},
           Case{
               Program::Skeinor,
               {"*.log", "out\x1B[2J.txt"},
               Opening(Program::Skeinor) +
                   Lines({"Output file out\\x1B[2J.txt already exists. Please remove this file."})},
           Case{Program::Veskel,
                {"gone\r\xE2\x80\xAB.log", "new.log"},
                Opening(Program::Veskel) + Lines({"Input file 'gone\\x0D\\u202B.log' not found."})},
       }) {
    const RunResult result = RunTool(c.program, c.arguments, dir);
    EXPECT_EQ(result.out, c.lines) << c.arguments[0];
    EXPECT_EQ(result.status, 1) << c.arguments[0];
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"out\x1B[2J.txt", "readme\x1B[K\r.txt"}));
}

// More than 999 rotated logs: every new name has as many digits as the count, so skeinor's
// "file.*" joins them in the order of their numbers, highest former number first. 999 files keep
// three digits.
class ManyRotatedLogs : public ::testing::TestWithParam<int> {};

TEST_P(ManyRotatedLogs, TolvaneThenSkeinorJoinInNumberOrder) {
  const int count = GetParam();
  const int width = count > 999 ? 4 : 3;
  TempDir dir;
  for (int i = 1; i <= count; ++i) {
    const std::string name = "access.log." + std::to_string(i);
    dir.Write(name, name + "\n");
  }
  const RunResult renamed = RunTool(Program::Tolvane, {"access.log.*", "-y"}, dir);
  std::vector<std::string> listing;
  std::string renames;
  std::string joined = kBom;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%.*d", width, count + 1 - i);
    listing.push_back(std::string(number) + "  access.log." + std::to_string(i));
    renames += Renaming("access.log." + std::to_string(i), std::string("file.") + number);
    joined += "access.log." + std::to_string(count + 1 - i) + "\n";
  }
  EXPECT_EQ(renamed.out, Opening(Program::Tolvane) + Listing(listing) + renames);
  EXPECT_EQ(renamed.status, 0);

  const RunResult result = RunTool(Program::Skeinor, {"file.*", "all.txt"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("all.txt"), joined);
}

INSTANTIATE_TEST_SUITE_P(Names, ManyRotatedLogs, ::testing::Values(999, 1000, 1001),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Files";
                         });

}  // namespace
}  // namespace e2e
