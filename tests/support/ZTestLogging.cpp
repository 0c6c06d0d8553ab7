// Linked into every test executable. Tests provoke failures on purpose and
// many run in parallel processes: the shared logger writes only warnings to
// standard output there and nothing to the system log, so that the system
// journal stays clean and test output readable. Tests that need the
// logger's own start state make a fresh logger. As in the program itself,
// SIGPIPE is ignored for the whole process: a test that writes into a
// closed peer must see the failure whether or not an earlier test set that.
// Mesa keeps no shader cache on disk for tests, and its software rasteriser
// draws on the calling thread: the cache's writer thread and the worker
// threads were still busy when LeakSanitizer stopped the process at exit,
// and its tracer crashed (GL suites failed after passing, when several ran
// at once). It also keeps the tests from writing into the home folder.
// The leak checker does not follow the dynamic TLS of libraries: after GTK
// and Mesa had loaded and unloaded modules, it read a stale entry and its
// tracer crashed now and then. Static TLS is still scanned.
#include <csignal>
#include <cstdlib>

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

const bool gQuietMesa = [] {
  return setenv("MESA_SHADER_CACHE_DISABLE", "true", 0) == 0 &&
         setenv("LP_NUM_THREADS", "0", 0) == 0;
}();

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
#endif
