#include "PellamyUnit/source_rights.h"

#include "PellamyUnit/errors.h"

namespace pellamy {

platform::AccessRights SourceRights(const std::vector<std::string>& fileNames) {
  platform::AccessRights rights;
  for (const std::string& name : fileNames) {
    if (const int error = platform::NarrowToSource(name, rights); error != 0) {
      throw EFOpenError(Format(kOpenFailedMessage, platform::AbsolutePath(name).c_str(),
                               platform::ErrorText(error).c_str()));
    }
  }
  return rights;
}

platform::AccessRights StandardInputRights() {
  platform::AccessRights rights;
  platform::NarrowToStandardInput(rights);
  return rights;
}

}  // namespace pellamy
