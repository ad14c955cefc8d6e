#pragma once

#include "Veskel/CommandLine.h"

namespace veskel {

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace veskel
