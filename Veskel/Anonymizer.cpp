#include "Veskel/Anonymizer.h"

#include <cstring>

#include "PellamyUnit/platform.h"
#include "PellamyUnit/utf8.h"

namespace veskel {

namespace {

// The MD5 digest of the token's UTF-16LE form. Client addresses are short ASCII: they are
// widened on the stack; anything else goes through the general conversion.
void DigestToken(std::string_view token, unsigned char digest[16]) {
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
      pellamy::platform::Md5(wide, token.size() * 2, digest);
      return;
    }
  }
  std::string bytes;
  pellamy::AppendUtf16LE(token, bytes);
  pellamy::platform::Md5(bytes.data(), bytes.size(), digest);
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

TAnonymizedLine AnonymizeLineParts(std::string_view line) {
  TAnonymizedLine result;
  const std::string_view prefix = CutAfterRequest(line);
  const size_t space = prefix.find(' ');
  if (space == std::string_view::npos) {
    result.rest = prefix;
    return result;
  }
  unsigned char digest[16];
  DigestToken(prefix.substr(0, space), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    result.head[2 * i] = kHex[digest[i] >> 4];
    result.head[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  result.head[8] = ' ';
  result.headSize = 9;
  result.rest = prefix.substr(space + 1);
  return result;
}

std::string AnonymizeLine(std::string_view line) {
  const TAnonymizedLine parts = AnonymizeLineParts(line);
  std::string result(parts.Head());
  result.append(parts.rest);
  return result;
}

}  // namespace veskel
