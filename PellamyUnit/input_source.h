// The source of an input file as the tools read it.
#pragma once

#include <memory>
#include <string>

#include "PellamyUnit/byte_source.h"

namespace pellamy {

// Opens fileName for reading as the tools read an input: for now its bytes as they stand (the
// decompressors are not wired in yet). Raises EFOpenError as OpenFileSource does.
std::unique_ptr<TByteSource> OpenInputSource(const std::string& fileName);

}  // namespace pellamy
