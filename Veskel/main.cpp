#include "PellamyUnit/program.h"
#include "Veskel/Veskel.h"

int main(int argc, char** argv) {
  return pellamy::RunProgram(argc, argv, pellamy::ErrorLineStyle::MessageOnly, veskel::Parameters(),
                             veskel::Execute);
}
