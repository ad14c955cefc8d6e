#pragma once

#include "Skeinor/CommandLine.h"

namespace skeinor {

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace skeinor
