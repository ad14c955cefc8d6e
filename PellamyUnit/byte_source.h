// Where the line reader's bytes come from. A file (or a pipe or a terminal opened by name) is
// one source; a decompressor is another, reading compressed bytes from a source of its own and
// handing out what it decodes. The reader sees only this interface.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace pellamy {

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

  // The name of the input for messages, as the user gave it.
  virtual const std::string& Name() const = 0;

  // Releases what the source reads from; a read after it raises EInOutError.
  virtual void Close() = 0;

  // For a source that reads another one (a decompressor): beforeWait is called before each
  // further read of that source within one Read when that source may wait, the caller of Read
  // having announced the first. Sources that read the input themselves ignore it.
  virtual void SetBeforeWait(std::function<void()> /*beforeWait*/) {}
};

// Opens fileName for reading; raises EFOpenError "Datei %s kann nicht geöffnet werden. %s" with
// the absolute path and the system's text.
std::unique_ptr<TByteSource> OpenFileSource(const std::string& fileName);

// The standard input, named "-", its lines handed out as they arrive. Raises EInOutError when it
// cannot be used.
std::unique_ptr<TByteSource> OpenStandardInputSource();

}  // namespace pellamy
