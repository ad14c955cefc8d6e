// Random texts for comparing the reader with its model: a few 4096-byte blocks, dense with line
// ends, multi-byte characters and byte-order marks near the block ends, and now and then a
// sequence that is invalid or cut. Uses no test framework.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace pellamy::testing {

struct RandomTextShape {
  size_t blocks;               // the text is shorter than this many blocks
  unsigned invalidOneIn;       // an invalid sequence in place of one byte in this many
  bool mayEndInvalid = false;  // one text in eight ends with an invalid or cut sequence
};

inline std::string RandomText(std::mt19937& rng, const RandomTextShape& shape) {
  static const std::vector<std::string> kPieces = {
      "\n", "\r", "\r\n", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF"};
  static const std::vector<std::string> kBad = {"\xFF", "\x80", "\xE4", "\xED\xA0\x80",
                                                "\xF0\x9F\x98"};
  constexpr size_t kBlock = 4096;
  const size_t size = rng() % (shape.blocks * kBlock);
  const unsigned every = std::vector<unsigned>{4, 60, 2000}[rng() % 3];
  std::string text = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  while (text.size() < size) {
    if (rng() % shape.invalidOneIn == 0) {
      text += kBad[rng() % kBad.size()];
    } else if (rng() % every == 0 || text.size() % kBlock > kBlock - 5) {
      text += kPieces[rng() % kPieces.size()];
    } else {
      text += 'a';
    }
  }
  if (shape.mayEndInvalid && rng() % 8 == 0) text += kBad[rng() % kBad.size()];
  return text;
}

}  // namespace pellamy::testing
