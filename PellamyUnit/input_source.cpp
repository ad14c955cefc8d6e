#include "PellamyUnit/input_source.h"

namespace pellamy {

std::unique_ptr<TByteSource> OpenInputSource(const std::string& fileName) {
  return OpenFileSource(fileName);
}

}  // namespace pellamy
