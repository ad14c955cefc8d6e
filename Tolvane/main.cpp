#include "PellamyUnit/program.h"
#include "Tolvane/Tolvane.h"

int main(int argc, char** argv) {
  return pellamy::RunProgram(argc, argv, pellamy::ErrorLineStyle::ClassAndMessage,
                             [](const std::vector<std::string>& arguments) {
                               return [commandLine = tolvane::ParseCommandLine(arguments)] {
                                 return tolvane::Execute(commandLine);
                               };
                             });
}
