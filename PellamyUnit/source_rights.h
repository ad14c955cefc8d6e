// The access rights of an output file made from input files.
#pragma once

#include <string>
#include <vector>

#include "PellamyUnit/platform.h"

namespace pellamy {

// What an output made from the files fileNames may grant: no more than any of them grants, and
// their group when they share one. Run before the output is created, so that a symbolic link
// among them that the reader refuses ends the run before there is any output: raises EFOpenError
// "Datei %s kann nicht geöffnet werden. %s" for the first such link. A source that is no file of
// its own (standard input) restricts nothing and is not passed here.
platform::AccessRights SourceRights(const std::vector<std::string>& fileNames);

}  // namespace pellamy
