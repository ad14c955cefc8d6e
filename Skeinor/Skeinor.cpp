#include "Skeinor/Skeinor.h"

namespace skeinor {

int Execute(const TCommandLine&) { return 0; }

}  // namespace skeinor
