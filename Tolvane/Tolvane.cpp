#include "Tolvane/Tolvane.h"

namespace tolvane {

int Execute(const TCommandLine&) { return 0; }

}  // namespace tolvane
