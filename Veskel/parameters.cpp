#include "Veskel/parameters.h"

namespace veskel {

const pellamy::ParameterTable<TCommandLine>& Parameters() {
  static const pellamy::ParameterTable<TCommandLine> parameters = {
      {&TCommandLine::SourceFileName,
       pellamy::PositionalParameter("SourceFileName", 1, "File name of source log file", true)},
      {&TCommandLine::DestFileName,
       pellamy::PositionalParameter("DestFileName", 2, "File name of destination log file", true)},
      {&TCommandLine::KeyFileName,
       pellamy::TextSwitch("KeyFileName", "k", "",
                           "File whose bytes key the pseudonyms (HMAC-SHA256)")},
  };
  return parameters;
}

}  // namespace veskel
