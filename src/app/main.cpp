// Entry point of the Wendrow Client. The application shell is not built yet:
// the program starts the foundation, applies the log options of its command
// line, reports what it is and exits.
#include <csignal>
#include <cstdio>

#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/services/ZCommandLine.h"

int main(int argc, char** argv) {
  // A peer or reader that goes away must fail the write, not end the
  // program: sockets and pipes report EPIPE to their owners instead.
  std::signal(SIGPIPE, SIG_IGN);

  ZSmartPtr<ZCommandLine> commandLine;
  ZCommandLine::create(commandLine);
  if (commandLine) {
    commandLine->parse(argc, argv);
    ZSmartPtr<ZLogger> logger;
    ZLogger::sharedLogger(logger);
    ZLogger::applyCommandLineOptions(commandLine, logger, nullptr);
  }

  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, "Wendrow Client");
  std::printf("%s: no session support is built yet; exiting.\n", name->UTF8String());
  return 0;
}
