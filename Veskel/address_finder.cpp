#include "Veskel/address_finder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VESKEL_FIND_SSE2 1
#else
#define VESKEL_FIND_SSE2 0
#endif

namespace veskel {

namespace {

enum : uint8_t {
  kRunByte = 1,      // a hex digit, '.' or ':': a byte an address is written with
  kLetter = 2,       // an ASCII letter: glued to an address, it makes the address part of a word
  kZoneByte = 4,     // a byte of an IPv6 zone ("eth0", "en0.1", "25" of a URL's "%25")
  kDigit = 8,        // a decimal digit: on both sides of each dot of a dotted quad
  kHexOrColon = 16,  // a hex digit or ':': beside each colon of an IPv6 address, on one side
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    uint8_t bits = 0;
    if (hex || c == '.' || c == ':') bits |= kRunByte;
    if (letter) bits |= kLetter;
    if (digit || letter || c == '.' || c == '-' || c == '_' || c == '~') bits |= kZoneByte;
    if (digit) bits |= kDigit;
    if (hex || c == ':') bits |= kHexOrColon;
    classes[static_cast<size_t>(c)] = bits;
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool Is(char c, uint8_t bits) { return (kClasses[static_cast<unsigned char>(c)] & bits) != 0; }

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The address text[begin, end) holds, "::" alone excepted.
std::optional<TAddress> Parse(std::string_view text, size_t begin, size_t end) {
  if (end - begin < 3) return std::nullopt;  // "::" and shorter; the shortest is "::1"
  return ParseAddress(text.substr(begin, end - begin));
}

// One run of address bytes, text[begin, end), both ends of it the text's ends or other bytes,
// and the place of a search in it.
class TRun {
 public:
  using TPlace = TAddressSearch::TRunPlace;

  // The place of a search from the run's start.
  static TPlace Place(std::string_view text, size_t begin, size_t end) {
    TPlace place;
    place.begin = place.start = place.cursor = begin;
    place.end = end;
    // What no address ends with: dots (a sentence's end) and a single ':' ("192.0.2.1: ...").
    size_t last = end;
    while (last > begin && text[last - 1] == '.') --last;
    if (last > begin && text[last - 1] == ':' && (last - begin == 1 || text[last - 2] != ':')) {
      --last;
    }
    place.last = last;
    size_t lastColon = last;
    while (lastColon > begin && text[lastColon - 1] != ':') --lastColon;
    place.lastColon = lastColon > begin ? lastColon - 1 : std::string_view::npos;
    return place;
  }

  TRun(std::string_view text, TPlace& place)
      : text_(text),
        begin_(place.begin),
        end_(place.end),
        last_(place.last),
        lastColon_(place.lastColon),
        place_(place) {}

  // The next address of the run; the run's addresses follow each other as FindAddress has it.
  std::optional<TFoundAddress> Next() {
    while (place_.start < last_) {
      const size_t start = place_.start;
      place_.start = NextStart(start);
      if (start >= place_.cursor) {
        if (std::optional<TFoundAddress> found = At(start)) {
          place_.cursor = found->end;
          return found;
        }
      }
    }
    return std::nullopt;
  }

 private:
  // The start after the next single colon at or after from (a "::" is part of an address), or
  // last_.
  size_t NextStart(size_t from) const {
    for (;;) {
      const void* colon = std::memchr(text_.data() + from, ':', last_ - from);
      if (colon == nullptr) return last_;
      size_t at = static_cast<size_t>(static_cast<const char*>(colon) - text_.data());
      const size_t first = at;
      while (at < last_ && text_[at] == ':') ++at;
      if (at - first == 1) return at;
      from = at;
    }
  }

  // The address that begins at start, if any.
  std::optional<TFoundAddress> At(size_t start) const {
    // A letter glued to the run's front makes it a word. A start after a colon has the colon
    // before it.
    if (start == begin_ && start > 0 && Is(text_[start - 1], kLetter)) return std::nullopt;
    if (std::optional<TAddress> address = Parse(text_, start, last_)) {
      // The whole rest of the run: it may carry a zone, and a letter after it makes it a word.
      size_t end = last_;
      const std::string_view written = text_.substr(start, last_ - start);
      if (last_ == end_) {
        if (end < text_.size() && text_[end] == '%' &&
            written.find(':') != std::string_view::npos) {
          size_t zoneEnd = end + 1;
          while (zoneEnd < text_.size() && Is(text_[zoneEnd], kZoneByte)) ++zoneEnd;
          while (zoneEnd > end + 1 && text_[zoneEnd - 1] == '.') --zoneEnd;
          if (zoneEnd > end + 1) end = zoneEnd;
        }
        if (end < text_.size() && Is(text_[end], kLetter)) return std::nullopt;
      }
      return TFoundAddress{start, end, written, *address};
    }
    // An address and a port: after a dotted quad, or HAProxy's IPv6 address without brackets.
    if (lastColon_ != std::string_view::npos && lastColon_ > start &&
        IsPort(text_.substr(lastColon_ + 1, last_ - lastColon_ - 1))) {
      if (std::optional<TAddress> address = Parse(text_, start, lastColon_)) {
        return TFoundAddress{start, lastColon_, text_.substr(start, lastColon_ - start), *address};
      }
    }
    // A dotted quad, ':' and anything.
    const void* colon = std::memchr(text_.data() + start, ':', last_ - start);
    if (colon != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(colon) - text_.data());
      if (std::optional<TAddress> address = Parse(text_, start, at)) {
        return TFoundAddress{start, at, text_.substr(start, at - start), *address};
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  size_t begin_, end_;
  size_t last_;       // the end of the run without its closing dots and single colon
  size_t lastColon_;  // the last colon before last_, or npos
  TPlace& place_;
};

// Whether text[at] is a mark (address_finder.h).
bool IsMark(std::string_view text, size_t at) {
  const char before = at > 0 ? text[at - 1] : ' ';
  const char after = at + 1 < text.size() ? text[at + 1] : ' ';
  if (text[at] == '.') return Is(before, kDigit) && Is(after, kDigit);
  return text[at] == ':' && (Is(before, kHexOrColon) || Is(after, kHexOrColon));
}

#if VESKEL_FIND_SSE2
__m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The lanes of bytes that are at most limit above low.
__m128i InRange(__m128i bytes, char low, char limit) {
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(limit)), _mm_setzero_si128());
}

__m128i HexOrColon(__m128i bytes) {
  const __m128i letters = InRange(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 5);
  return _mm_or_si128(_mm_or_si128(InRange(bytes, '0', 9), letters),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')));
}

// The marks among p[0, 16), a bit each; reads p[-1] and p[16] too.
unsigned Marks(const char* p) {
  const __m128i before = Load(p - 1);
  const __m128i bytes = Load(p);
  const __m128i after = Load(p + 1);
  const __m128i dots =
      _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')),
                    _mm_and_si128(InRange(before, '0', 9), InRange(after, '0', 9)));
  const __m128i colons = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')),
                                       _mm_or_si128(HexOrColon(before), HexOrColon(after)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dots, colons)));
}
#endif

}  // namespace

size_t FindAddressMark(std::string_view text, size_t from) {
  const size_t size = text.size();
  size_t i = from;
  if (i == 0 && size > 0) {
    if (IsMark(text, 0)) return 0;
    i = 1;
  }
#if VESKEL_FIND_SSE2
  // Sixteen bytes at a time (two such steps while there are enough), each with the byte before
  // and the byte after it.
  const char* const p = text.data();
  while (i < size && size - i >= 33) {
    const unsigned marks = Marks(p + i) | Marks(p + i + 16) << 16;
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks));
    i += 32;
  }
  if (i < size && size - i >= 17) {
    const unsigned marks = Marks(p + i);
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks));
    i += 16;
  }
#endif
  while (i < size && !IsMark(text, i)) ++i;
  return i < size ? i : size;
}

namespace {

// The next run at or after at that may hold an address (its place), and where the search goes on
// after it; none when there is none.
bool NextRun(std::string_view text, size_t& at, TAddressSearch::TRunPlace& place) {
  const size_t size = text.size();
  while (at < size) {
    const size_t mark = FindAddressMark(text, at);
    if (mark >= size) break;
    // The run around the mark, and whether it has the dots or colons of an address: the three
    // dots of a dotted quad, or an IPv6 address's "::" or six colons (seven, or six and a dotted
    // quad). Most runs of a log line have none of them ("www.", "HTTP/1.1", "5.0", a time).
    size_t begin = mark;
    while (begin > 0 && Is(text[begin - 1], kRunByte)) --begin;
    size_t dots = 0, colons = 0;
    bool gap = false;  // a "::"
    size_t end = begin;
    for (; end < size && Is(text[end], kRunByte); ++end) {
      dots += text[end] == '.';
      if (text[end] == ':') {
        gap = gap || (end > begin && text[end - 1] == ':');
        ++colons;
      }
    }
    at = end;
    if (dots >= 3 || colons >= 6 || gap) {
      place = TRun::Place(text, begin, end);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<TFoundAddress> FindAddress(std::string_view text, size_t from) {
  size_t at = from;
  TAddressSearch::TRunPlace place;
  while (NextRun(text, at, place)) {
    TRun run(text, place);
    while (std::optional<TFoundAddress> found = run.Next()) {
      if (found->begin >= from) return found;
    }
  }
  return std::nullopt;
}

std::optional<TFoundAddress> TAddressSearch::Next() {
  for (;;) {
    if (inRun_) {
      TRun run(text_, run_);
      while (std::optional<TFoundAddress> found = run.Next()) {
        if (found->begin >= from_) {
          // The next one begins after this one's span, which may reach past the run (a zone).
          from_ = found->end;
          return found;
        }
      }
      inRun_ = false;
    }
    if (!NextRun(text_, at_, run_)) return std::nullopt;
    inRun_ = true;
  }
}

}  // namespace veskel
