// The frame every program runs in: start-up, the command-line binding, the one handler around the
// run, the error line and the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PellamyUnit/command_line.h"

namespace pellamy {

// Exit statuses.
inline constexpr int kExitSuccess = 0;  // the job is done, or the user declined, or help shown
inline constexpr int kExitFailure = 1;  // an error line or a refusal
inline constexpr int kExitUnfit = 2;    // the command line does not fit

enum class ErrorLineStyle {
  MessageOnly,      // "Error: <message>"
  ClassAndMessage,  // "<class name>: <message>"
};

// Ends the program from within the binding (usage listing shown, version shown) with a status.
struct ProgramExit {
  int status;
};

// Binds the arguments to the parameters. When they do not fit (or help is asked for) it writes
// the usage listing and "Press Return...", waits for one line of input and throws ProgramExit;
// for --version it writes the version line and throws ProgramExit.
void BindCommandLine(CommandLineParser& parser, const std::vector<std::string>& arguments);

// The error line for a failure of the run.
std::string ErrorLine(const class Exception& error, ErrorLineStyle style);

// Runs a program: start-up, parse (the binding), then execute inside the one handler. Returns the
// exit status.
int RunProgram(int argc, char** argv, ErrorLineStyle style,
               const std::function<std::function<int()>(const std::vector<std::string>&)>& parse);

}  // namespace pellamy
