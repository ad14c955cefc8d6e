// One pass over text as it comes from a file: its line ends counted and whether it is all ASCII.
// The line reader runs it on every block it reads, while the bytes are still in the cache, and
// later works from the counts instead of searching the bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pellamy {

struct TByteScan {
  uint64_t lineFeeds = 0;
  uint64_t carriageReturns = 0;
  bool ascii = true;  // no byte of 0x80 or above
};

// The ways ScanBytes can take the bytes: a 64-bit word at a time, or in 16-byte (SSE2) or
// 32-byte (AVX2) vectors. ScanBytes(text) takes the widest this processor has.
enum class TScanPath { kWords, kSse2, kAvx2 };

TByteScan ScanBytes(std::string_view text);
TByteScan ScanBytes(std::string_view text, TScanPath path);
// The paths this build and processor can take (for tests).
std::vector<TScanPath> AvailableScanPaths();

}  // namespace pellamy
