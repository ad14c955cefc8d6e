// Skeinor's command line: the source and the destination.
#pragma once

#include <string>
#include <vector>

#include "PellamyUnit/command_line.h"

namespace skeinor {

class TCommandLine {
 public:
  const std::string& SourceFileName() const { return FSourceFileName; }
  void SetSourceFileName(std::string value) { FSourceFileName = std::move(value); }
  const std::string& DestFileName() const { return FDestFileName; }
  void SetDestFileName(std::string value) { FDestFileName = std::move(value); }

 private:
  std::string FSourceFileName;
  std::string FDestFileName;
};

// The parameter table.
const std::vector<pellamy::ParameterDefinition>& Parameters();

// Binds the arguments; when they do not fit, shows the usage listing, waits for one line and
// ends the program (throws pellamy::ProgramExit).
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace skeinor
