#include "foundation/ZThread.h"
#include "foundation/services/ZoImmediateCrashHandler.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "foundation/ZLog.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"

Z_CLASS_NAME_DEF(ZoCrashHandlerDelegate);
Z_CLASS_NAME_DEF(ZoImmediateCrashHandler);

namespace {

const char kTag[] = "CrashHandler";
const char kDefaultFileName[] = "crash-report.txt";
// Reports are a few kilobytes; anything larger is cut when read back.
constexpr size_t kMaxReportSize = 4 * 1024 * 1024;

const int kHandledSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

int gCrashFile = -1;
alignas(16) char gAlternateStack[131072];

// The thread writing the report; 0 until a crash.
std::atomic<pid_t> gReportingThread{0};

void crashSignalHandler(int signal, siginfo_t* info, void* context) {
  // The handlers stay in place: back to the default action, a second fault
  // would end the process by the signal, with the report cut or lost.
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t reporting = 0;
  if (!gReportingThread.compare_exchange_strong(reporting, self)) {
    // A fault inside the handler keeps what was written; another thread's
    // crash waits for the report under way, which ends the process.
    if (reporting == self) _exit(1);
    for (;;) pause();
  }
  {
    ZCrashReportWriter err(STDERR_FILENO);
    err.append("[CrashHandler] catched fatal signal: ");
    err.appendDecimal(signal);
    err.append(".\n");
  }
  {
    ZCrashReportWriter err(STDERR_FILENO);
    err.append("[CrashHandler] signal ");
    err.appendDecimal(signal);
    err.append(", generating report.\n");
  }
  {
    ZCrashReportWriter out(gCrashFile);
    crashReportWrite(out, signal, info, context);
  }
  if (gCrashFile >= 0) fsync(gCrashFile);
  // The log lines still waiting in a log file's batch.
  ZLoggerOutputStream::flushAfterCrash();
  _exit(1);
}

void terminateHandler() {
  std::exception_ptr current = std::current_exception();
  if (!current) std::abort();
  const std::type_info* type = abi::__cxa_current_exception_type();
  char* demangled = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, nullptr) : nullptr;
  std::string name = demangled ? demangled : (type ? type->name() : "unknown exception");
  std::free(demangled);
  std::string reason;
  bool hasReason = false;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    reason = e.what();
    hasReason = true;
  } catch (...) {
  }
  ZoImmediateCrashHandler::handleUncaughtException(name.c_str(),
                                                   hasReason ? reason.c_str() : nullptr);
  std::abort();
}

// PRETTY_NAME of /etc/os-release, or "(unknown)".
std::string osVersion() {
  std::string text;
  int fd = open("/etc/os-release", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
  }
  size_t at = text.rfind("\nPRETTY_NAME=", std::string::npos);
  if (at != std::string::npos)
    ++at;
  else if (text.rfind("PRETTY_NAME=", 0) == 0)
    at = 0;
  if (at == std::string::npos) return "(unknown)";
  std::string value = text.substr(at + 12, text.find('\n', at) - (at + 12));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value.empty() ? "(unknown)" : value;
}

std::string defaultCrashReportPath() {
  std::string folder;
  const char* state = getenv("XDG_STATE_HOME");
  if (state && *state == '/') {
    folder = state;
  } else {
    // A relative HOME would move the file with the working folder.
    folder = ZSystemDirectoriesApple::homeFromVariable(getenv("HOME"));
    if (folder.empty()) return std::string();
    folder += "/.local/state";
  }
  folder += "/wendrow-client";
  // Each level in turn; an existing one is fine.
  for (size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    mkdir(folder.substr(0, at).c_str(), 0700);
  }
  return folder + "/" + kDefaultFileName;
}

}  // namespace

void ZoImmediateCrashHandler::sharedInstance(ZSmartPtr<ZoImmediateCrashHandler>& out) {
  ZAssertMainThread();
  static ZSmartPtr<ZoImmediateCrashHandler> shared;
  static std::once_flag once;
  std::call_once(once, [] { shared = new ZoImmediateCrashHandler; });
  out = shared;
}

void ZoImmediateCrashHandler::setCrashReportPath(const char* path) {
  ZAssertMainThread();
  m_crashReportPath = path ? path : "";
}

void ZoImmediateCrashHandler::setDelegate(ZoCrashHandlerDelegate* delegate) {
  ZAssertMainThread();
  m_delegate = delegate;
}

void ZoImmediateCrashHandler::setExtraLogsGenerator(ZCrashExtraLogsGenerator generator) {
  ZAssertMainThread();
  crashReportSetExtraLogsGenerator(generator);
}

void ZoImmediateCrashHandler::setReportIdentity(const char* identifier, const char* version,
                                                const char* osVersion) {
  ZAssertMainThread();
  crashReportSetIdentity(identifier, version, osVersion);
}

void ZoImmediateCrashHandler::setupCrashHandlerWithFacilityURL(const ZString* url) {
  ZAssertMainThread();
  m_reportFacilityURL = const_cast<ZString*>(url);
  if (m_crashReportPath.empty()) m_crashReportPath = defaultCrashReportPath();

  processPendingReport();
  if (gCrashFile < 0 && !m_crashReportPath.empty()) {
    // Not blocking: a FIFO without a reader would hold the start.
    gCrashFile = open(m_crashReportPath.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info;
    if (gCrashFile >= 0 && (fstat(gCrashFile, &info) != 0 || !S_ISREG(info.st_mode))) {
      close(gCrashFile);
      gCrashFile = -1;
      errno = EINVAL;
    }
    if (gCrashFile >= 0)
      fchmod(gCrashFile, 0600);
    else
      zLog(kTag, nullptr, 1, "[CrashHandler] error: cannot open %s: %s (%d).",
           m_crashReportPath.c_str(), strerror(errno), errno);
  }

  // The application id stands for the bundle identifier; there is no bundle
  // version here.
  crashReportSetIdentity("com.halvane.WendrowClient", nullptr, osVersion().c_str());
  crashReportPrepare();
  _registerHandlerWithCallback();
  std::set_terminate(terminateHandler);
}

bool ZoImmediateCrashHandler::_registerHandlerWithCallback() {
  stack_t stack = {};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    zLog(kTag, nullptr, 1, "[CrashHandler] error: sigaltstack failed with: %s (%d).",
         strerror(errno), errno);
    return false;
  }
  for (int signal : kHandledSignals) {
    if (!_registerHandlerForSignal(signal)) return false;
  }
  return true;
}

bool ZoImmediateCrashHandler::_registerHandlerForSignal(int signal) {
  struct sigaction action = {};
  action.sa_sigaction = crashSignalHandler;
  // Not deferred: a fault inside the handler must reach it again, where a
  // blocked one would end the process by the signal.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // Standard error may be a pipe nobody reads: the handler's note there
  // would end the process by SIGPIPE before the report is written.
  sigaddset(&action.sa_mask, SIGPIPE);
  if (sigaction(signal, &action, nullptr) != 0) {
    zLog(kTag, nullptr, 1, "[CrashHandler] error: signal handler setup for %s failed with: %s (%d).",
         strsignal(signal), strerror(errno), errno);
    return false;
  }
  return true;
}

void ZoImmediateCrashHandler::processCrashReport(const ZString* report) {
  if (!report) return;
  std::string text = report->stdString();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    zLog(kTag, nullptr, 1, "%s", text.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (m_delegate) m_delegate->crashReportReady(report);
}

bool ZoImmediateCrashHandler::processPendingReport() {
  if (m_crashReportPath.empty()) return false;
  // Not blocking: a FIFO would hold the start until a writer came.
  int fd = open(m_crashReportPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    zLog(kTag, nullptr, 1, "[CrashHandler] error: %s is not a regular file.",
         m_crashReportPath.c_str());
    close(fd);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, kMaxReportSize - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() >= kMaxReportSize) break;
  }
  close(fd);
  if (bytes.empty()) return false;

  ZSmartPtr<ZString> report;
  ZString::stringWithBytes(report, bytes.data(), bytes.size(), kZStringEncodingUTF8);
  if (!report) {
    // A report cut inside a character: keep the ASCII.
    for (char& c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    ZString::stringWithBytes(report, bytes.data(), bytes.size(), kZStringEncodingUTF8);
  }
  processCrashReport(report);

  int empty = open(m_crashReportPath.c_str(),
                   O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (empty >= 0) close(empty);
  return true;
}

void ZoImmediateCrashHandler::handleUncaughtException(const char* name, const char* reason) {
  // As in the handler: logging to a standard error nobody reads must not
  // end the process by SIGPIPE before the report.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
  zLog(kTag, nullptr, 1, "[CrashHandler] exception: %s, %s", name ? name : "",
       reason ? reason : "(null)");
  // The first exception is the one reported; one from another thread waits
  // for that report, which ends the process.
  static std::atomic<bool> recorded{false};
  if (recorded.exchange(true))
    for (;;) pause();
  crashReportSetException(name, reason);
  raise(SIGTRAP);
}
