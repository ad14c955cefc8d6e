// Veskel's parameters: the log file to anonymise and the file that takes the result.
#pragma once

#include "PellamyUnit/command_line.h"

namespace veskel {

using TCommandLine = pellamy::SourceAndDestination;

const pellamy::ParameterTable<TCommandLine>& Parameters();

}  // namespace veskel
