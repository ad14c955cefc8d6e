// tolvane end to end: listing, question, renames, console text and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "e2e/run_case.h"

namespace e2e {
namespace {

void WriteFiles(const TempDir& dir, std::initializer_list<std::string> names) {
  for (const std::string& name : names) dir.Write(name, name);  // each file holds its old name
}

struct RenumberCase {
  const char* name;
  std::vector<std::string> files;
  std::string listing;
  std::vector<std::pair<std::string, std::string>> renames;  // in the order they happen
};

void PrintTo(const RenumberCase& c, std::ostream* os) { *os << c.name; }

class Renumbering : public ::testing::TestWithParam<RenumberCase> {};

TEST_P(Renumbering, ListsAndRenamesTheHighestNumberToFileOne) {
  const RenumberCase& c = GetParam();
  TempDir dir;
  for (const std::string& name : c.files) dir.Write(name, name);
  const RunResult result = RunTool(Program::Tolvane, {"*", "-y"}, dir);
  std::string expected = Opening(Program::Tolvane) + c.listing;
  for (const auto& [from, to] : c.renames) expected += Renaming(from, to);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
  for (const auto& [from, to] : c.renames) EXPECT_EQ(dir.Read(to), from);
}

INSTANTIATE_TEST_SUITE_P(
    Tolvane, Renumbering,
    ::testing::Values(
        RenumberCase{"RotatedLogs",
                     {"access.log.1", "access.log.2", "access.log.3"},
                     Listing({"003  access.log.1", "002  access.log.2", "001  access.log.3"}),
                     {{"access.log.1", "file.003"},
                      {"access.log.2", "file.002"},
                      {"access.log.3", "file.001"}}},
        RenumberCase{"Gap",
                     {"x.2", "x.3", "x.5"},
                     Listing({"003  x.2", "002  x.3", "001  x.5"}),
                     {{"x.2", "file.003"}, {"x.3", "file.002"}, {"x.5", "file.001"}}},
        RenumberCase{"Single", {"log.5"}, Listing({"001  log.5"}), {{"log.5", "file.001"}}},
        RenumberCase{"Zero",
                     {"log.0", "log.1", "log.2"},
                     Listing({"003  log.0", "002  log.1", "001  log.2"}),
                     {{"log.0", "file.003"}, {"log.1", "file.002"}, {"log.2", "file.001"}}},
        RenumberCase{
            "EveryDigitCounts",
            {"ex2024.log.3", "ex2024.log.12", "0007"},
            Listing({"003  0007", "002  ex2024.log.3", "001  ex2024.log.12"}),
            {{"0007", "file.003"}, {"ex2024.log.3", "file.002"}, {"ex2024.log.12", "file.001"}}}),
    [](const ::testing::TestParamInfo<RenumberCase>& info) { return info.param.name; });

TEST(Tolvane, TheLaterOfTwoNamesWithTheSameNumberIsKept) {
  TempDir dir;
  WriteFiles(dir, {"a.1", "b.01"});
  const RunResult result = RunTool(Program::Tolvane, {"*", "--yes"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Tolvane) + Listing({"001  b.01"}) + Renaming("b.01", "file.001"));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.1", "file.001"}));
  EXPECT_EQ(dir.Read("file.001"), "b.01");
}

TEST(Tolvane, OnlyYOrCapitalYConfirms) {
  struct Case {
    std::string input;
    bool renames;
  };
  for (const Case& c : {Case{"y\n", true}, Case{" y \n", true}, Case{"Y", true},
                        Case{"\tY\r\n", true}, Case{"yes\n", false}, Case{"n\n", false},
                        Case{"Yes\n", false}, Case{"\n", false}, Case{"", false}}) {
    TempDir dir;
    WriteFiles(dir, {"a.1"});
    const RunResult result = RunTool(Program::Tolvane, {"a.*"}, dir, {.input = c.input});
    std::string expected = Opening(Program::Tolvane) + Listing({"001  a.1"}) + Question();
    if (c.renames) expected += Renaming("a.1", "file.001");
    EXPECT_EQ(result.out, expected) << "answer '" << c.input << "'";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Exists("file.001"), c.renames);
  }
}

TEST(Tolvane, YesSwitchAsksNothingInAnyForm) {
  for (const std::string form : {"-y", "/Y", "--YES", "-yes", "/yes"}) {
    TempDir dir;
    WriteFiles(dir, {"a.1"});
    const RunResult result = RunTool(Program::Tolvane, {form, "a.*"}, dir, {.input = "n\n"});
    EXPECT_EQ(result.out,
              Opening(Program::Tolvane) + Listing({"001  a.1"}) + Renaming("a.1", "file.001"))
        << form;
    EXPECT_TRUE(dir.Exists("file.001"));
  }
}

TEST(Tolvane, ASecondRunReportsEveryRenameThatFailsAndChangesNothing) {
  TempDir dir;
  WriteFiles(dir, {"file.001", "file.002", "file.003"});
  const RunResult result = RunTool(Program::Tolvane, {"file.*", "-y"}, dir);
  const std::string exists = SystemText(EEXIST);
  EXPECT_EQ(result.out, Opening(Program::Tolvane) +
                            Listing({"003  file.001", "002  file.002", "001  file.003"}) +
                            Renaming("file.001", "file.003") +
                            Lines({"Could not rename \"file.001\" to \"file.003\": " + exists}) +
                            Renaming("file.002", "file.002") + Renaming("file.003", "file.001") +
                            Lines({"Could not rename \"file.003\" to \"file.001\": " + exists}));
  EXPECT_EQ(result.status, 1);
  for (const std::string name : {"file.001", "file.002", "file.003"}) {
    EXPECT_EQ(dir.Read(name), name);
  }
}

TEST(Tolvane, MoreThan999NumbersGetFourDigits) {
  TempDir dir;
  for (int i = 1; i <= 1001; ++i) dir.Write("log." + std::to_string(i), std::to_string(i));
  const RunResult result = RunTool(Program::Tolvane, {"log.*", "-y"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("file.1001"), "1");
  EXPECT_EQ(dir.Read("file.1000"), "2");
  EXPECT_EQ(dir.Read("file.0999"), "3");
  EXPECT_EQ(dir.Read("file.0001"), "1001");
  EXPECT_EQ(dir.List().size(), 1001u);
}

TEST(Tolvane, NameChecksStopTheRunBeforeAnything) {
  struct Case {
    std::vector<std::string> files;
    std::string errorLine;
  };
  for (const Case& c : {
           Case{{"access.log", "access.log.1"},
                "Exception: File name access.log does not contain a number. Please rename this "
                "fileprior to using this application."},
           Case{{"a.2147483647", "b.2147483648"},
                "EConvertError: '2147483648' ist kein gültiger Integerwert"},
       }) {
    TempDir dir;
    for (const std::string& name : c.files) dir.Write(name, name);
    const RunResult result = RunTool(Program::Tolvane, {"*", "-y"}, dir);
    EXPECT_EQ(result.out, Opening(Program::Tolvane) + Lines({c.errorLine}));
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> sorted = c.files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(dir.List(), sorted);
  }
}

TEST(Tolvane, LargestNumberConvertsAndLeadingZerosAreFree) {
  TempDir dir;
  WriteFiles(dir, {"a.2147483647", "b.000000000012"});
  const RunResult result = RunTool(Program::Tolvane, {"*", "-y"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("file.001"), "a.2147483647");
  EXPECT_EQ(dir.Read("file.002"), "b.000000000012");
}

// Runs that end before any file is renamed.
INSTANTIATE_TEST_SUITE_P(Tolvane, Runs,
                         ::testing::Values(RunCase{
                             "NoMatchingFile",
                             Program::Tolvane,
                             {},
                             {"*.zz", "-y"},
                             Lines({"Exception: No files found matching *.zz"}),
                             1,
                             {}}),
                         RunCaseName);

}  // namespace
}  // namespace e2e
