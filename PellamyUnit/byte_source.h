// Where the line reader's bytes come from. A file (or a pipe or a terminal opened by name) is
// one source; a decompressor is another, reading compressed bytes from a source of its own and
// handing out what it decodes. The reader sees only this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace pellamy {

// The LF and CR bytes of one 4096-byte block of text.
struct TBlockCounts {
  uint16_t lineFeeds = 0;
  uint16_t returns = 0;
};

// An owner of a chunk's bytes (TByteSource::KeepScannedChunk, TStreamReader::KeepPlainLines):
// the bytes stay as they are while any copy of it lives, on any thread, and the last copy to go
// gives the chunk back to where it came from. It may outlive the source and the reader.
//
// Holders: a source that reads ahead into a bounded number of chunks (read_ahead.h) reads on
// only while a chunk is free. A chunk is held by the source's worker while it fills it, in the
// source's queue until it is taken, by the reader while it works in it, and by every keeper.
// So a consumer that waits for its next chunk while it keeps some itself must leave the source
// one to read into: TReadAheadLimits::keptByConsumer says how many it keeps, and a budget of no
// more chunks than that is refused, for it would hang.
using TChunkKeeper = std::shared_ptr<const void>;

// Text that a source has read ahead into a chunk of its own and already scanned there, as the
// line reader scans what it reads itself (chunk_buffer.h): the reader works in the chunk instead
// of a copy of it. Chunks hold whole 4096-byte blocks counted from the text's offset 0; only
// the last chunk may be shorter.
struct TScannedChunk {
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr size_t kRoomBefore = 16;  // writable bytes in front of data, for the reader

  char* data = nullptr;
  size_t size = 0;                       // 0: the text has ended
  const TBlockCounts* blocks = nullptr;  // one per block of the chunk
  uint64_t invalidAt = kNone;  // offset in the text of the first byte that is no valid UTF-8,
                               // when it lies in this chunk
  bool inSequence = false;     // the text up to the chunk's end ends inside a sequence
  uint64_t verifiedEnd = UINT64_MAX;  // the source's VerifiedEnd() once the chunk was read
};

class TByteSource {
 public:
  virtual ~TByteSource() = default;

  // Reads up to buffer.size() bytes (never asked for none) into buffer: the count read, 0 only
  // at the end of the input. Raises EInOutError when reading fails, EStopped when a stop signal
  // ended it.
  virtual size_t Read(std::span<char> buffer) = 0;

  // True when a read may wait for input that has not arrived yet (a pipe, a terminal), so that
  // the reader's caller can pass on its output first.
  virtual bool MayWait() const = 0;

  // True when the reader is to hand out each line as soon as its line end has arrived, and to
  // decide decoding failures line by line (standard input, a pipe from a live producer): a
  // failure then ends the input before the line that holds the invalid bytes. False: the
  // 4096-byte blocks of a file decide, as they always have.
  virtual bool LinesAsTheyArrive() const { return false; }

  // The offset in the text up to which it is verified, as far as the bytes handed out so far
  // show: compressed text before it lies in members (frames, streams) whose checks passed, the
  // text after it in one whose check is still to come. UINT64_MAX for text that has no check
  // (a plain file): it is as it stands.
  virtual uint64_t VerifiedEnd() const { return UINT64_MAX; }

  // The name of the input for messages, as the user gave it.
  virtual const std::string& Name() const = 0;

  // Releases what the source reads from; a read after it raises EInOutError.
  virtual void Close() = 0;

  // For a source that reads another one (a decompressor): beforeWait is called before each
  // further read of that source within one Read when that source may wait, the caller of Read
  // having announced the first. Sources that read the input themselves ignore it.
  virtual void SetBeforeWait(std::function<void()> /*beforeWait*/) {}

  // For a source that hands out its text in scanned chunks (TScannedChunk): their size, a
  // multiple of 4096; else 0, and the text comes through Read alone. A reader uses one way or
  // the other, never both.
  virtual size_t ScannedChunkSize() { return 0; }
  // The next chunk; it stays the caller's until it is given back. Raises what Read would raise,
  // once every chunk before it has been taken. Called only while ScannedChunkSize() is not 0.
  virtual TScannedChunk TakeScannedChunk() { return {}; }
  // Gives back the oldest chunk taken.
  virtual void GiveBackScannedChunk() {}
  // Keeps the chunk taken last as it is for as long as the returned keeper lives, on any thread:
  // it goes back when its last keeper goes, no longer by GiveBackScannedChunk. A keeper may
  // outlive the source (see TChunkKeeper). None from a source that cannot keep a chunk.
  virtual TChunkKeeper KeepScannedChunk() { return nullptr; }
};

// Opens fileName for reading; raises EFOpenError "Datei %s kann nicht geöffnet werden. %s" with
// the absolute path and the system's text, or EStopped when a stop signal ended an open that
// waited (a FIFO without a writer). Anything but a regular file (a FIFO, a device, a socket,
// /dev/stdin or a process substitution's /dev/fd/N) hands out its lines as they arrive, as the
// standard input does.
std::unique_ptr<TByteSource> OpenFileSource(const std::string& fileName);

// The standard input, named "-", its lines handed out as they arrive. Raises EInOutError when it
// cannot be used.
std::unique_ptr<TByteSource> OpenStandardInputSource();

}  // namespace pellamy
