#include "Veskel/CommandLine.h"

#include "PellamyUnit/platform.h"
#include "PellamyUnit/program.h"

namespace veskel {

const std::vector<pellamy::ParameterDefinition>& Parameters() {
  static const std::vector<pellamy::ParameterDefinition> parameters = {
      pellamy::PositionalParameter("SourceFileName", 1, "File name of source log file", true),
      pellamy::PositionalParameter("DestFileName", 2, "File name of destination log file", true),
  };
  return parameters;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  pellamy::CommandLineParser parser(Parameters(), pellamy::platform::SlashAlwaysStartsSwitch());
  pellamy::BindCommandLine(parser, arguments);
  TCommandLine commandLine;
  commandLine.SetSourceFileName(parser.Text("SourceFileName"));
  commandLine.SetDestFileName(parser.Text("DestFileName"));
  return commandLine;
}

}  // namespace veskel
