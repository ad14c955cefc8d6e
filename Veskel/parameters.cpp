#include "Veskel/parameters.h"

#include "Veskel/layouts.h"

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
      {&TCommandLine::Format,
       pellamy::TextSwitch("Format", "f", "", "Log layout: common, vhost, xff, error or w3c",
                           [](std::string_view name) {
                             TLayout layout;
                             return ParseLayout(name, layout);
                           })},
  };
  return parameters;
}

}  // namespace veskel
