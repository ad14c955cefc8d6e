// Tolvane's command line: the file mask and the yes switch.
#pragma once

#include <string>
#include <vector>

#include "PellamyUnit/command_line.h"

namespace tolvane {

class TCommandLine {
 public:
  const std::string& SourceFileName() const { return FSourceFileName; }
  void SetSourceFileName(std::string value) { FSourceFileName = std::move(value); }
  bool Yes() const { return FYes; }
  void SetYes(bool value) { FYes = value; }

 private:
  std::string FSourceFileName;
  bool FYes = false;
};

// The parameter table.
const std::vector<pellamy::ParameterDefinition>& Parameters();

// Binds the arguments; when they do not fit, shows the usage listing, waits for one line and
// ends the program (throws pellamy::ProgramExit).
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tolvane
