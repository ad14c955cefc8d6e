#include "PellamyUnit/input/input_source.h"

#include <utility>

#include "PellamyUnit/input/decompress.h"
#include "PellamyUnit/platform/platform.h"

namespace pellamy {

namespace {

// The text of fileName, and whether reading it ahead pays: a regular file, its first bytes read
// now, that is compressed. Plain text is read faster by the consumer itself than through a second
// copy; what may wait has its first bytes looked at by the first Read. parallelInflate: a large
// gzip file may be inflated on several cores (not for a list of files, whose reading ahead
// already keeps them busy).
TOpenedSource OpenText(const std::string& fileName, bool parallelInflate = true) {
  std::unique_ptr<TByteSource> file = OpenFileSource(fileName);
  const std::string shownName = platform::AbsolutePath(fileName);
  if (file->MayWait()) return {OpenDecompressed(std::move(file), shownName), false};
  TCompression compression = TCompression::kNone;
  std::unique_ptr<TByteSource> text =
      OpenDecompressedNow(std::move(file), shownName, compression, parallelInflate);
  return {std::move(text), compression != TCompression::kNone};
}

}  // namespace

std::unique_ptr<TByteSource> OpenInputFile(const std::string& fileName,
                                           const TInputReadAhead& readAhead) {
  if (!readAhead.compressed && !readAhead.plain) {
    return OpenDecompressed(OpenFileSource(fileName), platform::AbsolutePath(fileName));
  }
  TOpenedSource text = OpenText(fileName, readAhead.parallelInflate);
  if (text.source->MayWait()) return std::move(text.source);
  const std::optional<TReadAheadLimits>& limits =
      text.readAhead ? readAhead.compressed : readAhead.plain;
  if (!limits) return std::move(text.source);
  return std::make_unique<TReadAheadSource>(std::move(text.source), *limits);
}

std::unique_ptr<TByteSource> OpenInput(const std::string& name, const TInputReadAhead& readAhead) {
  if (IsStandardStream(name)) {
    return OpenDecompressed(OpenStandardInputSource(), std::string(kStandardStreamName));
  }
  return OpenInputFile(name, readAhead);
}

std::unique_ptr<TReadAheadFiles> OpenInputFiles(std::vector<std::string> files, size_t ahead,
                                                const TReadAheadLimits& limits) {
  const bool parallelInflate = files.size() == 1;
  return std::make_unique<TReadAheadFiles>(
      std::move(files), ahead,
      [parallelInflate](const std::string& name) { return OpenText(name, parallelInflate); },
      limits);
}

}  // namespace pellamy
