#include "foundation/services/ZoImmediateCrashHandler.h"

#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZThreadPosix.h"
#include "support/Sanitizers.h"

extern char** environ;

namespace {

// ---- The crashing child: this same test binary, started again with
// WZ_CRASH_CHILD set. It sets the handler up before any test runs and
// crashes as asked; the handler ends it.

void appendExtra(ZCrashReportWriter& report) { report.append("extra: hello\n"); }

__attribute__((noinline)) void crashBySegv() {
  // Not null, so the undefined-behaviour checks let the store reach the
  // hardware.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("boom"); }

void appendExtraThenFault(ZCrashReportWriter& report) {
  report.append("extra: before the fault\n");
  report.flush();
  crashBySegv();
}

// Until the stack runs out; the bound only keeps the compiler content.
__attribute__((noinline)) int overflowTheStack(int depth) {
  volatile char frame[4096];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == INT32_MAX) return frame[0];
  return overflowTheStack(depth + 1) + frame[0];
}

// Threads that crash all at once: each faults, or lets an exception out.
void crashTogether(bool fault) {
  static std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([fault, i] {
      while (!go.load()) {
      }
      if (fault) crashBySegv();
      throw std::runtime_error("boom " + std::to_string(i));
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}
__attribute__((noinline)) void throwThroughNoexcept() noexcept { throwUncaught(); }

void runCrashChild(std::string mode) {
  // The parent reads what the handler logs from the child's standard error.
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  ZSmartPtr<ZLoggerOutput> errors(new ZLoggerOutputStdErr(3));
  logger->setStdErrOutput(errors);

  ZSmartPtr<ZoImmediateCrashHandler> handler;
  ZoImmediateCrashHandler::sharedInstance(handler);
  handler->setCrashReportPath(getenv("WZ_CRASH_FILE"));
  ZSmartPtr<ZString> noURL;
  ZString::stringWithUTF8String(noURL, "");
  handler->setupCrashHandlerWithFacilityURL(noURL);
  if (mode == "restart") _exit(0);
  ZoImmediateCrashHandler::setReportIdentity("com.example.crashtest", "1.2.3 (45)", "TestOS 1.0");
  handler->setExtraLogsGenerator(appendExtra);

  // A second thread, blocked in a read, to be walked as well.
  int blocker[2];
  if (pipe(blocker) != 0) _exit(4);
  std::thread([fd = blocker[0]] {
    char c;
    while (read(fd, &c, 1) != 0) {
    }
  }).detach();

  const std::string broken = "broken-stderr-";
  if (mode.rfind(broken, 0) == 0) {
    // Standard error on a pipe whose reader is gone, in a process that
    // has not set SIGPIPE aside (the test programs do).
    signal(SIGPIPE, SIG_DFL);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) _exit(4);
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDERR_FILENO);
    mode = mode.substr(broken.size());
  }

  if (mode == "segv") crashBySegv();
  if (mode == "abort") std::abort();
  if (mode == "exception") throwThroughNoexcept();
  if (mode == "segv-threads" || mode == "exception-threads") crashTogether(mode == "segv-threads");
  if (mode == "overflow-thread") {
    ZSmartPtr<ZThreadPosix> thread;
    ZThreadPosix::create(thread, "overflow", false);
    ZSmartPtr<ZSelector> body;
    codeSelector(body, [] { overflowTheStack(0); });
    thread->setSelector(body);
    thread->start();
    thread->join();
  }
  if (mode == "fault-in-handler") {
    handler->setExtraLogsGenerator(appendExtraThenFault);
    crashBySegv();
  }
  _exit(3);
}

class CrashChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* mode = getenv("WZ_CRASH_CHILD")) runCrashChild(mode);
  }
};

::testing::Environment* const gCrashChild =
    ::testing::AddGlobalTestEnvironment(new CrashChildEnvironment);

// ---- The parent side

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string selfPath() {
  char path[1024];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// Digits where the pattern has '9', the same character elsewhere.
bool matchesShape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
      return false;
  }
  return true;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/wz-crash-XXXXXX";
    if (mkdtemp(pattern)) m_path = pattern;
  }
  ~TempFolder() {
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

struct ChildRun {
  pid_t pid = -1;
  int status = -1;
  std::string report;
  std::string errors;
};

// Starts the test binary as a crashing child and waits for its end.
ChildRun runChild(const std::string& mode, const std::string& crashFile,
                  const std::string& folder, int seconds = 60) {
  ChildRun run;
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=";
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "WZ_CRASH_", 9) == 0) continue;
    if (strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      asan = std::string(*e) + ":";
      continue;
    }
    env.emplace_back(*e);
  }
  // The sanitizer would take these signals for itself.
  asan += "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
  // Nor may its own alternate stack for each thread hide a thread without one.
  asan += ":use_sigaltstack=0";
  env.push_back(asan);
  env.push_back("WZ_CRASH_CHILD=" + mode);
  env.push_back("WZ_CRASH_FILE=" + crashFile);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string exe = selfPath();
  std::string filter = "--gtest_filter=ZCrashReportTest.RegisterAndResultNames";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::string errorsPath = folder + "/stderr-" + mode;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  int spawned = posix_spawn(&run.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(run.pid, &run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &run.status, 0);
      break;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  struct stat info;
  // Reading a FIFO would block the test itself.
  if (stat(crashFile.c_str(), &info) == 0 && S_ISREG(info.st_mode)) run.report = readFile(crashFile);
  run.errors = readFile(errorsPath);
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The part of the report from the header of a thread to the next one.
std::vector<std::string> threadSections(const std::string& report) {
  std::vector<std::string> sections;
  size_t at = report.find("\nThread #");
  while (at != std::string::npos) {
    size_t next = report.find("\nThread #", at + 1);
    size_t end = next == std::string::npos ? report.find("\nBinary Images:") : next;
    sections.push_back(report.substr(at + 1, end - at - 1));
    at = next;
  }
  return sections;
}

void expectCommonReport(const ChildRun& run, const std::string& crashFile) {
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.errors;
  ASSERT_FALSE(run.report.empty()) << run.errors;

  std::string exe = selfPath();
  std::string child = exe.substr(exe.rfind('/') + 1).substr(0, 15);
  std::vector<std::string> lines = linesOf(run.report);
  ASSERT_GT(lines.size(), 40u) << run.report;
  EXPECT_EQ(lines[0], "Process:         " + child + "[" + std::to_string(run.pid) + "]");
  EXPECT_EQ(lines[1], "Path:            " + exe);
  EXPECT_EQ(lines[2], "Identifier:      com.example.crashtest");
  EXPECT_EQ(lines[3], "Version:         1.2.3 (45)");
  EXPECT_EQ(lines[4], "Code type:       X86-64 (Native)");
  EXPECT_EQ(lines[5], "Parent process:  " + commandName(getpid()) + "[" +
                          std::to_string(getpid()) + "]");
  EXPECT_EQ(lines[6], "");
  EXPECT_TRUE(matchesShape(lines[7], "Date/Time: 9999-99-99 99:99:99 +9999") ||
              matchesShape(lines[7], "Date/Time: 9999-99-99 99:99:99 -9999"))
      << lines[7];
  EXPECT_EQ(lines[8], "OS Version: TestOS 1.0");

  size_t registers = run.report.find("Crashed thread registers:\n");
  ASSERT_NE(registers, std::string::npos);
  std::vector<std::string> registerLines = linesOf(run.report.substr(registers));
  const char* names[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",    "rbp", "rsp", "r10", "r11",
                         "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs",  "gs"};
  for (int i = 0; i < 19; ++i) {
    std::string prefix = std::string(names[i]) + ": 0x";
    EXPECT_EQ(registerLines[i + 1].rfind(prefix, 0), 0u) << registerLines[i + 1];
    EXPECT_EQ(registerLines[i + 1].size(), prefix.size() + 16) << registerLines[i + 1];
  }

  std::vector<std::string> sections = threadSections(run.report);
  EXPECT_GE(sections.size(), 2u) << "the main thread and the blocked one";
  int crashed = 0;
  for (const std::string& section : sections) {
    if (contains(section.substr(0, section.find('\n')), " Crashed:")) ++crashed;
    EXPECT_TRUE(contains(section, "\n0   0x")) << "every thread has a first frame:\n" << section;
  }
  EXPECT_EQ(crashed, 1);
  EXPECT_FALSE(contains(run.report, "error: thread not suspended.")) << run.report;

  EXPECT_TRUE(contains(run.report, "\nBinary Images:\n0x"));
  EXPECT_TRUE(contains(run.report, " " + exe + "\nextra: hello\n")) << "image line, then extras";

  struct stat st;
  ASSERT_EQ(stat(crashFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

std::string crashedSection(const std::string& report) {
  for (const std::string& section : threadSections(report))
    if (contains(section.substr(0, section.find('\n')), " Crashed:")) return section;
  return std::string();
}

TEST(ZoImmediateCrashHandlerTest, SegmentationFaultWritesTheReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::string crashFile = folder.path() + "/crash-report.txt";
  ChildRun run = runChild("segv", crashFile, folder.path());
  ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));

  EXPECT_TRUE(contains(run.errors, "[CrashHandler] catched fatal signal: 11.\n")) << run.errors;
  EXPECT_TRUE(contains(run.errors, "[CrashHandler] signal 11, generating report.\n"));
  EXPECT_FALSE(contains(run.report, "\nException: ")) << "no exception block";
  EXPECT_TRUE(contains(run.report, "\n\nException type: SIGSEGV\n"
                                   "Exception Codes: SEGV_MAPERR at 0x0000000000000010\n\n"));
  std::string section = crashedSection(run.report);
  EXPECT_TRUE(contains(section, "crashBySegv")) << "the faulting function is named:\n" << section;
  // The other threads are walked from their own registers.
  for (const std::string& other : threadSections(run.report)) {
    if (other != section) EXPECT_FALSE(contains(other, "crashBySegv")) << other;
  }
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
  // The caller is found through the frame pointers, which only builds that
  // keep them have.
  EXPECT_TRUE(contains(section, "runCrashChild")) << section;
#endif

  // The next start copies the report into the log.
  ChildRun restart = runChild("restart", crashFile, folder.path());
  ASSERT_TRUE(WIFEXITED(restart.status));
  EXPECT_EQ(WEXITSTATUS(restart.status), 0) << restart.errors;
  EXPECT_TRUE(contains(restart.errors, "Exception Codes: SEGV_MAPERR at 0x0000000000000010\n"))
      << restart.errors;
  EXPECT_EQ(readFile(crashFile), "") << "a new run starts with an empty crash file";
}

TEST(ZoImmediateCrashHandlerTest, AbortWritesTheReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  ChildRun run = runChild("abort", crashFile, folder.path());
  ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));
  EXPECT_TRUE(contains(run.errors, "[CrashHandler] catched fatal signal: 6.\n")) << run.errors;
  // abort() sends the signal to its own thread: the code is that of tgkill.
  EXPECT_TRUE(contains(run.report, "\n\nException type: SIGABRT\nException Codes: #-6 at 0x"))
      << run.report;
  EXPECT_FALSE(contains(run.report, "SIGIOT"));
}

// The handler's notes on standard error must not cost the report: with
// nobody reading there, a write raises SIGPIPE.
TEST(ZoImmediateCrashHandlerTest, BrokenStandardErrorKeepsTheReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  struct Case {
    const char* mode;
    const char* type;
  };
  const Case cases[] = {{"broken-stderr-abort", "SIGABRT"}, {"broken-stderr-exception", "SIGTRAP"}};
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  auto check = [&](const Case& c) {
    ChildRun run = runChild(c.mode, crashFile, folder.path());
    ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));
    EXPECT_TRUE(contains(run.report, std::string("\n\nException type: ") + c.type + "\n"))
        << run.report;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    check(c);
  }
}

TEST(ZoImmediateCrashHandlerTest, UncaughtExceptionIsNamedInTheReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  ChildRun run = runChild("exception", crashFile, folder.path());
  ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));
  EXPECT_TRUE(contains(run.errors, "[CrashHandler] exception: std::runtime_error, boom"))
      << run.errors;
  EXPECT_TRUE(contains(run.report, "\n\nException: std::runtime_error\nReason: boom\n\n"
                                   "Exception type: SIGTRAP\n"))
      << run.report;
}

// Several threads crashing together give one report, whole, and the process
// still ends with status 1 rather than by the signal.
TEST(ZoImmediateCrashHandlerTest, CrashesOnSeveralThreadsGiveOneWholeReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  struct Case {
    const char* mode;
    const char* exception;  // the block above the signal, as a pattern
  };
  const Case cases[] = {
      {"segv-threads", "\n\nException type: SIGSEGV\nException Codes: SEGV_MAPERR at 0x"},
      {"exception-threads",
       "\n\nException: std::runtime_error\nReason: boom 9\n\nException type: SIGTRAP\n"},
  };
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  auto check = [&](const Case& c) {
    ChildRun run = runChild(c.mode, crashFile, folder.path(), 20);
    ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));
    std::vector<std::string> lines = linesOf(run.report);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Crashed thread registers:"), 1)
        << run.report;
    std::string pattern = c.exception;
    size_t at = run.report.find(pattern.substr(0, pattern.find('9')));
    ASSERT_NE(at, std::string::npos) << run.report;
    EXPECT_TRUE(matchesShape(run.report.substr(at, pattern.size()), pattern)) << run.report;
  };
  for (const Case& c : cases) {
    // The threads race: a few runs each.
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(attempt));
      check(c);
    }
  }
}

// A stack overflow on a thread of its own still gives the report: the
// handler needs an alternate stack on that thread to run at all.
TEST(ZoImmediateCrashHandlerTest, StackOverflowOnAThreadWritesTheReport) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  ChildRun run = runChild("overflow-thread", crashFile, folder.path(), 20);
  ASSERT_NO_FATAL_FAILURE(expectCommonReport(run, crashFile));
  EXPECT_TRUE(contains(run.report, "\n\nException type: SIGSEGV\n")) << run.report;
  EXPECT_TRUE(contains(crashedSection(run.report), "overflowTheStack")) << run.report;
}

// A fault inside the handler itself ends the process with status 1 and
// keeps what the report had so far.
TEST(ZoImmediateCrashHandlerTest, FaultInsideTheHandlerEndsWithStatusOne) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("delivers the crash signals itself");
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  ChildRun run = runChild("fault-in-handler", crashFile, folder.path(), 20);
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.errors;
  EXPECT_TRUE(contains(run.report, "\n\nException type: SIGSEGV\n")) << run.report;
  EXPECT_TRUE(contains(run.report, "\nBinary Images:\n0x")) << run.report;
  EXPECT_EQ(run.report.substr(run.report.rfind('\n', run.report.size() - 2) + 1),
            "extra: before the fault\n");
}

class RecordingDelegate : public ZObject, public ZoCrashHandlerDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(RecordingDelegate, ZObject, ZoCrashHandlerDelegate)

 public:
  void crashReportReady(const ZString* report) override {
    reports.push_back(report->stdString());
  }
  std::vector<std::string> reports;
};
Z_CLASS_NAME_DEF(RecordingDelegate);

TEST(ZoImmediateCrashHandlerTest, PendingReportGoesToTheLogAndTheDelegate) {
  TempFolder folder;
  std::string crashFile = folder.path() + "/crash-report.txt";
  const std::string report = "Process:         app[12]\n\nException type: SIGSEGV\nlast line\n";
  std::ofstream(crashFile) << report;

  ZSmartPtr<ZoImmediateCrashHandler> handler(new ZoImmediateCrashHandler);
  handler->setCrashReportPath(crashFile.c_str());
  ZSmartPtr<RecordingDelegate> delegate(new RecordingDelegate);
  handler->setDelegate(delegate);
  {
    ZLogCapture log;
    EXPECT_TRUE(handler->processPendingReport());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Process:         app[12]", "",
                                                     "Exception type: SIGSEGV", "last line"}));
  }
  EXPECT_EQ(delegate->reports, std::vector<std::string>{report});
  EXPECT_EQ(readFile(crashFile), "");
  EXPECT_FALSE(handler->processPendingReport()) << "nothing twice";
  EXPECT_EQ(delegate->reports.size(), 1u);

  handler->setCrashReportPath((folder.path() + "/missing").c_str());
  EXPECT_FALSE(handler->processPendingReport());

  // A report cut inside a character still reaches the log.
  std::string cut = folder.path() + "/cut.txt";
  std::ofstream(cut) << "Path: /opt/caf\xc3";
  handler->setCrashReportPath(cut.c_str());
  EXPECT_TRUE(handler->processPendingReport());
  ASSERT_EQ(delegate->reports.size(), 2u);
  EXPECT_EQ(delegate->reports[1].rfind("Path: /opt/caf", 0), 0u) << delegate->reports[1];
}

// A FIFO in place of the crash file must not stop the start: reading the
// pending report, or opening the file for this run, would wait for a
// writer or a reader that never comes.
TEST(ZoImmediateCrashHandlerTest, FifoInPlaceOfTheCrashFileDoesNotStopTheStart) {
  TempFolder folder;
  std::string fifo = folder.path() + "/crash-report.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  ZSmartPtr<ZoImmediateCrashHandler> handler(new ZoImmediateCrashHandler);
  handler->setCrashReportPath(fifo.c_str());
  auto pending = std::async(std::launch::async, [&] { return handler->processPendingReport(); });
  bool ended = pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) {
    // Let the blocked open go, so that the test ends either way.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  EXPECT_FALSE(pending.get());
  EXPECT_TRUE(ended) << "reading the pending report blocked on a FIFO";

  // The whole set-up, in a child that is killed if it blocks.
  ChildRun run = runChild("restart", fifo, folder.path(), 5);
  ASSERT_TRUE(WIFEXITED(run.status)) << "the set-up blocked on a FIFO\n" << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A relative HOME would put the crash file under the working folder, where
// the next start from elsewhere does not find it: the account's home is
// used instead. As "nobody", whose home cannot be made, nothing is written.
TEST(ZoImmediateCrashHandlerTest, DefaultPathIsAbsoluteWithARelativeHome) {
  TempFolder folder;
  chmod(folder.path().c_str(), 0777);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_TRUE(nobody && nobody->pw_dir[0] == '/');
  std::string expected =
      std::string(nobody->pw_dir) + "/.local/state/wendrow-client/crash-report.txt";
  const char* homes[] = {"relhome", ".", ""};
  for (const char* home : homes) {
    int sameAsExpected = filetest::runAsNobody([&] {
      if (chdir(folder.path().c_str()) != 0) return 2;
      unsetenv("XDG_STATE_HOME");
      setenv("HOME", home, 1);
      ZSmartPtr<ZoImmediateCrashHandler> handler(new ZoImmediateCrashHandler);
      handler->setupCrashHandlerWithFacilityURL(nullptr);
      return handler->crashReportPath() == expected ? 1 : 0;
    });
    EXPECT_EQ(sameAsExpected, 1) << "HOME=" << home;
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder.path() + "')\"").c_str()), 0)
      << "something was made under the working folder";
}

}  // namespace
