// The anonymiser against its definition, on the lines the reader can hand out (the input split at
// CR and LF; lines that are not valid UTF-8 are left out):
//   prefix = the line up to and including its second '"' (empty when it has fewer than two);
//   no space in the prefix: the prefix unchanged;
//   else the first eight lowercase hex digits of MD5 of the UTF-16LE form of the prefix's text
//   before its first space, a space, and the prefix's text after that space.
// The digest is computed here with OpenSSL's EVP interface and a conversion to UTF-16 of its own.
// veskel's way, through a table of recent replacements, must give the same: every line goes
// through one table that lives as long as the fuzzer, twice (the second time from the table), so
// the table fills up and its slots are taken over by other tokens.
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "Veskel/anonymizer.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string ReferencePrefix(std::string_view line) {
  int quotes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' && ++quotes == 2) return std::string(line.substr(0, i + 1));
  }
  return {};
}

std::string HexMd5Start(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
      size != 16) {
    fuzz::Fail("EVP_Digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 4; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string ReferenceAnonymized(std::string_view line) {
  const std::string prefix = ReferencePrefix(line);
  std::string token;
  size_t i = 0;
  while (i < prefix.size() && prefix[i] != ' ') token.push_back(prefix[i++]);
  if (i == prefix.size()) return prefix;
  return HexMd5Start(fuzz::Utf16LE(token)) + " " + prefix.substr(i + 1);
}

void CheckLine(std::string_view line, veskel::TReplacementCache& cache) {
  const std::string prefix = ReferencePrefix(line);
  const std::string_view cut = veskel::CutAfterRequest(line);
  if (cut != prefix) {
    fuzz::Fail("CutAfterRequest(%s) = %s, expected %s", fuzz::Escaped(line).c_str(),
               fuzz::Escaped(cut).c_str(), fuzz::Escaped(prefix).c_str());
  }
  if (!cut.empty() && cut.data() != line.data()) fuzz::Fail("CutAfterRequest is no prefix view");

  const std::string expected = ReferenceAnonymized(line);
  const std::string actual = veskel::AnonymizeLine(line);
  if (actual != expected) {
    fuzz::Fail("AnonymizeLine(%s) = %s, expected %s", fuzz::Escaped(line).c_str(),
               fuzz::Escaped(actual).c_str(), fuzz::Escaped(expected).c_str());
  }
  // The two-piece forms the copy loop writes are the same text, their rest a view into the line.
  for (int way = 0; way < 3; ++way) {
    const veskel::TAnonymizedLine parts =
        way == 0 ? veskel::AnonymizeLineParts(line) : veskel::AnonymizeLineParts(line, cache);
    const std::string text = std::string(parts.Head()) + std::string(parts.rest);
    if (text != expected) {
      fuzz::Fail("AnonymizeLineParts(%s)%s = %s, expected %s", fuzz::Escaped(line).c_str(),
                 way == 0   ? ""
                 : way == 1 ? " with the table"
                            : " from the table",
                 fuzz::Escaped(text).c_str(), fuzz::Escaped(expected).c_str());
    }
    if (!parts.rest.empty() &&
        (parts.rest.data() < line.data() ||
         parts.rest.data() + parts.rest.size() > line.data() + line.size())) {
      fuzz::Fail("AnonymizeLineParts' rest lies outside the line");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static veskel::TReplacementCache cache;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (fuzz::IsValidUtf8(line)) CheckLine(line, cache);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
