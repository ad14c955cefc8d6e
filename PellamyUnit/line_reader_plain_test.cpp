// ReadPlainLines must give exactly the lines (and failures) of ReadLine, only many at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "PellamyUnit/errors.h"
#include "PellamyUnit/line_reader.h"

namespace pellamy {
namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool failed = false;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(const std::string& path, size_t chunkSize, bool plain) {
  Outcome outcome;
  try {
    TStreamReader reader(path, chunkSize);
    while (!reader.EndOfStream()) {
      int64_t count = 0;
      const std::string_view run = plain ? reader.ReadPlainLines(count) : std::string_view();
      if (run.empty()) {
        outcome.lines.emplace_back(reader.ReadLine());
        continue;
      }
      EXPECT_EQ(run.back(), '\n');
      EXPECT_EQ(run.find('\r'), std::string_view::npos);
      int64_t seen = 0;
      for (size_t start = 0; start < run.size(); ++seen) {
        const size_t end = run.find('\n', start);
        outcome.lines.emplace_back(run.substr(start, end - start));
        start = end + 1;
      }
      EXPECT_EQ(seen, count);
    }
  } catch (const EEncodingError&) {
    outcome.failed = true;
  }
  return outcome;
}

TEST(LineReaderPlain, SameLinesAndFailuresAsReadLine) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("plain-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "in.txt").string();
  std::mt19937 random(20261217);
  const std::vector<std::string> pieces = {"a",
                                           "bc",
                                           "\n",
                                           "\n",
                                           "\r",
                                           "\r\n",
                                           "\xC3\xA4",
                                           "\xF0\x9F\x98\x80",
                                           "\xEF\xBB\xBF",
                                           std::string(1, '\0')};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t target = std::uniform_int_distribution<size_t>(0, 20000)(random);
    while (text.size() < target) {
      if (random() % 50 == 0) {
        text += std::string(random() % 3000, 'x');
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    if (round % 3 == 0 && !text.empty()) text[random() % text.size()] = '\xFF';
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const size_t chunk : {size_t{4096}, size_t{8192}, size_t{65536}}) {
      EXPECT_EQ(ReadAll(path, chunk, true), ReadAll(path, chunk, false))
          << "round " << round << ", chunk " << chunk;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellamy
