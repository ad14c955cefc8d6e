// The input files of skeinor and veskel as the stream reader reads them: plain text, or gzip, zstd
// or xz data, told apart by the file's first bytes (never by its name) and decompressed as they
// are read (decompress.h), and read ahead on other threads where that pays (read_ahead.h).
//
// This is the one place where the input stack is put together: the file (or the standard input),
// the decompressor its first bytes call for, and the read-ahead. Those first bytes are read once:
// by the first Read, or, for a regular file whose reading ahead depends on them, when it is
// opened (a failure of that read is still raised by the first Read).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PellamyUnit/input/byte_source.h"
#include "PellamyUnit/input/read_ahead.h"

namespace pellamy {

// Which inputs are read ahead on a worker, and with what limits: a regular file whose text is
// compressed, and one whose text is plain. None: the reader reads it itself. A pipe or a terminal
// never is: what arrives there is passed on at once.
struct TInputReadAhead {
  std::optional<TReadAheadLimits> compressed;
  std::optional<TReadAheadLimits> plain;
  // A large gzip file may be inflated on several cores. That pays for a reader that uses one core
  // (skeinor); where the reader's own work already takes the other cores (veskel's workers), one
  // inflate stream read ahead is faster: the parallel method spends about four times its CPU.
  bool parallelInflate = true;
};

// Opens the file fileName for reading (EFOpenError as OpenFileSource), a file also when it is
// named "-" (OpenInput reads the standard input for it), and returns a source with its text: the
// file's bytes when they start with no magic number, else what they decompress to, read ahead as
// readAhead says. Damaged data and a format this build cannot read raise EReadError naming the
// file's absolute path, from the first Read.
std::unique_ptr<TByteSource> OpenInputFile(const std::string& fileName,
                                           const TInputReadAhead& readAhead = {});

// The input name as the programs take it: "-" the standard input (its text found as a file's,
// never read ahead), any other name the file OpenInputFile opens. EInOutError when the standard
// input cannot be used.
std::unique_ptr<TByteSource> OpenInput(const std::string& name,
                                       const TInputReadAhead& readAhead = {});

// The sources of a list of files by their names (TReadAheadFiles), the next `ahead` opened on
// workers meanwhile: compressed text is read ahead there within limits, plain text is read by the
// consumer from the file opened ahead. A gzip file of a list of more than one is read as one
// stream; a list of one is read as OpenInputSource reads it.
std::unique_ptr<TReadAheadFiles> OpenInputFiles(std::vector<std::string> files, size_t ahead,
                                                const TReadAheadLimits& limits);

}  // namespace pellamy
