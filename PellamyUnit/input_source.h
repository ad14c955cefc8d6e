// The input files of skeinor and veskel as the line reader reads them: plain text, or gzip, zstd
// or xz data, told apart by the file's first bytes (never by its name) and decompressed as they
// are read (decompress.h).
#pragma once

#include <memory>
#include <string>

#include "PellamyUnit/byte_source.h"

namespace pellamy {

// Opens fileName for reading (EFOpenError as OpenFileSource) and returns a source with its text:
// the file's bytes when they start with no magic number, else what they decompress to. The first
// bytes are looked at by the first Read; damaged data and a format this build cannot read raise
// EReadError naming the file's absolute path.
std::unique_ptr<TByteSource> OpenInputSource(const std::string& fileName);

}  // namespace pellamy
