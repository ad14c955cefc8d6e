#include "PellamyUnit/file_list.h"

namespace pellamy {

bool WildcardMatch(std::string_view, std::string_view) { return false; }

}  // namespace pellamy
