// Compressed input end to end: skeinor and veskel read gzip, zstd and xz files, found by their
// first bytes, as the text they hold. A run over a compressed file must show, return and write
// exactly what the same run over the decompressed text does; damaged data ends the run with one
// error line after everything before it was written. The files are made here with the
// compression libraries (tests/support/compress.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "e2e/run_case.h"
#include "tests/support/compress.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

constexpr size_t kBlock = 4096;

using pellamy::testing::AllFormats;
using pellamy::testing::SameBytes;
using Format = pellamy::testing::CompressionFormat;

// The Windows programs read gzip only (their build has zlib alone).
bool ProgramsRead(const Format& format) {
  return std::string(format.name) == "gzip" || !TestsWindowsPrograms();
}

std::string Joined(const std::vector<std::string>& members) {
  std::string text;
  for (const std::string& member : members) text += member;
  return text;
}

// The console text of a run that fails before its first line: skeinor has shown the file's
// first progress line, veskel nothing.
std::string FailsAtOnce(Program program, const std::string& name, const std::string& errorLine) {
  return (program == Program::Skeinor ? Progress(name, 0) : "") + errorLine;
}

// Log lines alternating between the two sample lines, up to size bytes and on to a line end.
std::string LogLines(size_t size, const std::string& lineEnd = "\n") {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += (i % 2 == 0 ? kLine1 : kLine2) + lineEnd;
  return text;
}

// The log lines of three blocks with piece put at offset (replacing as many bytes).
std::string WithAt(size_t offset, const std::string& piece) {
  std::string text = LogLines(3 * kBlock);
  return text.replace(offset, piece.size(), piece);
}

// text cut into members at the offsets given.
std::vector<std::string> Cut(const std::string& text, std::vector<size_t> offsets) {
  std::vector<std::string> members;
  size_t from = 0;
  for (const size_t offset : offsets) {
    members.push_back(text.substr(from, offset - from));
    from = offset;
  }
  members.push_back(text.substr(from));
  return members;
}

struct TextCase {
  const char* name;
  std::vector<std::string> members;
  int status;  // of the run over the plain text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TextCase>& TextCases() {
  static const std::vector<TextCase> cases = {
      {"SeveralMembers", {kLine1 + "\n", kLine2 + "\n", kLine1}, 0},
      {"EmptyMembers", {"", kLine1 + "\n", "", kLine2 + "\n", ""}, 0},
      {"OnlyAnEmptyMember", {""}, 0},
      // Only the text's leading byte-order mark is skipped; one at a member's start is text.
      {"ByteOrderMarks", {kBom + kLine1 + "\n", kBom + kLine2 + "\n"}, 0},
      {"CrLfAcrossMembers", {kLine1 + "\r", "\n" + kLine2 + "\r", "\r\n", "x"}, 0},
      {"ThousandsOfLines", Cut(LogLines(2500 * 80), {1000, 100000}), 0},
      // The blocks are counted in the decompressed text, not in the file or in a member.
      {"InvalidByteEndingBlock0", Cut(WithAt(kBlock - 1, "\xE4"), {2000, kBlock}), 1},
      {"InvalidByteStartingBlock1", Cut(WithAt(kBlock, "\xE4"), {kBlock}), 1},
      {"InvalidByteInBlock1", Cut(WithAt(kBlock + 1, "\xFF"), {kBlock - 1}), 1},
      {"LetterAcrossBlocksAndMembers", Cut(WithAt(kBlock - 1, "\xC3\xBC"), {kBlock}), 0},
      {"CrLfAcrossBlocksAndMembers", Cut(WithAt(kBlock - 1, "\r\n"), {kBlock}), 0},
  };
  return cases;
}

class SameAsPlain : public ::testing::TestWithParam<std::tuple<Program, Format, TextCase>> {};

TEST_P(SameAsPlain, OutputConsoleAndStatus) {
  const auto& [program, format, c] = GetParam();
  if (!format.compress) GTEST_SKIP() << "no " << format.name << " library to make the file";
  TempDir plainDir;
  plainDir.Write("in.log", Joined(c.members));
  const RunResult plain = RunTool(program, {"in.log", "out.log"}, plainDir);
  ASSERT_EQ(plain.status, c.status) << plain.out;

  TempDir dir;
  dir.Write("in.log", format.Members(c.members));
  const RunResult result = RunTool(program, {"in.log", "out.log"}, dir);
  if (!ProgramsRead(format)) {
    EXPECT_EQ(result.out,
              Opening(program) +
                  FailsAtOnce(program, "in.log", UnreadableError(dir, "in.log", format.name)));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.Read("out.log"), kBom);
    return;
  }
  EXPECT_EQ(result.out, plain.out);
  EXPECT_EQ(result.err, plain.err);
  EXPECT_EQ(result.status, plain.status);
  EXPECT_TRUE(SameBytes(dir.Read("out.log"), plainDir.Read("out.log")));
}

std::string SameAsPlainName(
    const ::testing::TestParamInfo<std::tuple<Program, Format, TextCase>>& info) {
  const auto& [program, format, c] = info.param;
  return std::string(program == Program::Skeinor ? "Skeinor" : "Veskel") + "_" + format.name + "_" +
         c.name;
}

INSTANTIATE_TEST_SUITE_P(Compressed, SameAsPlain,
                         ::testing::Combine(::testing::Values(Program::Skeinor, Program::Veskel),
                                            ::testing::ValuesIn(AllFormats()),
                                            ::testing::ValuesIn(TextCases())),
                         SameAsPlainName);

// Damage to the compressed data, with what each format's error line says of it.
struct Damage {
  const char* name;
  std::function<std::string(std::string)> damage;
  const char* gzip;
  const char* zstd;
  const char* xz;
  bool takesBack;  // the text read was not verified: its lines are taken back
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string Flipped(std::string data, size_t fromEnd) {
  data[data.size() - fromEnd] ^= 0x01;
  return data;
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"Truncated", [](std::string data) { return data.substr(0, data.size() - 2); },
       "gzip data is truncated", "zstd data is truncated", "xz data is truncated", false},
      // gzip: the CRC-32 of the text; zstd: its content checksum; xz: the CRC-32 of the index
      // before the stream footer.
      {"FlippedChecksum",
       [](std::string data) {
         const size_t fromEnd = data[0] == '\x1F' ? 8 : data[0] == '\x28' ? 1 : 13;
         return Flipped(std::move(data), fromEnd);
       },
       "gzip checksum does not match", "zstd checksum does not match", "xz data is damaged", true},
      {"TrailingGarbage", [](std::string data) { return data + "garbage\n"; },
       "unexpected data after the gzip data", "unexpected data after the zstd data",
       "unexpected data after the xz data", false},
  };
  return damages;
}

class DamagedData
    : public ::testing::TestWithParam<std::tuple<Program, Format, Damage, const char*>> {};

// The damage lies after the whole text: the run writes what a run over the text writes when its
// last (partial) 4096-byte block fails to decode, then its own error line. Where the check of
// the text failed, the lines written are then taken back: the output keeps the byte-order mark.
// Lines ending in LF or in CR LF.
TEST_P(DamagedData, EndsTheRunAfterTheLinesBeforeIt) {
  const auto& [program, format, damage, lineEnd] = GetParam();
  if (!format.compress) GTEST_SKIP() << "no " << format.name << " library to make the file";
  const std::string text = LogLines(5 * kBlock, lineEnd);
  ASSERT_NE(text.size() % kBlock, 0u);
  const std::string name = "access.log.3.gz";
  TempDir plainDir;
  plainDir.Write(name, text + "\xFF");
  const RunResult plain = RunTool(program, {name, "out.log"}, plainDir);
  const std::string invalid = Lines({kInvalidUtf8});
  ASSERT_TRUE(plain.out.ends_with(invalid)) << plain.out;
  ASSERT_GT(plainDir.Read("out.log").size(),
            3 * kBlock);  // veskel cuts the lines, CR LF loses its CRs

  TempDir dir;
  dir.Write(name, damage.damage(format.compress(text)));
  const RunResult result = RunTool(program, {name, "out.log"}, dir);
  EXPECT_EQ(result.status, 1);
  if (!ProgramsRead(format)) {
    EXPECT_EQ(result.out, Opening(program) +
                              FailsAtOnce(program, name, UnreadableError(dir, name, format.name)));
    return;
  }
  const std::string reason = std::string(format.name) == "gzip"   ? damage.gzip
                             : std::string(format.name) == "zstd" ? damage.zstd
                                                                  : damage.xz;
  const std::string written = plainDir.Read("out.log");
  const long lines = static_cast<long>(std::count(written.begin(), written.end(), '\n'));
  EXPECT_EQ(result.out, plain.out.substr(0, plain.out.size() - invalid.size()) +
                            (damage.takesBack ? TakenBackError(dir, name, reason, lines)
                                              : DamagedError(dir, name, reason)));
  EXPECT_TRUE(SameBytes(dir.Read("out.log"), damage.takesBack ? kBom : written));
}

std::string DamagedDataName(
    const ::testing::TestParamInfo<std::tuple<Program, Format, Damage, const char*>>& info) {
  const auto& [program, format, damage, lineEnd] = info.param;
  return std::string(program == Program::Skeinor ? "Skeinor" : "Veskel") + "_" + format.name + "_" +
         damage.name + (std::string(lineEnd) == "\r\n" ? "_CrLf" : "");
}

INSTANTIATE_TEST_SUITE_P(Compressed, DamagedData,
                         ::testing::Combine(::testing::Values(Program::Skeinor, Program::Veskel),
                                            ::testing::ValuesIn(AllFormats()),
                                            ::testing::ValuesIn(Damages()),
                                            ::testing::Values("\n", "\r\n")),
                         DamagedDataName);

// logrotate's files: the newest plain, the older ones compressed, joined in name order as the
// same files decompressed are.
TEST(Compressed, SkeinorJoinsPlainAndCompressedFiles) {
  for (const Format& format : AllFormats()) {
    if (!format.compress || !ProgramsRead(format)) continue;
    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"access.log", {kLine1 + "\n"}},
        {"access.log.1", {kLine2 + "\r\n", kLine1}},
        {"access.log.2.gz", {kBom + kLine2 + "\n"}},
        {"access.log.3.gz", {kLine1 + "\n", "", kLine2 + "\n"}},
        {"access.log.4.gz", {""}},
    };
    TempDir plainDir;
    TempDir dir;
    for (const auto& [name, members] : files) {
      plainDir.Write(name, Joined(members));
      dir.Write(name, name.ends_with(".gz") ? format.Members(members) : Joined(members));
    }
    const RunResult plain = RunTool(Program::Skeinor, {"access.log*", "out.log"}, plainDir);
    const RunResult result = RunTool(Program::Skeinor, {"access.log*", "out.log"}, dir);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(result.out, plain.out) << format.name;
    EXPECT_EQ(result.status, 0) << format.name;
    EXPECT_EQ(dir.Read("out.log"), TextFile({kLine1, kLine2, kLine1, kLine2, kLine1, kLine2}))
        << format.name;
    EXPECT_TRUE(SameBytes(dir.Read("out.log"), plainDir.Read("out.log"))) << format.name;
  }
}

TEST(Compressed, SkeinorStopsAtADamagedFileAfterTheFilesBeforeIt) {
  TempDir dir;
  dir.Write("access.log.1", kLine1 + "\n");
  dir.Write("access.log.2.gz", pellamy::testing::Gzip(kLine2 + "\n") + "x");
  dir.Write("access.log.3.gz", pellamy::testing::Gzip(kLine1 + "\n"));
  const RunResult result = RunTool(Program::Skeinor, {"access.log.*", "out.log"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Skeinor) + FileDone("access.log.1", 1) +
                            FailsAtOnce(Program::Skeinor, "access.log.2.gz",
                                        DamagedError(dir, "access.log.2.gz",
                                                     "unexpected data after the gzip data")));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(dir.Read("out.log"), TextFile({kLine1}));
}

TEST(Compressed, VeskelAnonymisesAGzipFile) {
  TempDir dir;
  dir.Write("access.log.2.gz",
            pellamy::testing::Gzip(kBom + kLine1 + "\r\n") + pellamy::testing::Gzip(kLine2));
  const RunResult result = RunTool(Program::Veskel, {"access.log.2.gz", "out.log"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Veskel) + Progress("access.log.2.gz", 2));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("out.log"), TextFile({kAnon1, kAnon2}));
}

// tolvane goes by the names alone: access.log.2.gz has the number 2 and is renamed unchanged.
const std::string kGzipped1 = pellamy::testing::Gzip(kLine1 + "\n");
const std::string kGzipped2 = pellamy::testing::Gzip(kLine2 + "\n");

INSTANTIATE_TEST_SUITE_P(
    Compressed, Runs,
    ::testing::Values(RunCase{
        "TolvaneNumbersCompressedRotations",
        Program::Tolvane,
        {{"access.log.1", kLine1}, {"access.log.2.gz", kGzipped1}, {"access.log.14.gz", kGzipped2}},
        {"access.log.*", "-y"},
        Listing({"003  access.log.1", "002  access.log.2.gz", "001  access.log.14.gz"}) +
            Renaming("access.log.1", "file.003") + Renaming("access.log.2.gz", "file.002") +
            Renaming("access.log.14.gz", "file.001"),
        0,
        {{"file.001", kGzipped2}, {"file.002", kGzipped1}, {"file.003", kLine1}}}),
    RunCaseName);

}  // namespace
}  // namespace e2e
