#include "Tolvane/parameters.h"

namespace tolvane {

const pellamy::TParameterTable<TCommandLine>& Parameters() {
  static const pellamy::TParameterTable<TCommandLine> parameters = {
      {&TCommandLine::SourceFileName,
       pellamy::PositionalParameter("SourceFileName", 1,
                                    "File mask with place holder of files to process", true)},
      {&TCommandLine::Yes,
       pellamy::BooleanSwitch("Yes", "y", "yes",
                              "Do not ask any questions, assume Yes for everything")},
  };
  return parameters;
}

}  // namespace tolvane
