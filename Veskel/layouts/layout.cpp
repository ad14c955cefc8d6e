#include "Veskel/layouts/layout.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/platform/platform.h"

namespace veskel {

namespace {

bool IsAddressByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
         c == ':';
}

// Where a long text may be cut into pieces: before a byte that is no address byte, no letter
// (glued to an address, it makes a word of it), no byte of a zone or its '%', and no bracket
// (an address mode writes an IPv4 address without those around it).
bool IsPieceBoundary(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case ',':
    case ';':
    case '"':
    case '/':
    case '=':
    case '&':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

class TWholeLine final : public pellamy::TLineHead {
 public:
  size_t Needed(std::string_view, size_t) const override { return npos; }
};

}  // namespace

void TStrayAddresses::Add(const TStrayAddresses& other) {
  if (other.lines == 0) return;
  fits = lines == 0 || fits == other.fits ? other.fits : &AnyLayout();
  lines += other.lines;
}

const pellamy::TLineHead& WholeLine() {
  static const TWholeLine whole;
  return whole;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

TLayoutAnonymizer::TLayoutAnonymizer(pellamy::TDigest digest, size_t cacheSlotBits,
                                     const TAddressMode& mode)
    : cache_(std::move(digest), cacheSlotBits),
      decrypt_(mode.kind == TAddressMode::TKind::kDecrypt),
      encrypt_(mode.kind == TAddressMode::TKind::kEncrypt) {
  // The mode's table has slots twice the size of the replacements', and as many.
  if (mode.TransformsAddresses()) {
    transform_ = std::make_unique<TAddressTransform>(mode, cacheSlotBits);
  }
  if (mode.dayKey) dayKeys_ = std::make_unique<TDayKeys>(*mode.dayKey);
}

void TLayoutAnonymizer::SelectDay() {
  char day[10];
  if (!LineDay(line_, day)) {
    throw pellamy::Exception(pellamy::Format(
        "Line %lld holds no date that --Rotate=day can read; no line is keyed with a guessed day.",
        static_cast<long long>(number_)));
  }
  dayKnown_ = true;
  if (std::memcmp(day, day_, sizeof day) == 0) return;
  std::memcpy(day_, day, sizeof day);
  cache_.Rekey(dayKeys_->DigestOf(std::string_view(day, sizeof day)));
}

void TLayoutAnonymizer::AppendReplacement(std::string_view word) {
  if (decrypt_) {
    if (word.size() > pieceBytes_) {
      AppendLong(word);
    } else {
      out_.append(word);
    }
    return;
  }
  char replacement[8];
  Cache().Replacement(word, replacement);
  out_.append(replacement, 8);
}

void TLayoutAnonymizer::AppendAddress(std::string_view word) {
  if (transform_) {
    if (const std::optional<std::string_view> output = transform_->Output(word)) {
      out_.append(*output);
      return;
    }
  }
  AppendReplacement(word);
}

void TLayoutAnonymizer::AppendAddressList(std::string_view text) {
  auto separator = [](char c) { return c == ',' || c == ' ' || c == '+'; };
  for (size_t at = 0; at < text.size();) {
    if (separator(text[at])) {
      out_.push_back(text[at++]);
      continue;
    }
    size_t end = at;
    while (end < text.size() && !separator(text[end])) ++end;
    const std::string_view item = text.substr(at, end - at);
    if (item == "-") {
      out_.push_back('-');
    } else {
      AppendAddress(item);
    }
    at = end;
    if (out_.size() >= pieceBytes_) PassOn();
  }
}

void TLayoutAnonymizer::AppendText(std::string_view text) {
  if (text.size() > pieceBytes_ && !encrypt_) {
    AppendLongText(text);
  } else if (const std::optional<TFoundAddress> first = FindAddress(text)) {
    AppendPiece(text, *first);
  } else {
    out_.append(text);
  }
}

void TLayoutAnonymizer::AppendText(std::string_view text, const TFoundAddress& first) {
  // Encrypt chooses the outputs it writes in brackets over the whole text (FirstNotFoundAgain):
  // a text is not cut into pieces then.
  if (text.size() > pieceBytes_ && !encrypt_) {
    AppendLongText(text);
  } else {
    AppendPiece(text, first);
  }
}

void TLayoutAnonymizer::AppendLongText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // The piece ends before a byte that is neither an address byte nor one that the finder looks
    // at beside an address (a letter, a zone's, a bracket): every address lies wholly in one
    // piece, with the bytes around it that decide it, so the pieces give what the whole gives.
    size_t end = std::min(at + pieceBytes_, text.size());
    while (end < text.size() && !IsPieceBoundary(text[end])) {
      if (++end % pieceBytes_ == 0) StopPoint();
    }
    const std::string_view piece = text.substr(at, end - at);
    if (const std::optional<TFoundAddress> first = FindAddress(piece)) {
      AppendPiece(piece, *first);
      PassOn();
    } else {
      AppendLong(piece);
    }
    at = end;
  }
}

void TLayoutAnonymizer::AppendLong(std::string_view text) {
  if (pieces_ == nullptr) {
    out_.append(text);
    return;
  }
  for (size_t at = 0; at < text.size(); at += pieceBytes_) {
    PassOn();
    pieces_->Write(text.substr(at, pieceBytes_));
  }
}

void TLayoutAnonymizer::StopPoint() const {
  if (pieces_ == nullptr) return;
  if (const int signal = pellamy::platform::StopSignal(); signal != 0) {
    throw pellamy::EStopped(signal);
  }
}

void TLayoutAnonymizer::PassOn() {
  if (pieces_ == nullptr) return;
  StopPoint();
  pieces_->Write(out_);
  out_.clear();
}

void TLayoutAnonymizer::AppendPiece(std::string_view text, const TFoundAddress& first) {
  const size_t start = out_.size();
  bracketed_.clear();
  for (;;) {
    written_.clear();
    size_t at = 0;
    size_t index = 0;
    bool glued = false;  // an address ended where more address bytes follow
    // The addresses after the first in one pass: a run of many is not searched again for each.
    TAddressSearch rest(text, first.end);
    for (std::optional<TFoundAddress> found = first; found; found = rest.Next()) {
      out_.append(text.substr(at, found->begin - at));
      at = AppendFound(text, *found, index < bracketed_.size() && bracketed_[index]);
      glued = glued || (at < text.size() && IsAddressByte(text[at]));
      // A run of address bytes that holds many addresses is one piece however long: a stop
      // ends it too.
      if (++index % 4096 == 0) StopPoint();
    }
    out_.append(text.substr(at));
    if (!transform_) {
      // Rare: what followed an address in a longer run of address bytes ("1.2.3.4:10:05::30")
      // may be one once the address is a pseudonym. The pseudonyms are no addresses: the text
      // is searched again until none is left.
      if (glued && ++depth_ < kMostPasses) {
        // Only an output that holds an address is searched again from a copy.
        if (FindAddress(std::string_view(out_).substr(start))) {
          const std::string once = out_.substr(start);
          out_.resize(start);
          AppendPiece(once, *FindAddress(once));
        }
      }
      depth_ = 0;
      return;
    }
    if (!encrypt_) return;
    // Rare: an output that the bytes beside it extend, as "1.2.3.4:5" became "2001:db8::7:5".
    const size_t wrong = FirstNotFoundAgain(start);
    if (wrong == written_.size()) return;
    bracketed_.resize(written_.size(), false);
    if (bracketed_[wrong]) return;  // in brackets every output is found as written
    bracketed_[wrong] = true;
    out_.resize(start);
  }
}

size_t TLayoutAnonymizer::FirstNotFoundAgain(size_t start) const {
  const std::string_view written = std::string_view(out_).substr(start);
  TAddressSearch search(written);
  for (size_t i = 0; i < written_.size(); ++i) {
    const std::optional<TFoundAddress> found = search.Next();
    const size_t begin = written_[i].first - start;
    // The search went on after the output before, found as written: what differs lies around
    // this one (the bytes between, or after it).
    if (!found || found->begin != begin || found->end != written_[i].second - start) return i;
  }
  return search.Next() ? written_.size() - 1 : written_.size();
}

size_t TLayoutAnonymizer::AppendFound(std::string_view text, const TFoundAddress& found,
                                      bool inBrackets) {
  if (!transform_) {
    char replacement[8];
    Cache().Replacement(found.text, replacement);
    out_.append(replacement, 8);
    return found.end;
  }
  const std::optional<std::string_view> output = transform_->Output(found.text);
  if (!output) {  // not reached: the finder's addresses are address words
    AppendReplacement(found.text);
    return found.end;
  }
  size_t end = found.end;
  // An IPv4 address is written without brackets, as it is everywhere else; a kept one (--Keep)
  // stays as written.
  if (output->data() != found.text.data() && output->find(':') == std::string_view::npos &&
      found.begin > 0 && text[found.begin - 1] == '[' && end < text.size() && text[end] == ']' &&
      !out_.empty() && out_.back() == '[') {
    out_.pop_back();
    ++end;
  }
  if (inBrackets) out_.push_back('[');
  if (encrypt_) written_.emplace_back(out_.size(), out_.size() + output->size());
  out_.append(*output);
  if (inBrackets) out_.push_back(']');
  return end;
}

TAnonymizedLine TLayoutAnonymizer::Kept(std::string_view text) {
  const std::optional<TFoundAddress> first = FindAddress(text);
  if (!first) return TAnonymizedLine{{}, 0, text};
  out_.clear();
  AppendText(text, *first);
  return Built();
}

void TLayoutAnonymizer::NoteStray(const TLayout& fits) { stray_.Add({1, &fits}); }

TStrayAddresses TLayoutAnonymizer::TakeStray() { return std::exchange(stray_, {}); }

}  // namespace veskel
