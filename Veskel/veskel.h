#pragma once

#include <cstdint>
#include <functional>

#include "PellamyUnit/digest.h"
#include "PellamyUnit/line_reader.h"
#include "PellamyUnit/unix_writer.h"
#include "Veskel/parameters.h"

namespace veskel {

// Writes the anonymised form of every line of reader to writer, each ending in LF, the tokens
// replaced by digits of digest (TokenDigest); calls showProgress with the count after every
// 1000th line. Stops after the last whole line once a stop signal is caught
// (platform::StopSignal). Returns the number of lines.
int64_t AnonymizeLines(pellamy::TStreamReader& reader, pellamy::TUnixStreamWriter& writer,
                       const std::function<void(int64_t)>& showProgress,
                       pellamy::TDigest digest = pellamy::TDigest::Md5());

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace veskel
