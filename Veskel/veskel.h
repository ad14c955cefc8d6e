#pragma once

#include <cstdint>
#include <functional>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"
#include "PellamyUnit/output/unix_writer.h"
#include "Veskel/layouts.h"
#include "Veskel/parameters.h"

namespace veskel {

// Writes the anonymised form of every line of reader in layout to writer, each ending in LF, the
// words replaced by digits of digest (TokenDigest); calls showProgress with the count after every
// 1000th line. A line the layout refuses ends the run after the lines before it. A stop signal
// (platform::StopSignal) ends the run once every whole line read before it is written, nothing
// more read. Returns the number of lines.
// An address mode other than pseudonyms gives the addresses its outputs. Adds the lines that held
// an address where the layout expects none to stray, when given.
int64_t AnonymizeLines(pellamy::TStreamReader& reader, pellamy::TUnixStreamWriter& writer,
                       const std::function<void(int64_t)>& showProgress,
                       pellamy::TDigest digest = pellamy::TDigest::Md5(),
                       const TLayout& layout = CommonLayout(), const TAddressMode& mode = {},
                       TStrayAddresses* stray = nullptr);

// Takes back what was written of a line whose writing began at lineStart and did not end (a long
// line that goes out in pieces, ended by a stop or a failure), where the output can be cut.
void TakeBackPartLine(pellamy::TUnixStreamWriter& writer, uint64_t lineStart);

// The address mode the command line names (its key read from its file), or pseudonyms. Raises
// pellamy::Exception for a key file that cannot be an address key.
TAddressMode AddressMode(const TCommandLine& commandLine);

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace veskel
