// A stop signal ends a run after every whole line read before it, on one thread and in the
// pipeline alike, and nothing more is read. The stop flag, once set, stays for the process: each
// case runs in a child process (fork).
#include "Veskel/veskel.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"
#include "PellamyUnit/output/unix_writer.h"
#include "PellamyUnit/platform/platform.h"
#include "Veskel/layouts.h"
#include "Veskel/parallel_anonymizer.h"
#include "tests/support/fake_source.h"
#include "tests/support/temp_directory.h"

namespace veskel {
namespace {

struct StopCase {
  const char* name;
  std::string layout;  // its --Format name
  bool parallel;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// More lines than a batch of the pipeline holds.
[[maybe_unused]] std::string Lines(const std::string& layout) {
  const bool w3c = layout == "w3c";
  std::string text = w3c ? "#Fields: c-ip cs-uri-stem\n" : "";
  for (int i = 0; i < 10000; ++i) {
    const std::string address = "192.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    text += w3c ? address + " /" + std::to_string(i) + "\n"
                : address + " - - [t] \"GET /" + std::to_string(i) + "\" 200\n";
  }
  return text;
}

// Anonymises text, read as from a pipe, into the file out; with stop, a stop signal comes while
// the first read hands out all of text. Returns the number of reads.
[[maybe_unused]] int AnonymizeText(const StopCase& c, const std::string& text,
                                   const std::string& out, bool stop,
                                   size_t chunkSize = 1024 * 1024) {
  auto source = pellamy::testing::Memory(text, {}, true);
  source->HandsOutLinesAsTheyArrive();
  if (stop) {
    pellamy::platform::CatchStopSignals();
    source->BeforeEachRead([] { std::raise(SIGTERM); });
  }
  const pellamy::testing::FakeSource& counts = *source;
  pellamy::TStreamReader reader(std::move(source), chunkSize);
  pellamy::TUnixStreamWriter writer(out, pellamy::TEncoding::kUtf8, 4096);
  const auto showProgress = [](int64_t) {};
  const TLayout& layout = *FindLayout(c.layout);
  if (c.parallel) {
    AnonymizeLinesInParallel(reader, writer, showProgress, pellamy::TDigest::Md5(),
                             TParallelLimits{}, layout);
  } else {
    AnonymizeLines(reader, writer, showProgress, pellamy::TDigest::Md5(), layout);
  }
  writer.Close();
  return counts.Reads();
}

#ifndef _WIN32
// Anonymises text with a stop signal during its first read, in a child process (the stop flag
// stays for the process), into dir's stopped.log: the run must read no more after the stop, and
// write exactly the bytes of dir's expected file (what, of the lines, comes out).
void ExpectStoppedRunWrites(const StopCase& c, const pellamy::testing::TempDirectory& dir,
                            const std::string& text, const std::string& expected, size_t chunkSize,
                            const char* otherwise) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int reads = -1;
    try {
      reads = AnonymizeText(c, text, dir / "stopped.log", true, chunkSize);
    } catch (...) {
    }
    _exit(reads == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run read on after the stop, or failed";
  const std::string wanted = dir.Read(expected);
  const std::string stopped = dir.Read("stopped.log");
  EXPECT_EQ(stopped.size(), wanted.size());
  EXPECT_TRUE(stopped == wanted) << otherwise;
}
#endif

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, WritesEveryLineReadAndReadsNoMore) {
#ifdef _WIN32
  GTEST_SKIP() << "a signal raised in a child process (fork) is POSIX";
#else
  const StopCase& c = GetParam();
  const pellamy::testing::TempDirectory dir("veskel-stop");
  const std::string text = Lines(c.layout);
  AnonymizeText(c, text, dir / "all.log", false);
  ExpectStoppedRunWrites(c, dir, text, "all.log", 1024 * 1024,
                         "the lines written differ from those read");
#endif
}

INSTANTIATE_TEST_SUITE_P(Veskel, StopSignal,
                         ::testing::Values(StopCase{"OneThread", "common", false},
                                           StopCase{"OneThreadW3c", "w3c", false},
                                           StopCase{"OneThreadError", "error", false},
                                           StopCase{"Pipeline", "common", true},
                                           StopCase{"PipelineW3c", "w3c", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// A line longer than a piece of the anonymiser's, in the shape that keeps each layout busy with
// it longest: addresses between blanks, a long list, a long client field.
[[maybe_unused]] std::string LongLine(const std::string& layout) {
  std::string repeated;
  const std::string unit = layout == "error" ? "a" : layout == "xff" ? "192.0.2.1, " : "192.0.2.1 ";
  while (repeated.size() < 3 * 1024 * 1024) repeated += unit;
  if (layout == "error") return "[Thu] [core:error] [client " + repeated + ":5] AH00126: x\n";
  if (layout == "xff") return "\"" + repeated + "10.0.0.1\" - - [t] \"GET /\" 200\n";
  return repeated + "\n";
}

class StopInALongLine : public ::testing::TestWithParam<StopCase> {};

// A stop ends a long line that the run is working on, between two of its pieces: every line
// before it is written, of it nothing, and no more is read.
TEST_P(StopInALongLine, WritesTheLinesBeforeItAndNoneOfIt) {
#ifdef _WIN32
  GTEST_SKIP() << "a signal raised in a child process (fork) is POSIX";
#else
  const StopCase& c = GetParam();
  const pellamy::testing::TempDirectory dir("veskel-stop-long");
  const std::string before = Lines(c.layout);
  const std::string text = before + LongLine(c.layout) + "192.0.2.1 - - [t] \"GET /\" 200\n";
  constexpr size_t kChunk = 8 * 1024 * 1024;  // the whole text in one read
  AnonymizeText(c, before, dir / "before.log", false, kChunk);
  ExpectStoppedRunWrites(c, dir, text, "before.log", kChunk,
                         "the long line, or a part of it, was written");
#endif
}

INSTANTIATE_TEST_SUITE_P(Veskel, StopInALongLine,
                         ::testing::Values(StopCase{"OneThreadAny", "any", false},
                                           StopCase{"OneThreadError", "error", false},
                                           StopCase{"PipelineAny", "any", true},
                                           StopCase{"PipelineXff", "xff", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace veskel
