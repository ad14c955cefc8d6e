#pragma once

#include <string>
#include <string_view>

#include "Tolvane/parameters.h"

namespace tolvane {

// The ASCII digits 0-9 of name, in their order.
std::string ExtractDigits(std::string_view name);

// The digits of the new numbers ("file.NNN") and of the listing for count files: three, or as
// many as count has, so that the new names sort in the order of their numbers (file.0999 before
// file.1000).
int NewNumberWidth(int count);

// The run; returns the exit status. Failures are raised as pellamy::Exception.
int Execute(const TCommandLine& commandLine);

}  // namespace tolvane
