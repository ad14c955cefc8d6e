#include "PellamyUnit/standard_streams.h"

#include "PellamyUnit/decompress.h"
#include "PellamyUnit/errors.h"
#include "PellamyUnit/input_source.h"
#include "PellamyUnit/read_ahead.h"

namespace pellamy {

std::unique_ptr<TStreamReader> OpenLineReader(const std::string& name, size_t chunkSize,
                                              bool readAheadAlways) {
  if (IsStandardStream(name)) {
    // Compressed data on the standard input is found by its first bytes, as in a file.
    return std::make_unique<TStreamReader>(
        OpenDecompressed(OpenStandardInputSource(), std::string(kStandardStreamName)), chunkSize);
  }
  // Compressed input is decompressed on a second thread while the caller works on its lines.
  std::unique_ptr<TByteSource> input = OpenInputSource(name);
  if (readAheadAlways || ReadAheadPays(name)) {
    // A caller that works on other threads too holds chunks a while longer.
    TReadAheadLimits limits;
    if (readAheadAlways) limits.chunkCount = 8;
    input = ReadAhead(std::move(input), limits);
  }
  return std::make_unique<TStreamReader>(std::move(input), chunkSize);
}

std::unique_ptr<TUnixStreamWriter> CreateLineWriter(const std::string& name, size_t bufferSize,
                                                    const platform::AccessRights& rights) {
  if (!IsStandardStream(name)) {
    return std::make_unique<TUnixStreamWriter>(name, TEncoding::UTF8, bufferSize, rights);
  }
  auto output = std::make_unique<platform::File>();
  if (const int error = output->OpenStandardOutput(); error != 0) {
    throw EInOutError(platform::ErrorText(error));
  }
  return std::make_unique<TUnixStreamWriter>(std::move(output), bufferSize);
}

}  // namespace pellamy
