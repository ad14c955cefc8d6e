#include "PellamyUnit/input_source.h"

#include "PellamyUnit/decompress.h"
#include "PellamyUnit/platform.h"

namespace pellamy {

std::unique_ptr<TByteSource> OpenInputSource(const std::string& fileName) {
  return OpenDecompressed(OpenFileSource(fileName), platform::AbsolutePath(fileName));
}

}  // namespace pellamy
