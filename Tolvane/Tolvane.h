#pragma once

#include <string>
#include <string_view>

#include "Tolvane/parameters.h"

namespace tolvane {

// The ASCII digits 0-9 of name, in their order.
std::string ExtractDigits(std::string_view name);

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace tolvane
