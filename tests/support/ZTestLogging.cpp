// Linked into every test executable. Tests provoke failures on purpose and
// many run in parallel processes: the shared logger writes only warnings to
// standard output there and nothing to the system log, so that the system
// journal stays clean and test output readable. Tests that need the
// logger's own start state make a fresh logger. As in the program itself,
// SIGPIPE is ignored for the whole process: a test that writes into a
// closed peer must see the failure whether or not an earlier test set that.
#include <csignal>

#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutput.h"

namespace {

const bool gQuietLogger = [] {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  ZSmartPtr<ZLoggerOutput> debug;
  logger->debugOutput(debug);
  if (debug) debug->level = 1;
  logger->setOSLogOutput(0);
  return true;
}();

const bool gBrokenPipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace
