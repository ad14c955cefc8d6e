#include "Tolvane/CommandLine.h"

#include "PellamyUnit/platform.h"
#include "PellamyUnit/program.h"

namespace tolvane {

const std::vector<pellamy::ParameterDefinition>& Parameters() {
  static const std::vector<pellamy::ParameterDefinition> parameters = {
      pellamy::PositionalParameter("SourceFileName", 1,
                                   "File mask with place holder of files to process", true),
      pellamy::BooleanSwitch("Yes", "y", "yes",
                             "Do not ask any questions, assume Yes for everything"),
  };
  return parameters;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  pellamy::CommandLineParser parser(Parameters(), pellamy::platform::SlashAlwaysStartsSwitch());
  pellamy::BindCommandLine(parser, arguments);
  TCommandLine commandLine;
  commandLine.SetSourceFileName(parser.Text("SourceFileName"));
  commandLine.SetYes(parser.Flag("Yes"));
  return commandLine;
}

}  // namespace tolvane
