#include "PellamyUnit/standard_streams.h"

#include "PellamyUnit/errors.h"

namespace pellamy {

std::unique_ptr<TStreamReader> OpenLineReader(const std::string& name, size_t chunkSize) {
  if (IsStandardStream(name)) {
    return std::make_unique<TStreamReader>(OpenStandardInputSource(), chunkSize);
  }
  return std::make_unique<TStreamReader>(name, chunkSize);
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
