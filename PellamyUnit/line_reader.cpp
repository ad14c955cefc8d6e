#include "PellamyUnit/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "PellamyUnit/byte_scan.h"
#include "PellamyUnit/errors.h"

// How the reader works
//
// The file is read in chunks of chunkSize bytes (a multiple of kBlockSize) into one buffer. Each
// piece read is checked as UTF-8 at once; the first impossible byte fixes the failure limit: the
// start of its 4096-byte block. Lines are handed out only from the characters that a reader
// decoding one block at a time would have decoded at that point: the complete blocks (or, at the
// end of the file, everything) before the failure limit, less a sequence cut by the last of
// those blocks' end. That bound is `decoded`. Anything needing a byte at or beyond it reads on,
// or raises the encoding error once a failure is known.
//
// Every piece read is also scanned once, block by block, while it is still in the cache: its LF
// and CR bytes are counted and bytes outside ASCII noted (byte_scan.h). Only blocks holding such
// bytes go through the UTF-8 check, a CR is searched for only in blocks that hold one, and a run
// of plain lines is counted from the blocks' LF counts. The next LF is found with memchr; the
// next LF and the next CR are remembered, so a file of one kind of line end costs one search per
// line. A line lying within the buffer is returned as a view into it; a line that runs past the
// buffer's end is collected in `carried`.
//
// ReadLine(head) differs only there, once per chunk: when a line is carried over a chunk's end,
// the head is shown the line's content so far; once it gives the head's length, `carried` is cut
// to the head and the following chunks are decoded and searched as always but not appended.
// Lines within the buffer never reach the head, so ReadLine() costs the same as without it.

namespace pellamy {

namespace {

constexpr uint64_t kNoFailure = UINT64_MAX;
constexpr uint64_t kUnknown = UINT64_MAX;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t LoadWord(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The index of the first byte of a word (in memory order) whose high bit is set in bits.
inline size_t FirstMarkedByte(uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(bits)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(bits)) / 8;
  }
}

// The index of the first byte at or after i that is not ASCII, or size.
inline size_t SkipAscii(const unsigned char* text, size_t i, size_t size) {
  while (size - i >= 32) {
    const uint64_t any = LoadWord(text + i) | LoadWord(text + i + 8) | LoadWord(text + i + 16) |
                         LoadWord(text + i + 24);
    if ((any & kHighBits) != 0) break;
    i += 32;
  }
  while (size - i >= 8) {
    const uint64_t high = LoadWord(text + i) & kHighBits;
    if (high != 0) return i + FirstMarkedByte(high);
    i += 8;
  }
  while (i < size && text[i] < 0x80) ++i;
  return i;
}

// Strict UTF-8 check fed piece by piece: a sequence cut at the end of one piece is finished
// with the next.
class Utf8Checker {
 public:
  // Checks text[0, size) as the continuation of everything fed before. Returns size when every
  // byte can still belong to valid text, else the index of the byte at which it became invalid.
  size_t Feed(const unsigned char* text, size_t size) {
    size_t i = 0;
    for (;;) {
      // The continuation bytes still missing; only the first may have a narrower range.
      while (missing_ != 0) {
        if (i == size) return size;
        const unsigned char byte = text[i];
        if (byte < low_ || byte > high_) return i;
        low_ = 0x80;
        high_ = 0xBF;
        --missing_;
        ++i;
      }
      i = SkipAscii(text, i, size);
      if (i == size) return size;
      const unsigned char lead = text[i];
      if (lead < 0xC2) {
        return i;  // a stray continuation byte or the overlong C0/C1
      } else if (lead < 0xE0) {
        missing_ = 1;
      } else if (lead < 0xF0) {
        missing_ = 2;
        if (lead == 0xE0) low_ = 0xA0;   // overlong
        if (lead == 0xED) high_ = 0x9F;  // surrogates
      } else if (lead < 0xF5) {
        missing_ = 3;
        if (lead == 0xF0) low_ = 0x90;   // overlong
        if (lead == 0xF4) high_ = 0x8F;  // above U+10FFFF
      } else {
        return i;
      }
      ++i;
    }
  }

  // True while the bytes fed so far end inside a sequence.
  bool InSequence() const { return missing_ != 0; }

 private:
  unsigned missing_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

// The length of the UTF-8 sequence that the lead byte starts (the byte is known to be valid).
inline unsigned SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

struct TStreamReader::State {
  platform::File file;
  bool regular = true;
  std::function<void()> beforeWait;

  size_t chunkSize = kDefaultChunkSize;
  std::unique_ptr<char[]> buffer;
  uint64_t base = 0;    // file offset of buffer[0]
  size_t length = 0;    // bytes in the buffer
  std::string carried;  // bytes from carriedStart on, while a line began in an earlier chunk
  uint64_t carriedStart = 0;
  const TLineHead* head = nullptr;  // set during ReadLine(head)
  uint64_t headEnd = kUnknown;   // once known: carried holds just [lineStart, headEnd) of the line
  size_t headShown = 0;          // the bytes of the carried line shown to the head so far
  unsigned char before[3] = {};  // the three bytes before base
  bool endOfFile = false;
  bool bomChecked = false;

  // The LF and CR bytes read so far in each block of the buffer.
  struct BlockCounts {
    uint16_t lineFeeds = 0;
    uint16_t returns = 0;
  };
  std::unique_ptr<BlockCounts[]> blocks;

  Utf8Checker checker;
  uint64_t failLimit = kNoFailure;  // start of the failing block (or the file size)
  uint64_t decoded = 0;             // characters before this offset may be handed out

  uint64_t lineStart = 0;  // file offset of the next line
  uint64_t scan = 0;       // [lineStart, scan) holds no line end
  bool crPending = false;  // a CR at scan ends the line; the next character is still unknown
  uint64_t nextLf = kUnknown;
  uint64_t nextCr = kUnknown;

  bool AtEnd() const { return endOfFile && failLimit == kNoFailure; }

  char At(uint64_t offset) const { return buffer[offset - base]; }

  unsigned char ByteAt(uint64_t offset) const {
    return static_cast<unsigned char>(offset >= base ? At(offset) : before[offset + 3 - base]);
  }

  // The first c in [from, to), or to; from >= base.
  uint64_t Find(char c, uint64_t from, uint64_t to) const {
    const char* start = buffer.get() + (from - base);
    const void* found = std::memchr(start, c, to - from);
    return found == nullptr ? to : base + (static_cast<const char*>(found) - buffer.get());
  }

  // The first LF in [from, decoded), or decoded.
  uint64_t FindLineFeed(uint64_t from) const { return Find('\n', from, decoded); }

  // The first CR in [from, decoded), or decoded; blocks without one are skipped.
  uint64_t FindReturn(uint64_t from) const {
    while (from < decoded) {
      const size_t block = (from - base) / kBlockSize;
      const uint64_t blockEnd = std::min<uint64_t>(base + (block + 1) * kBlockSize, decoded);
      if (blocks[block].returns != 0) {
        const uint64_t found = Find('\r', from, blockEnd);
        if (found < blockEnd) return found;
      }
      from = blockEnd;
    }
    return decoded;
  }

  // The number of LF bytes in [from, to), both within the buffer: the blocks lying wholly
  // inside from their counts, the parts of at most two others scanned again.
  uint64_t CountLineFeedsIn(uint64_t from, uint64_t to) const {
    const size_t first = from - base;
    const size_t last = to - base;
    const size_t wholeFrom = (first + kBlockSize - 1) / kBlockSize;
    const size_t wholeTo = last / kBlockSize;
    auto scanned = [this](size_t start, size_t end) {
      return ScanBytes(std::string_view(buffer.get() + start, end - start)).lineFeeds;
    };
    if (wholeFrom >= wholeTo) return scanned(first, last);
    uint64_t count = scanned(first, wholeFrom * kBlockSize) + scanned(wholeTo * kBlockSize, last);
    for (size_t block = wholeFrom; block < wholeTo; ++block) count += blocks[block].lineFeeds;
    return count;
  }

  // The first LF or CR in [from, decoded), or decoded.
  uint64_t FindLineEnd(uint64_t from) {
    if (nextLf == kUnknown || nextLf < from) nextLf = FindLineFeed(from);
    if (nextCr == kUnknown || nextCr < from) nextCr = FindReturn(from);
    return std::min(nextLf, nextCr);
  }

  // Hands out [lineStart, contentEnd) and moves on to next.
  std::string_view Finish(uint64_t contentEnd, uint64_t next) {
    std::string_view line;
    if (lineStart >= base) {
      line = std::string_view(buffer.get() + (lineStart - base), contentEnd - lineStart);
    } else if (headEnd == kUnknown) {
      // carried ends at base here. A line may also end before base: at a CR followed by a
      // character that the previous chunk's end cut, which then starts the next line.
      if (contentEnd > base) carried.append(buffer.get(), contentEnd - base);
      line = std::string_view(carried).substr(lineStart - carriedStart, contentEnd - lineStart);
      headShown = 0;
    } else {
      // carried holds the head alone. A next line beginning before base begins within the three
      // bytes kept in before: they follow the head in carried, and carriedStart is set so that
      // offsets from that line's start on find them.
      const size_t headSize = headEnd - lineStart;
      if (next < base) {
        carried.append(reinterpret_cast<const char*>(before) + 3 - (base - next), base - next);
        carriedStart = next - headSize;
      }
      line = std::string_view(carried).substr(0, headSize);
      headEnd = kUnknown;
      headShown = 0;
    }
    lineStart = scan = next;
    crPending = false;
    return line;
  }

  // Sets decoded from what has been read and checked so far.
  void UpdateDecoded() {
    const uint64_t end = base + length;
    const uint64_t limit = failLimit != kNoFailure ? failLimit
                           : endOfFile             ? end
                                                   : end / kBlockSize * kBlockSize;
    // A sequence cut by limit is not decoded yet. The bytes before limit are valid so far.
    uint64_t cut = 0;
    for (uint64_t back = 1; back <= 3 && back <= limit; ++back) {
      const unsigned char byte = ByteAt(limit - back);
      if ((byte & 0xC0) != 0x80) {
        if (back < SequenceLength(byte)) cut = back;
        break;
      }
    }
    decoded = limit - cut;
  }

  // Moves the buffer on to the next chunk, keeping the unfinished line (or its head) in carried.
  void NextChunk() {
    const char* data = buffer.get();
    if (lineStart >= base) {
      carried.assign(data + (lineStart - base), base + length - lineStart);
    } else if (headEnd == kUnknown) {
      carried.erase(0, lineStart - carriedStart);
      carried.append(data, length);
    }
    carriedStart = lineStart;
    if (head != nullptr && headEnd == kUnknown) CutToHead();
    std::memcpy(before, data + length - 3, 3);
    base += length;
    length = 0;
    std::fill_n(blocks.get(), chunkSize / kBlockSize, BlockCounts{});
  }

  // Asks the head about the carried line's content so far, [lineStart, scan), and once it knows
  // the head's length keeps only that much.
  void CutToHead() {
    if (scan <= lineStart + headShown) return;
    const std::string_view seen(carried.data(), scan - lineStart);
    const size_t needed = head->Needed(seen, headShown);
    if (needed == TLineHead::npos) {
      headShown = seen.size();
      return;
    }
    carried.resize(std::min(needed, seen.size()));
    headEnd = lineStart + carried.size();
  }

  // Scans the bytes just read, buffer[from, to), block by block: counts their line ends and
  // checks the blocks that hold more than ASCII (or finish a sequence) as UTF-8.
  void Scan(size_t from, size_t to) {
    const auto* text = reinterpret_cast<const unsigned char*>(buffer.get());
    while (from < to) {
      const size_t block = from / kBlockSize;
      const size_t end = std::min(to, (block + 1) * kBlockSize);
      const TByteScan scan = ScanBytes(std::string_view(buffer.get() + from, end - from));
      blocks[block].lineFeeds = static_cast<uint16_t>(blocks[block].lineFeeds + scan.lineFeeds);
      blocks[block].returns = static_cast<uint16_t>(blocks[block].returns + scan.carriageReturns);
      if (failLimit == kNoFailure && (!scan.ascii || checker.InSequence())) {
        const size_t valid = checker.Feed(text + from, end - from);
        if (valid < end - from) failLimit = (base + from + valid) / kBlockSize * kBlockSize;
      }
      from = end;
    }
  }

  // Reads more of the file; raises the encoding error once nothing more may be decoded.
  void Refill() {
    if (failLimit != kNoFailure) throw EEncodingError(kInvalidUtf8Message);
    if (endOfFile) return;
    if (length == chunkSize) NextChunk();
    if (!regular && beforeWait) beforeWait();
    int error = 0;
    const ptrdiff_t count = file.Read(buffer.get() + length, chunkSize - length, error);
    if (count < 0) throw EInOutError(platform::ErrorText(error));
    if (count == 0) {
      endOfFile = true;
      if (checker.InSequence()) failLimit = base + length;  // the file ends inside a sequence
    } else {
      Scan(length, length + static_cast<size_t>(count));
      length += static_cast<size_t>(count);
    }
    if (!bomChecked && (length >= 3 || endOfFile)) {
      bomChecked = true;  // the first chunk is still in the buffer
      if (length >= 3 && std::memcmp(buffer.get(), "\xEF\xBB\xBF", 3) == 0) lineStart = scan = 3;
    }
    UpdateDecoded();
    nextLf = nextCr = kUnknown;
  }

  bool EndOfStream() {
    for (;;) {
      if (lineStart < decoded) return false;
      if (AtEnd()) return true;
      Refill();
    }
  }

  // A run of whole LF-terminated lines without CR from lineStart on, within the buffer.
  std::string_view ReadPlainLines(int64_t& lineCount) {
    lineCount = 0;
    if (crPending || lineStart < base || lineStart >= decoded) return {};
    const std::string_view available(buffer.get() + (lineStart - base), decoded - lineStart);
    if (nextLf == kUnknown || nextLf < lineStart) nextLf = FindLineFeed(lineStart);
    if (nextCr == kUnknown || nextCr < lineStart) nextCr = FindReturn(lineStart);
    if (nextLf > nextCr || nextLf == decoded) return {};  // the next line is not plain
    const size_t lastLf = available.rfind('\n', nextCr - lineStart - 1);
    if (lastLf == std::string_view::npos) return {};
    const std::string_view run = available.substr(0, lastLf + 1);
    lineCount = static_cast<int64_t>(CountLineFeedsIn(lineStart, lineStart + run.size()));
    lineStart = scan = lineStart + run.size();
    return run;
  }

  std::string_view ReadLine() {
    for (;;) {
      if (crPending) {
        // The next character may begin up to three bytes before base.
        if (scan + 1 < decoded) return Finish(scan, scan + 1 + (ByteAt(scan + 1) == '\n' ? 1 : 0));
        if (AtEnd()) return Finish(scan, scan + 1);  // a CR as the file's last byte
        Refill();
        continue;
      }
      const uint64_t from = std::max(scan, base);
      if (from < decoded) {
        const uint64_t end = FindLineEnd(from);
        if (end < decoded) {
          if (At(end) == '\n') return Finish(end, end + 1);
          scan = end;
          crPending = true;
          continue;
        }
        scan = decoded;
      }
      if (AtEnd()) {
        const uint64_t end = base + length;
        return Finish(end, end);  // the last line without a line end, or nothing
      }
      Refill();
    }
  }
};

TStreamReader::TStreamReader(const std::string& fileName, size_t chunkSize)
    : state_(std::make_unique<State>()) {
  const int error = state_->file.OpenForReading(fileName);
  if (error != 0) {
    throw EFOpenError(Format(kOpenFailedMessage, platform::AbsolutePath(fileName).c_str(),
                             platform::ErrorText(error).c_str()));
  }
  state_->regular = state_->file.IsRegular();
  const size_t blocks = chunkSize / kBlockSize + (chunkSize % kBlockSize != 0 ? 1 : 0);
  state_->chunkSize = std::max<size_t>(blocks, 1) * kBlockSize;
  state_->buffer.reset(new char[state_->chunkSize]);
  state_->blocks.reset(new State::BlockCounts[state_->chunkSize / kBlockSize]);
}

TStreamReader::~TStreamReader() = default;

bool TStreamReader::EndOfStream() { return state_->EndOfStream(); }

std::string_view TStreamReader::ReadLine() { return state_->ReadLine(); }

std::string_view TStreamReader::ReadPlainLines(int64_t& lineCount) {
  return state_->ReadPlainLines(lineCount);
}

std::string_view TStreamReader::ReadLine(const TLineHead& head) {
  struct Using {
    State& state;
    ~Using() { state.head = nullptr; }
  } using_{*state_};
  state_->head = &head;
  return state_->ReadLine();
}

size_t TStreamReader::CarriedCapacity() const { return state_->carried.capacity(); }

void TStreamReader::SetBeforeWait(std::function<void()> beforeWait) {
  state_->beforeWait = std::move(beforeWait);
}

void TStreamReader::Close() { state_->file.Close(); }

void CloseAndFree(std::unique_ptr<TStreamReader>& reader) {
  if (reader) reader->Close();
  reader.reset();
}

}  // namespace pellamy
