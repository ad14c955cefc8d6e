// Pseudonyms of client addresses: a log line cut after its request, and its client address
// replaced by eight hex digits of its digest: MD5, or HMAC-SHA256 with a secret key, which nobody
// without the key can reverse by digesting every possible address. The layouts (layouts/) build
// on these pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"

namespace veskel {

// A token longer than this (a field that is no address, as long as a line may be) is digested in
// pieces, and a stop signal (platform::StopSignal) ends its digest (EStopped). Only the thread
// that reads the lines gets one: the pipeline's workers get no line as long.
inline constexpr size_t kLongToken = 1024 * 1024;

// The line up to and including its second double quote; empty when it has fewer than two.
std::string_view CutAfterRequest(std::string_view line);

// CutAfterRequest as the head of a line for the reader: the line up to and including its second
// double quote. The reader then keeps no more of a long line than survives of it. A line with
// fewer than two quotes so far is kept as it grows, since a second quote may still come, and
// then every byte before it survives; only the line's end shows that none does. So the memory
// is bounded by the longest kept part, or by the longest line with fewer than two quotes: in
// one pass over the input nothing less is possible.
class TRequestHead final : public pellamy::TLineHead {
 public:
  size_t Needed(std::string_view seen, size_t shown) const override;
};

// An anonymised line in two pieces, so a copy loop can write it without building it first:
// head holds the replacement and its space (or nothing), rest is a view into the input line.
struct TAnonymizedLine {
  static constexpr size_t kLongestHead = 40;  // an IPv6 address in full and its space
  char head[kLongestHead];
  size_t headSize = 0;
  std::string_view rest;

  std::string_view Head() const { return {head, headSize}; }
};

// The anonymised form of line: the first space-delimited token of the cut line replaced by the
// first eight lowercase hex digits of the MD5 digest of the token's UTF-16LE form.
TAnonymizedLine AnonymizeLineParts(std::string_view line);

// The digest of the tokens: MD5 for an empty keyFileName, else HMAC-SHA256 keyed with the bytes of
// that file. Raises what pellamy::LoadKeyFile raises for a file that cannot be a key.
pellamy::TDigest TokenDigest(const std::string& keyFileName);

// The slot of token in a table of 2^slotBits slots (1..63 bits): a multiplicative hash.
size_t TokenSlot(std::string_view token, size_t slotBits);

// Computes the replacements of tokens with one digest and remembers those of recent tokens.
// Client addresses repeat heavily in access logs, and looking one up costs a fraction of its
// digest, keyed or not. The table is fixed (each token has one slot, a newer token takes it
// over), so memory stays flat whatever the input; it holds only what the run's current lines
// hold anyway, and equal tokens get equal replacements as always. One per thread, as its digest.
class TReplacementCache {
 public:
  static constexpr size_t kDefaultSlotBits = 16;  // 4 MiB in all

  // A table of 2^slotBits slots of 64 bytes.
  explicit TReplacementCache(pellamy::TDigest digest = pellamy::TDigest::Md5(),
                             size_t slotBits = kDefaultSlotBits);
  // The first eight hex digits of the digest of token's UTF-16LE form.
  void Replacement(std::string_view token, char replacement[8]);
  // Takes digest for the tokens from now on, forgetting every replacement kept.
  void Rekey(pellamy::TDigest digest);

 private:
  static constexpr size_t kLongestToken = 54;  // longer tokens are not kept
  struct TSlot {
    unsigned char length = 0xFF;  // no token
    char replacement[8];
    char token[kLongestToken + 1];
  };
  pellamy::TDigest digest_;
  size_t slotBits_;
  std::unique_ptr<TSlot[]> slots_;
};

// AnonymizeLineParts with the replacements taken from (and kept in) cache, of cache's digest.
TAnonymizedLine AnonymizeLineParts(std::string_view line, TReplacementCache& cache);

// The same as one text.
std::string AnonymizeLine(std::string_view line);

}  // namespace veskel
