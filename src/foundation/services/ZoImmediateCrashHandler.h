// The crash reporter. Once set up, a fatal signal (SIGABRT, SIGBUS, SIGFPE,
// SIGILL, SIGSEGV, SIGTRAP) or an uncaught C++ exception makes the process
// write a plain-text crash report into a crash file opened in advance, and
// end with status 1. Inside the signal handler only async-signal-safe calls
// are made (see ZCrashReport.h). At the next start, set-up copies that report
// into the log, one line per report line, hands it to the delegate and
// empties the file. Reports never leave the machine: nothing is uploaded.
//
// Threading: sharedInstance, the setters and set-up run on the main thread at
// launch; the delegate is called there too, during set-up.
#pragma once

#include <string>

#include "foundation/ZObject.h"
#include "foundation/services/ZCrashReport.h"

class ZString;

// Told about the report of an earlier crash.
class ZoCrashHandlerDelegate : public MObject {
  Z_DECLARE_INTERFACE(ZoCrashHandlerDelegate)

 public:
  virtual void crashReportReady(const ZString* report) = 0;
};

class ZoImmediateCrashHandler : public ZObject {
  Z_DECLARE_CLASS(ZoImmediateCrashHandler, ZObject)

 public:
  static void sharedInstance(ZSmartPtr<ZoImmediateCrashHandler>& out);

  // The crash file; by default "crash-report.txt" in the log folder
  // ($XDG_STATE_HOME/wendrow-client). Set before set-up.
  void setCrashReportPath(const char* path);
  const std::string& crashReportPath() const { return m_crashReportPath; }

  // Processes the report an earlier run left, opens the crash file for this
  // run (mode 0600), records the report identity and installs the signal
  // handlers and the handler of uncaught exceptions. The URL is kept only:
  // reports are not sent anywhere.
  void setupCrashHandlerWithFacilityURL(const ZString* url);
  void setDelegate(ZoCrashHandlerDelegate* delegate);
  void setExtraLogsGenerator(ZCrashExtraLogsGenerator generator);
  // Replaces the identity recorded at set-up; values are cut to fit.
  static void setReportIdentity(const char* identifier, const char* version,
                                const char* osVersion);

  // Installs the alternate signal stack and the handlers; false at the first
  // failure, which is logged.
  bool _registerHandlerWithCallback();
  bool _registerHandlerForSignal(int signal);

  // Writes the report into the log, one line per line, and tells the
  // delegate.
  void processCrashReport(const ZString* report);
  // The report left in the crash file, if any, processed as above; the file
  // is emptied afterwards. Answers whether there was a report.
  bool processPendingReport();

  // Logs and records the exception, then raises SIGTRAP, which writes the
  // report. The reason may be null.
  static void handleUncaughtException(const char* name, const char* reason);

 private:
  ZSmartPtr<ZString> m_reportFacilityURL;
  ZSmartPtr<ZoCrashHandlerDelegate> m_delegate;
  std::string m_crashReportPath;
};
