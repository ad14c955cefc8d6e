#include "Veskel/Veskel.h"

namespace veskel {

int Execute(const TCommandLine&) { return 0; }

}  // namespace veskel
