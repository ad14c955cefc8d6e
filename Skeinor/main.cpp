#include "PellamyUnit/program.h"
#include "Skeinor/Skeinor.h"

int main(int argc, char** argv) {
  return pellamy::RunProgram(argc, argv, pellamy::ErrorLineStyle::MessageOnly,
                             [](const std::vector<std::string>& arguments) {
                               return [commandLine = skeinor::ParseCommandLine(arguments)] {
                                 return skeinor::Execute(commandLine);
                               };
                             });
}
