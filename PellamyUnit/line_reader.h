// The UTF-8 line reader for the input text files.
//
// Lines end at LF, CR LF or a lone CR; a leading EF BB BF is dropped; the last line counts
// without a line end; NUL bytes are ordinary characters. Decoding is strict UTF-8. The file is
// read in large chunks, but failures are decided per 4096-byte block counted from offset 0, as
// the tools have always done: a block holding an invalid sequence fails as a whole, before any
// line ending in it is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "PellamyUnit/platform.h"

namespace pellamy {

class TStreamReader {
 public:
  static constexpr size_t kBlockSize = 4096;
  static constexpr size_t kDefaultChunkSize = 256 * 1024;  // a multiple of kBlockSize

  // Opens fileName for reading; raises EFOpenError "Datei %s kann nicht geöffnet werden. %s"
  // with the absolute path and the system's text.
  explicit TStreamReader(const std::string& fileName, size_t chunkSize = kDefaultChunkSize);
  ~TStreamReader();
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;

  // True once every line has been returned. May read (and decode) the next block; raises
  // EEncodingError when that block is invalid.
  bool EndOfStream();

  // The next line without its line end. The view stays valid until the next call of ReadLine or
  // EndOfStream. Raises EEncodingError "Keine Zuordnung ..." where the block rules say so.
  std::string_view ReadLine();

  // Called before a read that may wait (the input is a pipe or a terminal), so that output
  // written so far can be passed on first.
  void SetBeforeWait(std::function<void()> beforeWait);

  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Releases a reader: closes its file.
void CloseAndFree(std::unique_ptr<TStreamReader>& reader);

}  // namespace pellamy
