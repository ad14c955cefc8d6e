/*
 * Carries a program from its arguments to its exit status in two phases: parse binds the command
 * line and returns a closure, which then does the work. Binding that ends early throws
 * ProgramExit, which RunProgram turns into a status. A failure of the work becomes a console error
 * line, and whatever escapes that goes to standard error.
 */
#include "PellamyUnit/program.h"

#include <cstdio>
#include <exception>

#include "PellamyUnit/console.h"
#include "PellamyUnit/errors.h"
#include "PellamyUnit/platform.h"

#ifndef PELLAMY_VERSION
#define PELLAMY_VERSION "0"
#endif

namespace pellamy {

namespace {

constexpr size_t kUsageWrapColumn = 80;

// A failure the frame cannot report on the console: one line on standard error.
int ReportUnexpected(const char* what) {
  std::fprintf(stderr, "%s: %s\n", platform::ExecutableFileName().c_str(), what);
  std::fflush(stderr);
  return kExitFailure;
}

}  // namespace

void BindCommandLine(CommandLineParser& parser, const std::vector<std::string>& arguments) {
  const ParseOutcome outcome = parser.Parse(arguments);
  switch (outcome) {
    case ParseOutcome::Bound:
      return;
    case ParseOutcome::Version:
      WriteLine(platform::ExecutableFileName() + " " + PELLAMY_VERSION);
      // Flushed here because RunProgram returns a ProgramExit status without reaching its own
      // flush.
      FlushConsole();
      throw ProgramExit{kExitSuccess};
    case ParseOutcome::Help:
    case ParseOutcome::Unfit:
      break;
  }
  for (const std::string& line : parser.Usage(platform::ExecutableFileName(), kUsageWrapColumn)) {
    WriteLine(line);
  }
  WriteLine("Press Return...");
  std::string answer;
  ReadConsoleLine(answer);
  // Both cases show the same listing; only the status differs, 0 for Help and 2 for Unfit.
  throw ProgramExit{outcome == ParseOutcome::Help ? kExitSuccess : kExitUnfit};
}

std::string ErrorLine(const Exception& error, ErrorLineStyle style) {
  if (style == ErrorLineStyle::MessageOnly) return "Error: " + error.Message();
  return std::string(error.ClassName()) + ": " + error.Message();
}

// The style applies only to an Exception from execute. One thrown by parse reaches the outer
// handler, which always prints the class name, and a ProgramExit thrown by execute ends as
// "unexpected failure" with status 1.
int RunProgram(int argc, char** argv, ErrorLineStyle style,
               const std::function<std::function<int()>(const std::vector<std::string>&)>& parse) {
  try {
    platform::Initialize(argc, argv);
    std::function<int()> execute;
    try {
      execute = parse(platform::Arguments(argc, argv));
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
    int status;
    try {
      status = execute();
    } catch (const Exception& error) {
      // Everything the run wrote to its files was passed on while the stack unwound.
      WriteLine(ErrorLine(error, style));
      status = kExitFailure;
    }
    // Inside the outer try, so a flush that throws replaces the status of the run with
    // kExitFailure.
    FlushConsole();
    return status;
  } catch (const Exception& error) {
    return ReportUnexpected((std::string(error.ClassName()) + ": " + error.Message()).c_str());
  } catch (const std::exception& error) {
    return ReportUnexpected(error.what());
  } catch (...) {
    return ReportUnexpected("unexpected failure");
  }
}

}  // namespace pellamy
