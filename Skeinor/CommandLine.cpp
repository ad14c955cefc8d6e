#include "Skeinor/CommandLine.h"

#include "PellamyUnit/platform.h"
#include "PellamyUnit/program.h"

namespace skeinor {

const std::vector<pellamy::ParameterDefinition>& Parameters() {
  static const std::vector<pellamy::ParameterDefinition> parameters = {
      pellamy::PositionalParameter("SourceFileName", 1,
                                   "File mask with place holder of files to process", true),
      pellamy::PositionalParameter("DestFileName", 2, "File name for concatenated results", true),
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

}  // namespace skeinor
