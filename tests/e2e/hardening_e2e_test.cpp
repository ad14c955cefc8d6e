// Hardening end to end: faults during a run (files that cannot be created, opened or read, a full
// disk, a console that cannot be written), hostile file names, and giant inputs.
//
// Every fault must end with its exact error line and exit status, leave every existing file as it
// was, and leave the output holding exactly what was written before the fault. The tests named
// Giant... read or write gigabytes or hundreds of thousands of files; they take a few seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/same_bytes.h"

// Under AddressSanitizer (the sanitize preset builds the programs and the tests alike) every file
// a program opens costs many times more; the test with the most files then takes a tenth of them.
#if defined(__SANITIZE_ADDRESS__)
#define PELLAMY_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLAMY_E2E_SANITIZED 1
#endif
#endif
#ifndef PELLAMY_E2E_SANITIZED
#define PELLAMY_E2E_SANITIZED 0
#endif

namespace e2e {
namespace {

using pellamy::testing::SameBytes;

// A quick write for many small files.
void WriteQuickly(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

using Snapshot = pellamy::testing::DirSnapshot;

Snapshot TakeSnapshot(const TempDir& dir) { return pellamy::testing::TakeSnapshot(dir.Path()); }

// ---------------------------------------------------------------------------------------------
// Files that cannot be created, opened or read.

// The files every fault case starts from: three inputs for skeinor's mask "?.log" (CR LF, a
// lone CR, no line end), veskel's input, and a file nothing may touch.
void WriteCommonFiles(const TempDir& dir) {
  dir.Write("a.log", "a1\r\na2\n");
  dir.Write("b.log", "b1\r");
  dir.Write("c.log", "c1");
  dir.Write("in.log", kLine1 + "\r\n" + kLine2);
  dir.Write("keep.txt", "precious");
}

void MakeReadOnlyDirectory(const TempDir& dir, const std::string& name) {
  dir.MakeDirectory(name);
  if (chmod((dir / name).c_str(), 0555) != 0) throw std::runtime_error("chmod " + name);
}

void MakeUnreadable(const TempDir& dir, const std::string& name) {
  if (chmod((dir / name).c_str(), 0) != 0) throw std::runtime_error("chmod " + name);
}

// Turns a.log into a FIFO fed by a helper process. Once skeinor opens it (after listing its
// files), the helper removes b.log, then writes a.log's lines: b.log vanishes between the
// listing and its opening. Returns the helper's process id.
pid_t FeedAThenRemoveB(const TempDir& dir) {
  unlink((dir / "a.log").c_str());
  if (mkfifo((dir / "a.log").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    alarm(60);  // never outlives a run that does not open the FIFO
    const int fd = open((dir / "a.log").c_str(), O_WRONLY);
    const std::string lines = "a1\r\na2\n";
    const bool ok = fd >= 0 && unlink((dir / "b.log").c_str()) == 0 &&
                    write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    _exit(ok ? 0 : 1);
  }
  return pid;
}

struct FaultCase {
  const char* name;
  Program program;
  std::vector<std::string> arguments;
  bool unprivileged;                           // the fault is a permission: run as nobody
  pid_t (*prepare)(const TempDir&);            // the fault; a helper process to wait for, or 0
  std::string (*console)(const TempDir& dir);  // the console text after the opening
  std::string output;                          // the output file, if the run creates one
  std::optional<std::string> outputBytes;      // what it holds afterwards; nullopt: not there
  std::vector<std::string> gone;               // inputs the fault removes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndWithTheErrorLineAndKeepWhatWasWritten) {
  const FaultCase& c = GetParam();
  if (TestsWindowsPrograms() && c.arguments.front().starts_with("/proc/")) {
    GTEST_SKIP() << "Windows has no /proc, and there an argument starting with \"/\" is a switch";
  }
  if (c.unprivileged && !CanRunUnprivileged()) {
    GTEST_SKIP() << "this process can neither run unprivileged nor become the user nobody, so "
                    "file permissions cannot be made to fail";
  }
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);  // open to the unprivileged run
  WriteCommonFiles(dir);
  const pid_t helper = c.prepare != nullptr ? c.prepare(dir) : 0;
  Snapshot expected = TakeSnapshot(dir);

  const RunResult result = RunTool(c.program, c.arguments, dir, {.unprivileged = c.unprivileged});
  if (helper != 0) {
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper process failed";
  }

  EXPECT_EQ(result.out, Opening(c.program) + c.console(dir));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  for (const std::string& name : c.gone) expected.erase(name);
  if (c.outputBytes) expected[c.output] = *c.outputBytes;
  EXPECT_EQ(TakeSnapshot(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, Faults,
    ::testing::Values(
        FaultCase{"SkeinorOutputFolderMissing",
                  Program::Skeinor,
                  {"?.log", "missing/all.txt"},
                  false,
                  nullptr,
                  [](const TempDir& d) { return CreateError(d, "missing/all.txt", ENOENT); }},
        FaultCase{"VeskelOutputFolderMissing",
                  Program::Veskel,
                  {"in.log", "missing/out.log"},
                  false,
                  nullptr,
                  [](const TempDir& d) { return CreateError(d, "missing/out.log", ENOENT); }},
        FaultCase{"SkeinorOutputIsADirectory",
                  Program::Skeinor,
                  {"?.log", "out"},
                  false,
                  [](const TempDir& d) -> pid_t {
                    d.MakeDirectory("out");
                    return 0;
                  },
                  [](const TempDir& d) { return CreateError(d, "out", EEXIST); }},
        FaultCase{"VeskelOutputIsADirectory",
                  Program::Veskel,
                  {"in.log", "out"},
                  false,
                  [](const TempDir& d) -> pid_t {
                    d.MakeDirectory("out");
                    return 0;
                  },
                  [](const TempDir& d) { return CreateError(d, "out", EEXIST); }},
        FaultCase{"SkeinorOutputFolderReadOnly",
                  Program::Skeinor,
                  {"?.log", "ro/all.txt"},
                  true,
                  [](const TempDir& d) -> pid_t {
                    MakeReadOnlyDirectory(d, "ro");
                    return 0;
                  },
                  [](const TempDir& d) { return CreateError(d, "ro/all.txt", EACCES); }},
        FaultCase{"VeskelOutputFolderReadOnly",
                  Program::Veskel,
                  {"in.log", "ro/out.log"},
                  true,
                  [](const TempDir& d) -> pid_t {
                    MakeReadOnlyDirectory(d, "ro");
                    return 0;
                  },
                  [](const TempDir& d) { return CreateError(d, "ro/out.log", EACCES); }},
        // The second of three inputs cannot be opened: the first one's lines stay written.
        FaultCase{"SkeinorInputUnreadable",
                  Program::Skeinor,
                  {"?.log", "all.txt"},
                  true,
                  [](const TempDir& d) -> pid_t {
                    MakeUnreadable(d, "b.log");
                    return 0;
                  },
                  [](const TempDir& d) {
                    return FileDone("a.log", 2) + Progress("b.log", 0) +
                           OpenError(d, "b.log", EACCES);
                  },
                  "all.txt",
                  TextFile({"a1", "a2"})},
        FaultCase{"SkeinorInputVanishes",
                  Program::Skeinor,
                  {"?.log", "all.txt"},
                  false,
                  FeedAThenRemoveB,
                  [](const TempDir& d) {
                    return FileDone("a.log", 2) + Progress("b.log", 0) +
                           OpenError(d, "b.log", ENOENT);
                  },
                  "all.txt",
                  TextFile({"a1", "a2"}),
                  {"b.log"}},
        // The source is opened before the output is created: nothing is created.
        FaultCase{"VeskelInputUnreadable",
                  Program::Veskel,
                  {"in.log", "out.log"},
                  true,
                  [](const TempDir& d) -> pid_t {
                    MakeUnreadable(d, "in.log");
                    return 0;
                  },
                  [](const TempDir& d) { return OpenError(d, "in.log", EACCES); }},
        // Reading a process's own memory from address 0 fails: a read error at the first read.
        FaultCase{"SkeinorReadFails",
                  Program::Skeinor,
                  {"/proc/self/m?m", "all.txt"},
                  false,
                  nullptr,
                  [](const TempDir&) {
                    return Progress("/proc/self/mem", 0) + Lines({"Error: " + SystemText(EIO)});
                  },
                  "all.txt",
                  kBom},
        FaultCase{"VeskelReadFails",
                  Program::Veskel,
                  {"/proc/self/mem", "out.log"},
                  false,
                  nullptr,
                  [](const TempDir&) { return Lines({"Error: " + SystemText(EIO)}); },
                  "out.log",
                  kBom},
        // Every rename is refused; each is reported and the others are still tried.
        FaultCase{
            "TolvaneRenamesRefused",
            Program::Tolvane,
            {"ro/access.log.*", "-y"},
            true,
            [](const TempDir& d) -> pid_t {
              d.MakeDirectory("ro");
              d.Write("ro/access.log.1", "one");
              d.Write("ro/access.log.2", "two");
              if (chmod((d / "ro").c_str(), 0555) != 0) throw std::runtime_error("chmod");
              return 0;
            },
            [](const TempDir&) {
              const std::string denied = SystemText(EACCES);
              return Listing({"002  ro/access.log.1", "001  ro/access.log.2"}) +
                     Renaming("ro/access.log.1", "ro/file.002") +
                     Lines({"Could not rename \"ro/access.log.1\" to \"ro/file.002\": " + denied}) +
                     Renaming("ro/access.log.2", "ro/file.001") +
                     Lines({"Could not rename \"ro/access.log.2\" to \"ro/file.001\": " + denied});
            }},
        // Invalid UTF-8 in the second input: the lines of its blocks before the bad one stay.
        FaultCase{"SkeinorInvalidInputAfterAGoodOne",
                  Program::Skeinor,
                  {"?.log", "all.txt"},
                  false,
                  [](const TempDir& d) -> pid_t {
                    d.Write("b.log", "b1\r\xC3\xA4\xC3\n");
                    return 0;
                  },
                  [](const TempDir&) {
                    return FileDone("a.log", 2) + Progress("b.log", 0) + Lines({kInvalidUtf8});
                  },
                  "all.txt",
                  TextFile({"a1", "a2"})}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A full disk: the output stops at the limit, early or half-way through a run of several MB.

// veskel's input line i and its anonymised form: the two known addresses take turns, the request
// tells the lines apart.
std::string VeskelLine(long i) {
  return "192.0.2." + std::to_string(1 + i % 2) + " - - [17/May/2015:10:05:03 +0000] \"GET /" +
         std::to_string(i) + " HTTP/1.1\" 200 7 \"-\"";
}
std::string VeskelAnon(long i) {
  return std::string(i % 2 == 0 ? "cb964783" : "4dbedcad") +
         " - - [17/May/2015:10:05:03 +0000] \"GET /" + std::to_string(i) + " HTTP/1.1\"";
}

struct DiskFullCase {
  const char* name;
  Program program;
  long limit;  // bytes the output may take
  int files;   // inputs (skeinor); veskel reads one
  long lines;  // lines per input
};

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, KeepsExactlyTheBytesThatFitted) {
  const DiskFullCase& c = GetParam();
  TempDir dir;
  dir.Write("keep.txt", "precious");
  const std::string error = Lines({"Error: Stream-Schreibfehler"});
  std::string full = kBom;  // the output without a limit
  // The console texts possible: the write that fails may come after any line, so each is the
  // progress shown up to some point, then the error line.
  std::vector<std::string> consoles;
  std::vector<std::string> arguments;
  if (c.program == Program::Veskel) {
    std::string input;
    for (long i = 0; i < c.lines; ++i) {
      input += VeskelLine(i) + (i % 3 == 0 ? "\r\n" : "\n");
      full += VeskelAnon(i) + "\n";
    }
    dir.Write("in.log", input);
    arguments = {"in.log", "out.log"};
    std::string shown = Opening(c.program);
    for (long n = 0; n <= c.lines; n += 1000) {
      if (n > 0) shown += Progress("in.log", n);
      consoles.push_back(shown + error);
    }
    consoles.push_back(shown + Progress("in.log", c.lines) + error);
  } else {
    std::string shown = Opening(c.program);
    for (int f = 0; f < c.files; ++f) {
      const std::string name = "part" + std::to_string(f) + ".log";
      std::string input;
      for (long i = 0; i < c.lines; ++i) {
        const std::string line = name + " line " + std::to_string(i) + " \xC3\xA4\xE2\x82\xAC";
        input += line + (i % 2 == 0 ? "\r\n" : "\n");
        full += line + "\n";
      }
      dir.Write(name, input);
      shown += Progress(name, 0);
      for (long n = 0; n <= c.lines; n += 1000) {
        if (n > 0) shown += Progress(name, n);
        consoles.push_back(shown + error);
      }
      shown += Progress(name, c.lines);
      consoles.push_back(shown + error);
      shown += LineBreak();
    }
    arguments = {"part*.log", "out.log"};
  }
  ASSERT_GT(static_cast<long>(full.size()), c.limit) << "the case must reach its limit";
  Snapshot expected = TakeSnapshot(dir);

  const RunResult result = RunTool(c.program, arguments, dir, {.fileSizeLimit = c.limit});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(std::find(consoles.begin(), consoles.end(), result.out), consoles.end())
      << "console text not of the expected form; it ends with:\n"
      << result.out.substr(result.out.size() - std::min<size_t>(result.out.size(), 300));
  expected["out.log"] = full.substr(0, static_cast<size_t>(c.limit));
  const Snapshot actual = TakeSnapshot(dir);
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(actual.count(name) != 0 && SameBytes(actual.at(name), bytes)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, DiskFull,
    ::testing::Values(
        DiskFullCase{"VeskelEarly", Program::Veskel, 4096, 1, 3000},
        DiskFullCase{"VeskelHalfWayThroughSeveralMB", Program::Veskel, 5000007, 1, 100000},
        DiskFullCase{"SkeinorEarly", Program::Skeinor, 4096, 3, 1500},
        DiskFullCase{"SkeinorHalfWayThroughSeveralMB", Program::Skeinor, 5000007, 5, 45000}),
    [](const ::testing::TestParamInfo<DiskFullCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A console that cannot be written: the run still does all of its job, the failure is reported
// once on standard error at the end with status 1, and console text never ends up in a file.

TEST(Hardening, ClosedConsoleNeverWritesIntoTheOutput) {
  // More console text than the console buffer holds, so it is written out during the run.
  TempDir dir;
  std::string full = kBom;
  for (int i = 0; i < 600; ++i) {
    const std::string number = std::to_string(1000 + i);
    dir.Write("f" + number + ".log", "line " + number + "\r\n");
    full += "line " + number + "\n";
  }
  const Snapshot inputs = TakeSnapshot(dir);
  const RunResult result =
      RunTool(Program::Skeinor, {"f*.log", "all.txt"}, dir, {.stdoutMode = StdoutMode::Closed});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            ExecutableName(Program::Skeinor) + ": EInOutError: " + SystemText(EBADF) + "\n");
  // A failed console write does not cut the run short: the output holds every line of the
  // joined files, and no console text.
  const std::string output = dir.Read("all.txt");
  EXPECT_EQ(output.find("File:"), std::string::npos) << "console text in the output";
  EXPECT_TRUE(output.size() > kBom.size() && full.starts_with(output) && output.back() == '\n')
      << "the output is no prefix of whole lines of the joined files";
  EXPECT_TRUE(SameBytes(output, full)) << "the run stopped early";
  Snapshot after = TakeSnapshot(dir);
  after.erase("all.txt");
  EXPECT_EQ(after, inputs);
}

struct ConsoleCase {
  const char* name;
  Program program;
  std::vector<std::string> arguments;
  StdoutMode mode;
  std::string input;
  std::map<std::string, std::string> filesAfter;  // the files afterwards (keep.txt aside)
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleFaults : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFaults, ReportOnStandardErrorAndFinishOrTouchNothing) {
  const ConsoleCase& c = GetParam();
  TempDir dir;
  dir.Write("keep.txt", "precious");
  dir.Write("in.log", kLine1 + "\n" + kLine2);
  dir.Write("access.log.1", "one");
  const RunResult result =
      RunTool(c.program, c.arguments, dir, {.input = c.input, .stdoutMode = c.mode});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, ExecutableName(c.program) + ": EInOutError: " +
                            SystemText(c.mode == StdoutMode::Full ? ENOSPC : EBADF) + "\n");
  std::map<std::string, std::string> expected = c.filesAfter;
  expected["keep.txt"] = "precious";
  Snapshot actual = TakeSnapshot(dir);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, ConsoleFaults,
    ::testing::Values(
        // The job is done; the console text could not be shown, so the status says failure.
        ConsoleCase{"VeskelConsoleFull",
                    Program::Veskel,
                    {"in.log", "out.log"},
                    StdoutMode::Full,
                    "",
                    {{"in.log", kLine1 + "\n" + kLine2},
                     {"out.log", TextFile({kAnon1, kAnon2})},
                     {"access.log.1", "one"}}},
        ConsoleCase{"SkeinorConsoleClosed",
                    Program::Skeinor,
                    {"*.log", "all.txt"},
                    StdoutMode::Closed,
                    "",
                    {{"in.log", kLine1 + "\n" + kLine2},
                     {"all.txt", TextFile({kLine1, kLine2})},
                     {"access.log.1", "one"}}},
        // The question cannot be shown: nothing is renamed, whatever the answer.
        ConsoleCase{"TolvaneQuestionCannotBeShown",
                    Program::Tolvane,
                    {"access.log.*"},
                    StdoutMode::Full,
                    "y\n",
                    {{"in.log", kLine1 + "\n" + kLine2}, {"access.log.1", "one"}}},
        ConsoleCase{"TolvaneYesRenamesWithoutConsole",
                    Program::Tolvane,
                    {"access.log.*", "-y"},
                    StdoutMode::Closed,
                    "",
                    {{"in.log", kLine1 + "\n" + kLine2}, {"file.001", "one"}}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Hostile names: blanks, quotes, leading dashes and bytes that are no UTF-8 are found, opened,
// renamed and shown as their bytes.

const std::vector<std::pair<std::string, std::string>> kHostileFiles = {
    // name, content; in the order skeinor joins them (by UTF-16 units: an undecodable byte
    // counts as U+DC00 + byte, after every other character here).
    {"'s.log", "single quote"},      {"-a.log", "leading dash"}, {"a b.log", "blank"},
    {"q\"uote.log", "double quote"}, {"tab\t.log", "tab"},       {"\xFF\xFEraw.log", "raw bytes"},
};

// A name as the console shows it, for the names here (ASCII and raw bytes): controls and bytes
// that are no UTF-8 as \xHH.
std::string Shown(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const unsigned byte = static_cast<unsigned char>(c);
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    text += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : std::string(escape);
  }
  return text;
}

struct MaskCase {
  const char* name;
  std::string mask;
  std::vector<std::string> found;  // in order
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class HostileMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(HostileMasks, SkeinorFindsOpensAndShowsThem) {
  if (TestsWindowsPrograms()) {
    GTEST_SKIP() << "names no Windows file can have: bytes that are no UTF-8, double quotes";
  }
  const MaskCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, content] : kHostileFiles) dir.Write(name, content + "\r\n");
  const std::string output = "-joined \"\xFF\".txt";
  const RunResult result = RunTool(Program::Skeinor, {c.mask, "./" + output}, dir);
  std::string console = Opening(Program::Skeinor);
  std::string joined = kBom;
  for (const std::string& name : c.found) {
    console += FileDone(Shown(name), 1);
    const auto file = std::find_if(kHostileFiles.begin(), kHostileFiles.end(),
                                   [&name](const auto& f) { return f.first == name; });
    ASSERT_NE(file, kHostileFiles.end());
    joined += file->second + "\n";
  }
  EXPECT_EQ(result.out, console);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read(output), joined);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, HostileMasks,
    ::testing::Values(
        MaskCase{"All",
                 "*.log",
                 {"'s.log", "-a.log", "a b.log", "q\"uote.log", "tab\t.log", "\xFF\xFEraw.log"}},
        // In the current directory the listed names carry no "./".
        MaskCase{"LeadingDashAfterDotSlash", "./-*", {"-a.log"}},
        MaskCase{"Blank", "* *", {"a b.log"}}, MaskCase{"Quote", "q\"*", {"q\"uote.log"}},
        MaskCase{"RawByteInTheMask", "\xFF*", {"\xFF\xFEraw.log"}},
        MaskCase{"QuestionMarkTakesOneRawByte", "?\xFEraw.log", {"\xFF\xFEraw.log"}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(Hardening, VeskelReadsAndWritesHostileNames) {
  if (TestsWindowsPrograms()) {
    GTEST_SKIP() << "names no Windows file can have: bytes that are no UTF-8, double quotes";
  }
  struct Case {
    std::string source;  // the input as created
    std::string input;   // and as given on the command line
    std::string output;  // the output as given; "./" is not part of the name
  };
  for (const Case& c :
       {Case{"-a.log", "./-a.log", "./-out.log"}, Case{"a b.log", "a b.log", "o \"q\" \xFF.log"},
        Case{"\xFF\xFEraw.log", "\xFF\xFEraw.log", "./-h"},
        Case{"'s.log", "./'s.log", "./\xE2\x80\x8B"}}) {
    TempDir dir;
    dir.Write(c.source, kLine1 + "\r\n" + kLine2);
    const std::string output = c.output.starts_with("./") ? c.output.substr(2) : c.output;
    const RunResult result = RunTool(Program::Veskel, {c.input, c.output}, dir);
    EXPECT_EQ(result.out, Opening(Program::Veskel) + Progress(Shown(c.input), 2)) << c.input;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Read(output), TextFile({kAnon1, kAnon2})) << c.input;
  }
  // Names in messages are shown the same way.
  TempDir dir;
  dir.Write("\xFF exists", "x");
  RunResult result = RunTool(Program::Veskel, {"missing \"\xFF\".log", "out.log"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Veskel) + Lines({"Input file 'missing \"\\xFF\".log' not found."}));
  result = RunTool(Program::Veskel, {"missing.log", "\xFF exists"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Veskel) + Lines({"Output file '\\xFF exists' already exists."}));
  EXPECT_EQ(dir.Read("\xFF exists"), "x");
}

TEST(Hardening, TolvaneRenamesHostileNames) {
  if (TestsWindowsPrograms()) {
    GTEST_SKIP() << "names no Windows file can have: bytes that are no UTF-8, double quotes";
  }
  TempDir dir;
  const std::vector<std::string> names = {"-1 log", "\xFFlog 2", "q\"3", "'4'"};
  for (const std::string& name : names) dir.Write(name, name);
  const RunResult result = RunTool(Program::Tolvane, {"*", "-y"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Tolvane) +
                            Listing({"004  -1 log", "003  \\xFFlog 2", "002  q\"3", "001  '4'"}) +
                            Renaming("-1 log", "file.004") + Renaming("\\xFFlog 2", "file.003") +
                            Renaming("q\"3", "file.002") + Renaming("'4'", "file.001"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"file.001", "file.002", "file.003", "file.004"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dir.Read("file.00" + std::to_string(4 - i)), names[i]);
}

TEST(Hardening, TolvaneWrapsLongNamesByCharactersNotBytes) {
  // 102 characters, 202 bytes: lines are cut after 70 characters and never inside one.
  auto repeat = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xC3\xA4";
    return text;
  };
  TempDir dir;
  dir.Write(repeat(100) + ".1", "x");
  const RunResult result = RunTool(Program::Tolvane, {"*.1", "-y"}, dir);
  EXPECT_EQ(result.out,
            Opening(Program::Tolvane) + Listing({"001", repeat(70), repeat(30) + ".1"}) +
                Lines({"Renaming", "\"" + repeat(69), repeat(31) + ".1\" to \"file.001\""}));
  EXPECT_EQ(dir.Read("file.001"), "x");
}

// ---------------------------------------------------------------------------------------------
// Giant inputs.

// A sparse file of 4 GiB and a few bytes: a log line, then lines of 1 MiB of NUL bytes (their
// line feeds written at every MiB), then a log line beyond 4 GiB. Reading it costs no disk space
// and little time; the reader's memory stays within a line.
TEST(Hardening, GiantSparseFileAbove4GiB) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr uint64_t kFourGiB = 4096 * kMiB;
  TempDir dir;
  const std::string path = dir / "huge.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string first = kLine1 + "\n";
  const std::string last = kLine2 + "\n";
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  for (uint64_t k = 1; k <= 4096; ++k) {
    ASSERT_EQ(pwrite(fd, "\n", 1, static_cast<off_t>(k * kMiB - 1)), 1);
  }
  ASSERT_EQ(pwrite(fd, last.data(), last.size(), static_cast<off_t>(kFourGiB)),
            static_cast<ssize_t>(last.size()));
  ASSERT_EQ(close(fd), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  ASSERT_GT(static_cast<uint64_t>(info.st_size), kFourGiB);

  const RunResult result = RunTool(Program::Veskel, {"huge.log", "out.log"}, dir);
  // 4098 lines: the first, 4096 of NUL bytes (no quotes: empty when anonymised), the last.
  EXPECT_EQ(result.out,
            Opening(Program::Veskel) + Thousands("huge.log", 4098) + Progress("huge.log", 4098));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("out.log"), kBom + kAnon1 + "\n" + std::string(4096, '\n') + kAnon2 + "\n");
}

// One line of 300 MiB (multi-byte characters cut by every block and chunk boundary), joined
// unchanged.
TEST(Hardening, GiantSingleLineOf300MiB) {
  // A piece of an odd size, so the boundaries fall at every place within its characters.
  const std::string unit = "0123456789 \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ";
  std::string piece;
  while (piece.size() + unit.size() <= 4093 - 4) piece += unit;
  piece.append(4093 - 4 - piece.size(), 'x');
  piece += "\xF0\x9F\x98\x80";
  constexpr size_t kPieces = 300 * 1024 * 1024 / 4093;
  TempDir dir;
  {
    std::ofstream out(dir / "big.log", std::ios::binary);
    out << kBom;
    for (size_t i = 0; i < kPieces; ++i) out << piece;
    out << "\r\nlast";
    ASSERT_TRUE(out.good());
  }
  const RunResult result = RunTool(Program::Skeinor, {"big.log", "all.txt"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + FileDone("big.log", 2));
  EXPECT_EQ(result.status, 0);
  // The output, piece by piece: the byte-order mark, the line, LF, "last", LF.
  std::ifstream in(dir / "all.txt", std::ios::binary);
  std::string chunk(kBom.size(), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  ASSERT_EQ(chunk, kBom);
  chunk.resize(piece.size());
  for (size_t i = 0; i < kPieces; ++i) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    ASSERT_TRUE(in.good() && chunk == piece) << "piece " << i << " of " << kPieces;
  }
  const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "\nlast\n");
}

TEST(Hardening, GiantHundredThousandFiles) {
  if (TestsWindowsPrograms()) {
    GTEST_SKIP() << "counts the carriage returns of the progress lines, which the CR LF line "
                    "breaks of Windows programs add to";
  }
  constexpr int kFiles = PELLAMY_E2E_SANITIZED ? 10000 : 100000;
  TempDir dir;
  std::string joined = kBom;
  std::string console = Opening(Program::Skeinor);
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d.log", i);
    WriteQuickly(dir / name, std::to_string(i) + (i % 2 == 0 ? "\r\n" : ""));
    joined += std::to_string(i) + "\n";
    console += FileDone(name, 1);
  }
  const RunResult result = RunTool(Program::Skeinor, {"f*.log", "all.txt"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\r'), 2 * kFiles)
      << "two progress lines for each file";
  EXPECT_TRUE(SameBytes(result.out, console));
  EXPECT_TRUE(SameBytes(dir.Read("all.txt"), joined));
}

TEST(Hardening, GiantTenThousandRenames) {
  constexpr int kFiles = 10000;
  TempDir dir;
  std::vector<std::string> listing;
  std::string renames;
  for (int i = 1; i <= kFiles; ++i) {
    WriteQuickly(dir / ("access.log." + std::to_string(i)), std::to_string(i));
    char number[16];
    std::snprintf(number, sizeof number, "%.5d", kFiles + 1 - i);
    listing.push_back(std::string(number) + "  access.log." + std::to_string(i));
    renames += Renaming("access.log." + std::to_string(i), std::string("file.") + number);
  }
  const RunResult result = RunTool(Program::Tolvane, {"access.log.*", "-y"}, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SameBytes(result.out, Opening(Program::Tolvane) + Listing(listing) + renames));
  const std::vector<std::string> names = dir.List();
  ASSERT_EQ(names.size(), static_cast<size_t>(kFiles));
  for (int n = 1; n <= kFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "file.%.5d", n);
    ASSERT_EQ(dir.Read(name), std::to_string(kFiles + 1 - n)) << name;
  }
}

}  // namespace
}  // namespace e2e
