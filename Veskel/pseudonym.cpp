#include "Veskel/pseudonym.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/crypto/key_file.h"
#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/platform/platform.h"
#include "PellamyUnit/text/utf8.h"

namespace veskel {

namespace {

// The digest of the token's UTF-16LE form. Client addresses are short ASCII: they are widened on
// the stack; anything else goes through the general conversion.
void DigestToken(pellamy::TDigest& digester, std::string_view token,
                 unsigned char digest[pellamy::TDigest::kLongestSize]) {
  constexpr size_t kStackUnits = 64;
  if (token.size() <= kStackUnits) {
    unsigned char wide[kStackUnits * 2];
    unsigned char high = 0;
    for (size_t i = 0; i < token.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(token[i]);
      high |= c;
      wide[2 * i] = c;
      wide[2 * i + 1] = 0;
    }
    if (high < 0x80) {
      digester.Compute(wide, token.size() * 2, digest);
      return;
    }
  }
  if (token.size() <= kLongToken) {
    std::string bytes;
    pellamy::AppendUtf16LE(token, bytes);
    digester.Compute(bytes.data(), bytes.size(), digest);
    return;
  }
  // A field as long as a line may be, which no address is: widened and digested in pieces, so
  // that it is not held twice more. A stop signal ends it between two pieces.
  constexpr size_t kPiece = 64 * 1024;
  std::string bytes;
  bytes.reserve(2 * kPiece + 8);
  digester.Start();
  for (size_t at = 0; at < token.size();) {
    if (const int signal = pellamy::platform::StopSignal(); signal != 0) {
      throw pellamy::EStopped(signal);
    }
    size_t end = std::min(at + kPiece, token.size());
    // A character's bytes stay together.
    for (int back = 0; back < 3 && end < token.size() && (token[end] & 0xC0) == 0x80; ++back) --end;
    bytes.clear();
    pellamy::AppendUtf16LE(token.substr(at, end - at), bytes);
    digester.Add(bytes.data(), bytes.size());
    at = end;
  }
  digester.Finish(digest);
}

// The MD5 digest of the tokens of the forms without a cache, set up once per thread.
pellamy::TDigest& ThreadMd5() {
  thread_local pellamy::TDigest md5 = pellamy::TDigest::Md5();
  return md5;
}

}  // namespace

std::string_view CutAfterRequest(std::string_view line) {
  const size_t first = line.find('"');
  if (first == std::string_view::npos) return {};
  const size_t second = line.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  return line.substr(0, second + 1);
}

size_t TRequestHead::Needed(std::string_view seen, size_t shown) const {
  // The first `shown` bytes hold fewer than two quotes. Only a quote after them can end the
  // request, so the whole search runs at most twice a line and the rest costs a look at the new
  // bytes alone.
  if (seen.find('"', shown) == std::string_view::npos) return npos;
  const size_t size = CutAfterRequest(seen).size();
  return size != 0 ? size : npos;
}

namespace {

// The replacement of a token: the first eight hex digits of its digest.
void ComputeReplacement(pellamy::TDigest& digester, std::string_view token, char replacement[8]) {
  unsigned char digest[pellamy::TDigest::kLongestSize];
  DigestToken(digester, token, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    replacement[2 * i] = kHex[digest[i] >> 4];
    replacement[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
}

template <typename Replace>
TAnonymizedLine Anonymize(std::string_view line, Replace&& replace) {
  TAnonymizedLine result;
  const std::string_view prefix = CutAfterRequest(line);
  const size_t space = prefix.find(' ');
  if (space == std::string_view::npos) {
    result.rest = prefix;
    return result;
  }
  replace(prefix.substr(0, space), result.head);
  result.head[8] = ' ';
  result.headSize = 9;
  result.rest = prefix.substr(space + 1);
  return result;
}

}  // namespace

pellamy::TDigest TokenDigest(const std::string& keyFileName) {
  if (keyFileName.empty()) return pellamy::TDigest::Md5();
  const pellamy::TSecretBytes key = pellamy::LoadKeyFile(keyFileName);
  return pellamy::TDigest::HmacSha256(key.Data(), key.Size());
}

size_t TokenSlot(std::string_view token, size_t slotBits) {
  // A multiplicative hash of the token, eight bytes at a time.
  uint64_t hash = token.size();
  for (size_t i = 0; i < token.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, token.data() + i, std::min<size_t>(8, token.size() - i));
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 29;
  }
  return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - slotBits));
}

TReplacementCache::TReplacementCache(pellamy::TDigest digest, size_t slotBits)
    : digest_(std::move(digest)),
      slotBits_(std::clamp<size_t>(slotBits, 1, 24)),
      slots_(new TSlot[size_t{1} << slotBits_]) {}

void TReplacementCache::Replacement(std::string_view token, char replacement[8]) {
  if (token.size() > kLongestToken) {
    ComputeReplacement(digest_, token, replacement);
    return;
  }
  TSlot& slot = slots_[TokenSlot(token, slotBits_)];
  if (slot.length != token.size() || std::memcmp(slot.token, token.data(), token.size()) != 0) {
    ComputeReplacement(digest_, token, slot.replacement);
    slot.length = static_cast<unsigned char>(token.size());
    if (!token.empty()) std::memcpy(slot.token, token.data(), token.size());
  }
  std::memcpy(replacement, slot.replacement, 8);
}

void TReplacementCache::Rekey(pellamy::TDigest digest) {
  digest_ = std::move(digest);
  for (size_t i = 0; i < size_t{1} << slotBits_; ++i) slots_[i].length = 0xFF;
}

TAnonymizedLine AnonymizeLineParts(std::string_view line) {
  return Anonymize(line, [](std::string_view token, char replacement[8]) {
    ComputeReplacement(ThreadMd5(), token, replacement);
  });
}

TAnonymizedLine AnonymizeLineParts(std::string_view line, TReplacementCache& cache) {
  return Anonymize(line, [&cache](std::string_view token, char replacement[8]) {
    cache.Replacement(token, replacement);
  });
}

std::string AnonymizeLine(std::string_view line) {
  const TAnonymizedLine parts = AnonymizeLineParts(line);
  std::string result(parts.Head());
  result.append(parts.rest);
  return result;
}

}  // namespace veskel
