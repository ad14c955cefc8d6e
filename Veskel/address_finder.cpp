#include "Veskel/address_finder.h"

#include <algorithm>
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
#if defined(__SSE2__) && defined(__GNUC__)
// AVX2 is chosen when the program runs: the build itself targets every x86-64.
#include <immintrin.h>
#define VESKEL_FIND_AVX2 1
#else
#define VESKEL_FIND_AVX2 0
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

  // The place of a search from the run's start; colon: whether the run holds one (most runs with
  // addresses are dotted quads).
  static TPlace Place(std::string_view text, size_t begin, size_t end, bool colon) {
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
    place.lastColon = std::string_view::npos;
    if (!colon) return place;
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
  // lastColon_ is npos where no colon stands before last_: no colon search finds one.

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
    if (lastColon_ == std::string_view::npos) return last_;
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
    const void* colon = lastColon_ == std::string_view::npos
                            ? nullptr
                            : std::memchr(text_.data() + start, ':', last_ - start);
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
  if (text[at] != '.' && text[at] != ':') return false;
  const char before = at > 0 ? text[at - 1] : ' ';
  const char after = at + 1 < text.size() ? text[at + 1] : ' ';
  if (text[at] == '.') return Is(before, kDigit) && Is(after, kDigit);
  return text[at] == ':' && (Is(before, kHexOrColon) || Is(after, kHexOrColon));
}

// The run of address bytes around a mark, and whether it has the dots or colons of an address:
// the three dots of a dotted quad, or an IPv6 address's "::" or six colons (seven, or six and a
// dotted quad). Most runs of a log line have none of them ("www.", "HTTP/1.1", "5.0", a time).
struct TRunSpan {
  size_t begin, end;
  bool mayHold;
  bool colon;  // the run has one: else it is an address only as a dotted quad
};

TRunSpan RunAroundBytes(std::string_view text, size_t mark) {
  size_t begin = mark;
  while (begin > 0 && Is(text[begin - 1], kRunByte)) --begin;
  size_t dots = 0, colons = 0;
  bool gap = false;  // a "::"
  size_t end = begin;
  for (; end < text.size() && Is(text[end], kRunByte); ++end) {
    dots += text[end] == '.';
    if (text[end] == ':') {
      gap = gap || (end > begin && text[end - 1] == ':');
      ++colons;
    }
  }
  return {begin, end, dots >= 3 || colons >= 6 || gap, colons != 0};
}

// Whether text[begin, end), less the dots that end it, has the shape of a dotted quad: four
// parts of one to three decimal digits. A run without a colon holds an address only when it is
// one (TRun starts only at its front), and most runs with three dots are versions
// ("Chrome/122.0.6261.105").
bool DottedQuadShape(std::string_view text, size_t begin, size_t end) {
  while (end > begin && text[end - 1] == '.') --end;
  int dots = 0, digits = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (!Is(text[i], kDigit) || ++digits > 3) {
      return false;
    }
  }
  return dots == 3 && digits != 0;
}

// Bit k set where bits has a bit at k + d for some d in [low, high].
constexpr uint64_t Near(uint64_t bits, int low, int high) {
  uint64_t near = 0;
  for (int d = low; d <= high; ++d) near |= bits >> d;
  return near;
}

// The marks and candidates of a block of text, [start, end), a bit each (bit k: text[start + k]).
//
// A candidate is a mark where an address's dots or colons may begin: every address holds a
// dotted quad (three dots, each two to four bytes after the one before), a "::", or seven colons
// each two to five bytes after the one before; a candidate begins three such dots, a "::" or four
// such colons. The runs of a text that hold no candidate hold no address: the vector paths look
// only at the runs around candidates, and pass times ("13:55:36") and versions ("HTTP/1.1",
// "5.0", "122.0.6261.105") without looking at them. The byte path takes every mark as a
// candidate.
struct TMarkBlock {
  size_t start = 0, end = 0;
  uint64_t marks = 0, candidates = 0;
};

// The block of the bits of [start, start + width) of a text: its dots and colons that are marks,
// and its colons.
TMarkBlock Finish(size_t start, size_t width, bool atEnd, uint64_t dotMarks, uint64_t colonMarks,
                  uint64_t colons) {
  const uint64_t quads = dotMarks & Near(dotMarks & Near(dotMarks, 2, 4), 2, 4);
  uint64_t chain = colonMarks;
  for (int i = 0; i < 3; ++i) chain = colonMarks & Near(chain, 2, 5);
  uint64_t candidates = quads | (colons & colons >> 1) | chain;
  if (!atEnd) {
    // Where the bytes after the block decide: a '.' up to 8 bytes before its end begins a
    // dotted quad that the next block sees only two dots of, a ':' as its last byte a "::".
    // Seven colons leave four in one of the two blocks.
    candidates |= colons >> (width - 1) << (width - 1);
    candidates |= dotMarks >> (width - 8) << (width - 8);
  }
  return {start, start + width, dotMarks | colonMarks, candidates};
}

// The block from at (< end <= text.size()) up to end or 64 bytes, byte by byte: every mark a
// candidate.
TMarkBlock BlockOfBytes(std::string_view text, size_t at, size_t end) {
  end = std::min(end, at + 64);
  uint64_t marks = 0;
  for (size_t i = at; i < end; ++i) {
    if (IsMark(text, i)) marks |= uint64_t{1} << (i - at);
  }
  return {at, end, marks, marks};
}

// Where a vector block from at goes: width bytes of 16 from start. Width bytes from at while
// a byte follows them, else the last bytes of the text from at, rounded up to 16 (those before
// at are looked at again, the cursor skips them). Width 0: the text is too short, or the block
// would begin after at: bytes up to start go byte by byte.
struct TPlace {
  size_t start, width;
};

TPlace Place(size_t size, size_t at, size_t width) {
  if (size < 16) return {size, 0};
  if (size - at > width) return {at, width};
  size_t rest = (size - at + 15) / 16 * 16;
  if (rest > size) rest = size / 16 * 16;
  return {size - rest, size - rest > at ? 0 : rest};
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

// Whether bits has at least count bits set (popcount is a call on a processor without it).
bool HasBits(uint32_t bits, int count) {
  for (int i = 1; i < count && bits != 0; ++i) bits &= bits - 1;
  return bits != 0;
}

// RunAroundBytes from 32 bytes around the mark (the 16 before it, or the text's first 32), in one
// step when the run lies within them.
[[gnu::always_inline]] inline TRunSpan RunAroundSse2(std::string_view text, size_t mark) {
  const size_t start = mark < 16 ? 0 : mark - 16;
  if (text.size() - start < 32) return RunAroundBytes(text, mark);
  auto kinds = [](const char* p, uint32_t& run, uint32_t& dots, uint32_t& colons, int shift) {
    const __m128i bytes = Load(p);
    const __m128i dot = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
    const __m128i colon = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'));
    run |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(HexOrColon(bytes), dot))) << shift;
    dots |= static_cast<uint32_t>(_mm_movemask_epi8(dot)) << shift;
    colons |= static_cast<uint32_t>(_mm_movemask_epi8(colon)) << shift;
  };
  uint32_t run = 0, dots = 0, colons = 0;
  kinds(text.data() + start, run, dots, colons, 0);
  kinds(text.data() + start + 16, run, dots, colons, 16);
  const int k = static_cast<int>(mark - start);    // at most 16
  const uint32_t before = ~run & ((1u << k) - 1);  // other bytes before the mark
  const uint32_t after = ~run & (~0u << k << 1);
  if ((before == 0 && start != 0) || after == 0) return RunAroundBytes(text, mark);
  const int begin = before == 0 ? 0 : 32 - std::countl_zero(before);
  const int end = std::countr_zero(after);
  const uint32_t span = ((1u << end) - 1) & ~((1u << begin) - 1);
  dots &= span;
  colons &= span;
  return {start + static_cast<size_t>(begin), start + static_cast<size_t>(end),
          HasBits(dots, 3) || HasBits(colons, 6) || (colons & colons >> 1) != 0, colons != 0};
}

// The dots and colons that are marks, and the colons, a bit each.
struct TBits {
  uint64_t dotMarks = 0, colonMarks = 0, colons = 0;
};

// Adds the bits of the 16 bytes of text from at (at + 16 <= text.size()), shifted. The text's
// first byte has a blank before it, its last one a blank after it, as IsMark has them.
[[gnu::always_inline]] inline void AddPiece(TBits& bits, std::string_view text, size_t at,
                                            int shift) {
  const char* const p = text.data() + at;
  const __m128i bytes = Load(p);
  const __m128i before =
      at == 0 ? _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(' ')) : Load(p - 1);
  const __m128i after =
      at + 16 == text.size()
          ? _mm_or_si128(_mm_srli_si128(bytes, 1), _mm_slli_si128(_mm_cvtsi32_si128(' '), 15))
          : Load(p + 1);
  const __m128i colon = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'));
  const __m128i dotMarks =
      _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')),
                    _mm_and_si128(InRange(before, '0', 9), InRange(after, '0', 9)));
  const __m128i colonMarks =
      _mm_and_si128(colon, _mm_or_si128(HexOrColon(before), HexOrColon(after)));
  auto mask = [shift](__m128i lanes) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lanes))) << shift;
  };
  bits.dotMarks |= mask(dotMarks);
  bits.colonMarks |= mask(colonMarks);
  bits.colons |= mask(colon);
}

// The block from at (< text.size()): 32 bytes, or the rest of the text (SSE2).
TMarkBlock BlockOfSse2(std::string_view text, size_t at) {
  const TPlace place = Place(text.size(), at, 32);
  if (place.width == 0) return BlockOfBytes(text, at, place.start);
  TBits bits;
  for (size_t piece = 0; piece < place.width; piece += 16) {
    AddPiece(bits, text, place.start + piece, static_cast<int>(piece));
  }
  return Finish(place.start, place.width, place.start + place.width == text.size(), bits.dotMarks,
                bits.colonMarks, bits.colons);
}
#endif

#if VESKEL_FIND_AVX2
[[gnu::target("avx2")]] inline __m256i Load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline __m256i InRange32(__m256i bytes, char low, char limit) {
  const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(low));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(offset, _mm256_set1_epi8(limit)),
                           _mm256_setzero_si256());
}

[[gnu::target("avx2")]] inline __m256i HexOrColon32(__m256i bytes) {
  const __m256i letters = InRange32(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), 'a', 5);
  return _mm256_or_si256(_mm256_or_si256(InRange32(bytes, '0', 9), letters),
                         _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(':')));
}

[[gnu::target("avx2")]] inline uint64_t Mask32(__m256i lanes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

// AddPiece of 32 bytes that are neither the text's first nor its last.
[[gnu::target("avx2"), gnu::always_inline]] inline void AddPiece32(TBits& bits, const char* p,
                                                                   int shift) {
  const __m256i before = Load32(p - 1);
  const __m256i bytes = Load32(p);
  const __m256i after = Load32(p + 1);
  const __m256i colon = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(':'));
  const __m256i dotMarks =
      _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.')),
                       _mm256_and_si256(InRange32(before, '0', 9), InRange32(after, '0', 9)));
  const __m256i colonMarks =
      _mm256_and_si256(colon, _mm256_or_si256(HexOrColon32(before), HexOrColon32(after)));
  bits.dotMarks |= Mask32(dotMarks) << shift;
  bits.colonMarks |= Mask32(colonMarks) << shift;
  bits.colons |= Mask32(colon) << shift;
}

// BlockOfSse2 with 64 bytes.
[[gnu::target("avx2")]] TMarkBlock BlockOfAvx2(std::string_view text, size_t at) {
  const TPlace place = Place(text.size(), at, 64);
  if (place.width == 0) return BlockOfBytes(text, at, place.start);
  TBits bits;
  if (place.start != 0 && place.start + 64 < text.size()) {
    AddPiece32(bits, text.data() + place.start, 0);
    AddPiece32(bits, text.data() + place.start + 32, 32);
    return Finish(place.start, 64, false, bits.dotMarks, bits.colonMarks, bits.colons);
  }
  for (size_t piece = 0; piece < place.width;) {
    const size_t from = place.start + piece;
    if (from != 0 && piece + 32 <= place.width && from + 32 < text.size()) {
      AddPiece32(bits, text.data() + from, static_cast<int>(piece));
      piece += 32;
    } else {
      AddPiece(bits, text, from, static_cast<int>(piece));
      piece += 16;
    }
  }
  return Finish(place.start, place.width, place.start + place.width == text.size(), bits.dotMarks,
                bits.colonMarks, bits.colons);
}
#endif

// The marks or candidates of a text in order, a block at a time: a byte is looked at once however
// often the search goes on after it.
template <pellamy::TScanPath kPath>
class TMarkCursor {
 public:
  explicit TMarkCursor(std::string_view text) : text_(text) {}

  // The first mark at or after at, or the text's size.
  size_t NextMark(size_t at) { return Next(at, &TMarkBlock::marks); }

  // The first candidate at or after at, or the text's size.
  size_t NextCandidate(size_t at) { return Next(at, &TMarkBlock::candidates); }

 private:
  size_t Next(size_t at, uint64_t TMarkBlock::*kind) {
    for (;;) {
      if (at >= block_.start && at < block_.end) {
        const uint64_t bits = block_.*kind >> (at - block_.start);
        if (bits != 0) return at + static_cast<size_t>(std::countr_zero(bits));
        at = block_.end;
      }
      if (at >= text_.size()) return text_.size();
      block_ = Block(at);
    }
  }

  TMarkBlock Block(size_t at) const {
#if VESKEL_FIND_AVX2
    if constexpr (kPath == pellamy::TScanPath::kAvx2) return BlockOfAvx2(text_, at);
#endif
#if VESKEL_FIND_SSE2
    if constexpr (kPath != pellamy::TScanPath::kWords) return BlockOfSse2(text_, at);
#endif
    return BlockOfBytes(text_, at, text_.size());
  }

  std::string_view text_;
  TMarkBlock block_;
};

// The widest path the processor has.
pellamy::TScanPath BestPath() {
  static const pellamy::TScanPath path = pellamy::AvailableScanPaths().back();
  return path;
}

// The next run at or after at that may hold an address (its place), and where the search goes on
// after it; none when there is none.
template <pellamy::TScanPath kPath>
bool NextRun(std::string_view text, size_t& at, TAddressSearch::TRunPlace& place) {
  const size_t size = text.size();
  TMarkCursor<kPath> marks(text);
  while (at < size) {
    const size_t mark = marks.NextCandidate(at);
    if (mark >= size) break;
#if VESKEL_FIND_SSE2
    const TRunSpan run = kPath == pellamy::TScanPath::kWords ? RunAroundBytes(text, mark)
                                                             : RunAroundSse2(text, mark);
#else
    const TRunSpan run = RunAroundBytes(text, mark);
#endif
    at = run.end;
    if (run.mayHold && (run.colon || DottedQuadShape(text, run.begin, run.end))) {
      place = TRun::Place(text, run.begin, run.end, run.colon);
      return true;
    }
  }
  return false;
}

template <pellamy::TScanPath kPath>
std::optional<TFoundAddress> Find(std::string_view text, size_t from) {
  size_t at = from;
  TAddressSearch::TRunPlace place;
  while (NextRun<kPath>(text, at, place)) {
    TRun run(text, place);
    while (std::optional<TFoundAddress> found = run.Next()) {
      if (found->begin >= from) return found;
    }
  }
  return std::nullopt;
}

// The path a caller names, as this build has it: AVX-512 scans as AVX2.
pellamy::TScanPath Supported(pellamy::TScanPath path) {
#if VESKEL_FIND_AVX2
  if (path == pellamy::TScanPath::kAvx512) return pellamy::TScanPath::kAvx2;
  if (path == pellamy::TScanPath::kAvx2) return path;
#endif
#if VESKEL_FIND_SSE2
  if (path != pellamy::TScanPath::kWords) return pellamy::TScanPath::kSse2;
#endif
  return pellamy::TScanPath::kWords;
}

// NextRun on the widest path.
bool NextRun(std::string_view text, size_t& at, TAddressSearch::TRunPlace& place) {
  switch (Supported(BestPath())) {
    case pellamy::TScanPath::kAvx2:
    case pellamy::TScanPath::kAvx512:
      return NextRun<pellamy::TScanPath::kAvx2>(text, at, place);
    case pellamy::TScanPath::kSse2:
      return NextRun<pellamy::TScanPath::kSse2>(text, at, place);
    case pellamy::TScanPath::kWords:
      break;
  }
  return NextRun<pellamy::TScanPath::kWords>(text, at, place);
}

}  // namespace

size_t FindAddressMark(std::string_view text, size_t from, pellamy::TScanPath path) {
  switch (Supported(path)) {
    case pellamy::TScanPath::kAvx2:
    case pellamy::TScanPath::kAvx512:
      return TMarkCursor<pellamy::TScanPath::kAvx2>(text).NextMark(from);
    case pellamy::TScanPath::kSse2:
      return TMarkCursor<pellamy::TScanPath::kSse2>(text).NextMark(from);
    case pellamy::TScanPath::kWords:
      break;
  }
  return TMarkCursor<pellamy::TScanPath::kWords>(text).NextMark(from);
}

size_t FindAddressMark(std::string_view text, size_t from) {
  return FindAddressMark(text, from, BestPath());
}

std::optional<TFoundAddress> FindAddress(std::string_view text, size_t from,
                                         pellamy::TScanPath path) {
  switch (Supported(path)) {
    case pellamy::TScanPath::kAvx2:
    case pellamy::TScanPath::kAvx512:
      return Find<pellamy::TScanPath::kAvx2>(text, from);
    case pellamy::TScanPath::kSse2:
      return Find<pellamy::TScanPath::kSse2>(text, from);
    case pellamy::TScanPath::kWords:
      break;
  }
  return Find<pellamy::TScanPath::kWords>(text, from);
}

std::optional<TFoundAddress> FindAddress(std::string_view text, size_t from) {
  return FindAddress(text, from, BestPath());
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
