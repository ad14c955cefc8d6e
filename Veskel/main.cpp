#include "PellamyUnit/program.h"
#include "Veskel/Veskel.h"

int main(int argc, char** argv) {
  return pellamy::RunProgram(argc, argv, pellamy::ErrorLineStyle::MessageOnly,
                             [](const std::vector<std::string>& arguments) {
                               return [commandLine = veskel::ParseCommandLine(arguments)] {
                                 return veskel::Execute(commandLine);
                               };
                             });
}
