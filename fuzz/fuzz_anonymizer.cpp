// The anonymiser against its definition, on the lines the reader can hand out (the input split at
// CR and LF; lines that are not valid UTF-8 are left out):
//   prefix = the line up to and including its second '"' (empty when it has fewer than two);
//   no space in the prefix: the prefix unchanged;
//   else the first eight lowercase hex digits of MD5 of the UTF-16LE form of the prefix's text
//   before its first space, a space, and the prefix's text after that space.
// The digest is computed here with OpenSSL's EVP interface and a conversion to UTF-16 of its own.
// veskel's way, through a table of recent replacements, must give the same: every line goes
// through one table that lives as long as the fuzzer, twice (the second time from the table), so
// the table fills up and its slots are taken over by other tokens. Each line also goes through
// every layout: the default one must give the same on every line without an address between its
// first word and the end of the request's first word, and leave no address there on the others;
// every other layout must leave no address the finder finds. And through every layout in the
// address modes: what --Encrypt writes, --Decrypt turns into what --Mask=32,128 writes (every
// address back, in canonical form, the rest as encryption left it), and each refuses the lines
// that the pseudonyms refuse. The finder's vector paths (SSE2, AVX2) find the same addresses and
// marks as its byte path, on the whole input (any bytes) and from every offset of each line.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/text/byte_scan.h"
#include "Veskel/address.h"
#include "Veskel/address_finder.h"
#include "Veskel/layouts.h"
#include "Veskel/pseudonym.h"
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

// The words of text between separators.
std::vector<std::string_view> Words(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find_first_of(separators, at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool IsAddressWord(std::string_view word) { return veskel::AddressInWord(word).has_value(); }

// Where the default layout lets no address stand in a cut line, from its definition: after the
// first word (from the start when there is no blank) up to a blank, tab or quote after the first
// quote that follows the first word.
std::string_view StrayRegion(std::string_view prefix) {
  const size_t space = prefix.find(' ');
  const size_t from = space == std::string_view::npos ? 0 : space + 1;
  const size_t open = prefix.find('"', space == std::string_view::npos ? 0 : space);
  size_t to =
      open == std::string_view::npos ? prefix.size() : prefix.find_first_of(" \t\"", open + 1);
  if (to == std::string_view::npos) to = prefix.size();
  return from < to ? prefix.substr(from, to - from) : std::string_view();
}

bool HoldsAddress(std::string_view text) { return veskel::FindAddress(text).has_value(); }

// True when an address of text has a hex digit, '.', ':' or '%' right before or after it.
bool GluedAddress(std::string_view text) {
  auto addressByte = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':' || c == '%';
  };
  for (auto found = veskel::FindAddress(text); found;
       found = veskel::FindAddress(text, found->end)) {
    if ((found->begin > 0 && addressByte(text[found->begin - 1])) ||
        (found->end < text.size() && addressByte(text[found->end]))) {
      return true;
    }
  }
  return false;
}

// The w3c columns the checks know: c-ip first, cs(Cookie) third. A layout whose lines carry a
// state takes up the one these lines set.
constexpr std::string_view kCarriedLines = "#Fields: c-ip cs-username cs(Cookie) X-Forwarded-For";

// An anonymiser of each layout of the table, with the state of kCarriedLines.
std::vector<veskel::TLineAnonymizer> EveryLayout(const veskel::TAddressMode& mode = {}) {
  std::vector<veskel::TLineAnonymizer> anonymizers;
  for (const veskel::TLayout* layout : veskel::Layouts()) {
    anonymizers.emplace_back(*layout, pellamy::TDigest::Md5(), 4, mode);
    if (layout->stateAfter != nullptr) anonymizers.back().Resume(layout->stateAfter(kCarriedLines));
  }
  return anonymizers;
}

bool Is(const veskel::TLineAnonymizer& anonymizer, std::string_view name) {
  return anonymizer.Layout().name == name;
}

// Every layout on the line: the default one as defined, the others without an address where
// they replace one, and always valid UTF-8.
void CheckLayouts(std::string_view line) {
  static std::vector<veskel::TLineAnonymizer> anonymizers = EveryLayout();
  for (veskel::TLineAnonymizer& anonymizer : anonymizers) {
    // The columns the checks know, whatever directive came before.
    if (const auto stateAfter = anonymizer.Layout().stateAfter; stateAfter != nullptr) {
      anonymizer.Resume(stateAfter(kCarriedLines));
    }
    std::string out;
    bool refused = false;
    try {
      const veskel::TAnonymizedLine parts = anonymizer.Anonymize(line, 7);
      out = std::string(parts.Head()) + std::string(parts.rest);
    } catch (const pellamy::Exception&) {
      refused = true;
    }
    if (!fuzz::IsValidUtf8(out))
      fuzz::Fail("a layout made invalid UTF-8 of %s", fuzz::Escaped(line).c_str());
    const std::vector<std::string_view> words = Words(out, " ");
    if (!refused && !Is(anonymizer, "common") && HoldsAddress(out)) {
      fuzz::Fail("%s left an address in %s", std::string(anonymizer.Layout().name).c_str(),
                 fuzz::Escaped(out).c_str());
    }
    if (Is(anonymizer, "common")) {
      if (refused) fuzz::Fail("the default layout refused %s", fuzz::Escaped(line).c_str());
      const std::string prefix = ReferencePrefix(line);
      if (!HoldsAddress(StrayRegion(prefix))) {
        if (out != ReferenceAnonymized(line)) fuzz::Fail("common layout differs");
      } else if (HoldsAddress(StrayRegion(out))) {
        fuzz::Fail("the default layout left an address in %s", fuzz::Escaped(out).c_str());
      }
    } else if (Is(anonymizer, "vhost")) {
      if (words.size() > 2 && IsAddressWord(words[1])) fuzz::Fail("vhost left an address");
    } else if (Is(anonymizer, "xff")) {
      if (!out.empty() && out[0] != '"' && IsAddressWord(words[0]))
        fuzz::Fail("xff left an address");
    } else if (Is(anonymizer, "error")) {
      for (const char* name : {"[client ", "[remote "}) {
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
          const std::string_view field = std::string_view(out).substr(at + 8);
          if (IsAddressWord(field.substr(0, field.find(']')))) fuzz::Fail("error left an address");
        }
      }
      if (out.find(", referer: ") != std::string::npos) fuzz::Fail("error kept a referrer");
    } else if (Is(anonymizer, "w3c")) {
      // A directive stands after byte-order marks and blanks; data fields are separated by
      // blanks or tabs.
      std::string_view start = line;
      while (!start.empty() && (start[0] == ' ' || start[0] == '\t' || start[0] == '\xEF' ||
                                start[0] == '\xBB' || start[0] == '\xBF')) {
        start.remove_prefix(1);
      }
      if (refused || (!start.empty() && start[0] == '#')) continue;
      const std::vector<std::string_view> fields = Words(out, " \t");
      if (IsAddressWord(fields[0]) ||
          (fields.size() > 2 && !(fields[2].empty() || fields[2] == "-"))) {
        fuzz::Fail("w3c left %s", fuzz::Escaped(out).c_str());
      }
    }
  }
}

// The line through one anonymiser; false when it refuses the line.
bool Through(veskel::TLineAnonymizer& anonymizer, std::string_view line, std::string& out) {
  try {
    const veskel::TAnonymizedLine parts = anonymizer.Anonymize(line, 7);
    out = std::string(parts.Head()) + std::string(parts.rest);
    return true;
  } catch (const pellamy::Exception&) {
    out.clear();
    return false;
  }
}

void CheckModes(std::string_view line) {
  using veskel::TAddressMode;
  using veskel::TLineAnonymizer;
  static const auto key = [] {
    auto bytes = std::make_shared<pellamy::TSecretBytes>(pellamy::TAes128::kKeySize);
    for (size_t i = 0; i < bytes->Size(); ++i) bytes->Data()[i] = static_cast<unsigned char>(i * 7);
    return std::shared_ptr<const pellamy::TSecretBytes>(bytes);
  }();
  auto mode = [](TAddressMode::TKind kind) {
    TAddressMode m;
    m.kind = kind;
    m.key = key;
    return m;
  };
  // Each layout of the table in each mode.
  static std::vector<TLineAnonymizer> plains = EveryLayout();
  static std::vector<TLineAnonymizer> encrypts = EveryLayout(mode(TAddressMode::TKind::kEncrypt));
  static std::vector<TLineAnonymizer> decrypts = EveryLayout(mode(TAddressMode::TKind::kDecrypt));
  static std::vector<TLineAnonymizer> keeps = EveryLayout(mode(TAddressMode::TKind::kMask));
  for (size_t i = 0; i < plains.size(); ++i) {
    struct {
      TLineAnonymizer &plain, &encrypt, &decrypt, &kept;
    } s{plains[i], encrypts[i], decrypts[i], keeps[i]};
    std::string plain, encrypted, decrypted, kept;
    const bool plainTaken = Through(s.plain, line, plain);
    const bool encryptTaken = Through(s.encrypt, line, encrypted);
    const bool keptTaken = Through(s.kept, line, kept);
    if (encryptTaken != plainTaken || keptTaken != plainTaken) {
      fuzz::Fail("a mode refuses otherwise than the pseudonyms: %s", fuzz::Escaped(line).c_str());
    }
    if (!encryptTaken) continue;
    if (!fuzz::IsValidUtf8(encrypted) || !fuzz::IsValidUtf8(kept)) {
      fuzz::Fail("a mode made invalid UTF-8 of %s", fuzz::Escaped(line).c_str());
    }
    // A directive sets the columns of the lines after it, in the decrypting pass as well.
    const bool decryptedTaken = Through(s.decrypt, encrypted, decrypted);
    // The known limit: an address taken out of a longer run of address bytes ("1.2.3.4::15",
    // "a:b:1:2:3:4:5:6:7:8") may be found otherwise once it is encrypted, as its neighbours
    // then are: the unit and end-to-end tests hold the usual ones (a port, "id:", brackets).
    if (decryptedTaken && decrypted != kept && GluedAddress(line)) continue;
    if (!decryptedTaken || decrypted != kept) {
      fuzz::Fail("layout %s: %s encrypted %s decrypted %s, expected %s",
                 std::string(s.plain.Layout().name).c_str(), fuzz::Escaped(line).c_str(),
                 fuzz::Escaped(encrypted).c_str(), fuzz::Escaped(decrypted).c_str(),
                 fuzz::Escaped(kept).c_str());
    }
  }
}

// Every path of the finder finds what its byte path finds in text, from from on.
void CheckFinderPaths(std::string_view text, size_t from) {
  static const std::vector<pellamy::TScanPath> paths = pellamy::AvailableScanPaths();
  auto spans = [text, from](pellamy::TScanPath path) {
    std::vector<std::pair<size_t, size_t>> found;
    for (auto address = veskel::FindAddress(text, from, path); address;
         address = veskel::FindAddress(text, address->end, path)) {
      found.emplace_back(address->begin, address->end);
    }
    return found;
  };
  const auto expected = spans(pellamy::TScanPath::kWords);
  const size_t mark = veskel::FindAddressMark(text, from, pellamy::TScanPath::kWords);
  for (const pellamy::TScanPath path : paths) {
    if (spans(path) != expected) {
      fuzz::Fail("finder path %d differs from %zu in %s", static_cast<int>(path), from,
                 fuzz::Escaped(text).c_str());
    }
    if (veskel::FindAddressMark(text, from, path) != mark) {
      fuzz::Fail("mark search path %d differs from %zu in %s", static_cast<int>(path), from,
                 fuzz::Escaped(text).c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static veskel::TReplacementCache cache;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckFinderPaths(text, 0);
  for (;;) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    for (size_t from = 1; from < line.size() && from < 80; from += 7) {
      CheckFinderPaths(line, from);
    }
    if (fuzz::IsValidUtf8(line)) {
      CheckLine(line, cache);
      CheckLayouts(line);
      CheckModes(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
