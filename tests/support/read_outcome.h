// Reading a whole file the way the tools do (EndOfStream before every ReadLine) and recording
// the lines and how reading ended, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PellamyUnit/errors.h"

namespace pellamy::testing {

// How reading ended: after the last line, or with the encoding error raised by EndOfStream or
// by ReadLine.
enum class Stop { kEnd, kEndOfStreamFails, kReadLineFails };

struct Outcome {
  std::vector<std::string> lines;
  Stop stop = Stop::kEnd;
  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << outcome.lines.size() << " lines {";
  for (const std::string& line : outcome.lines) {
    *os << " [" << line.size() << "]";
    if (line.size() <= 12) *os << ::testing::PrintToString(line);
  }
  const char* stops[] = {"end", "EndOfStream fails", "ReadLine fails"};
  *os << " } then " << stops[static_cast<int>(outcome.stop)];
}

// Reads every line with readLine(reader) after EndOfStream, until the end or the encoding error.
template <class Reader, class ReadLine>
Outcome ReadAll(Reader& reader, ReadLine readLine) {
  Outcome outcome;
  for (;;) {
    try {
      if (reader.EndOfStream()) return outcome;
    } catch (const EEncodingError& e) {
      EXPECT_STREQ(e.what(), kInvalidUtf8Message);
      outcome.stop = Stop::kEndOfStreamFails;
      return outcome;
    }
    try {
      outcome.lines.emplace_back(readLine(reader));
    } catch (const EEncodingError& e) {
      EXPECT_STREQ(e.what(), kInvalidUtf8Message);
      outcome.stop = Stop::kReadLineFails;
      return outcome;
    }
  }
}

template <class Reader>
Outcome ReadAll(Reader& reader) {
  return ReadAll(reader, [](Reader& r) { return r.ReadLine(); });
}

}  // namespace pellamy::testing
