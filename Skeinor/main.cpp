#include "PellamyUnit/program.h"
#include "Skeinor/skeinor.h"

int main(int argc, char** argv) {
  return pellamy::RunProgram(argc, argv, pellamy::ErrorLineStyle::MessageOnly,
                             skeinor::Parameters(), skeinor::Execute);
}
