// The crash reporter for crashrep_crosscheck.py.
//
//   codec_tool crashrep-die KIND      sets the handler up as standard input
//                                     says (key=value lines: file, url, id,
//                                     version, os, extra, threads, blocked),
//                                     writes what it knows (thread ids,
//                                     addresses) as key=value lines, then dies
//                                     the KIND way
//   codec_tool crashrep-next          sets the handler up again with the same
//                                     file; writes what the delegate got
//
// The child runs under the sanitizer build, so the caller turns the
// sanitizer's own handling of these signals off (as the unit tests do).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "ToolResults.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/services/ZoImmediateCrashHandler.h"

namespace {

std::map<std::string, std::string> parseSettings(const std::string& in) {
  std::map<std::string, std::string> settings;
  for (size_t start = 0; start < in.size();) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(start, end - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return settings;
}

void note(const std::string& key, uint64_t value) {
  std::fprintf(crosscheck::results(), "%s=%llx\n", key.c_str(),
               static_cast<unsigned long long>(value));
  std::fflush(crosscheck::results());
}


void appendExtra(ZCrashReportWriter& report) { report.append("extra: one line\nextra: two\n"); }

void appendExtraThenFault(ZCrashReportWriter& report) {
  report.append("extra: before the fault\n");
  report.flush();
  asm volatile("movl $1, 0x18" ::: "memory");
}

void setUp(const std::map<std::string, std::string>& settings, bool identity) {
  ZSmartPtr<ZoImmediateCrashHandler> handler;
  ZoImmediateCrashHandler::sharedInstance(handler);
  handler->setCrashReportPath(settings.at("file").c_str());
  ZSmartPtr<ZString> url;
  auto u = settings.find("url");
  ZString::stringWithUTF8String(url, u == settings.end() ? "" : u->second.c_str());
  handler->setupCrashHandlerWithFacilityURL(url);
  if (!identity) return;
  auto value = [&](const char* key) -> const char* {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : it->second.c_str();
  };
  if (value("id") || value("version") || value("os") || settings.count("identity"))
    ZoImmediateCrashHandler::setReportIdentity(value("id"), value("version"), value("os"));
  if (auto e = settings.find("extra"); e != settings.end())
    handler->setExtraLogsGenerator(e->second == "fault" ? appendExtraThenFault : appendExtra);
}

}  // namespace

class PrintingDelegate : public ZObject, public ZoCrashHandlerDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(PrintingDelegate, ZObject, ZoCrashHandlerDelegate)

 public:
  void crashReportReady(const ZString* report) override {
    ++calls;
    text += report ? report->stdString() : std::string();
  }
  int calls = 0;
  std::string text;
};
Z_CLASS_NAME_DEF(PrintingDelegate);

// Named without mangling so that the report's symbols can be checked.
extern "C" {

__attribute__((noinline)) void crashrepDie(const char* kind, uint64_t page) {
  std::string k = kind;
  if (k == "segv-map") asm volatile("movl $1, 0x10" ::: "memory");
  if (k == "segv-acc" || k == "bus") asm volatile("movb (%0), %%al" ::"r"(page) : "rax", "memory");
  if (k == "segv-acc-write") asm volatile("movb $1, (%0)" ::"r"(page) : "memory");
  if (k == "ill") {
    // Known values in the registers the report shows.
    asm volatile(
        "movabs $0x1111111111111101, %%rax\n"
        "movabs $0x2222222222222202, %%rbx\n"
        "movabs $0x3333333333333303, %%rcx\n"
        "movabs $0x4444444444444404, %%rdx\n"
        "movabs $0x5555555555555505, %%rdi\n"
        "movabs $0x6666666666666606, %%rsi\n"
        "movabs $0x7777777777777710, %%r10\n"
        "movabs $0x8888888888888811, %%r11\n"
        "movabs $0x9999999999999912, %%r12\n"
        "movabs $0xaaaaaaaaaaaaaa13, %%r13\n"
        "movabs $0xbbbbbbbbbbbbbb14, %%r14\n"
        "movabs $0xcccccccccccccc15, %%r15\n"
        "ud2\n" ::
            : "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9", "r10", "r11", "r12", "r13",
              "r14", "r15", "memory");
  }
  if (k == "fpe") asm volatile("xorl %%ecx, %%ecx\nmovl $7, %%eax\ncltd\nidivl %%ecx" ::: "rax", "rcx", "rdx");
  if (k == "trap") asm volatile("int3");
  if (k == "abort") std::abort();
  if (k == "raise-segv") raise(SIGSEGV);
  if (k == "raise-bus") raise(SIGBUS);
  if (k == "kill-fpe") kill(getpid(), SIGFPE);
  if (k == "exception") throw std::runtime_error(getenv("CRASHREP_REASON") ? getenv("CRASHREP_REASON") : "");
  if (k == "exception-int") throw 42;
  if (k == "exception-thread")
    std::thread([] { throw std::logic_error("from a thread"); }).join();
  _exit(3);
}

__attribute__((noinline)) void crashrepInner(const char* kind, uint64_t page) {
  crashrepDie(kind, page);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

__attribute__((noinline)) void crashrepOuter(const char* kind, uint64_t page) {
  crashrepInner(kind, page);
  asm volatile("" ::: "memory");
}

}  // extern "C"

bool crashRepModes(const std::string& mode, int argc, char** argv, const std::string& in,
                   std::string& out, ZResult* result) {
  if (mode == "crashrep-next") {
    auto settings = parseSettings(in);
    ZSmartPtr<PrintingDelegate> delegate(new PrintingDelegate);
    ZSmartPtr<ZoImmediateCrashHandler> handler;
    ZoImmediateCrashHandler::sharedInstance(handler);
    handler->setDelegate(delegate);
    setUp(settings, false);
    out = "calls=" + std::to_string(delegate->calls) + "\n" + delegate->text;
    *result = kZResultOK;
    return true;
  }
  if (mode != "crashrep-die" || argc < 2) return false;
  auto settings = parseSettings(in);
  const char* kind = argv[1];
  // The parent reads the handler's log lines from standard error.
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  ZSmartPtr<ZLoggerOutput> errors(new ZLoggerOutputStdErr(3));
  logger->setStdErrOutput(errors);
  setUp(settings, true);

  // Threads blocked in a read, walked as well; "blocked" ones refuse every
  // signal and cannot be parked.
  int blocker[2];
  if (pipe(blocker) != 0) _exit(4);
  int threads = std::atoi(settings.count("threads") ? settings.at("threads").c_str() : "0");
  int blocked = std::atoi(settings.count("blocked") ? settings.at("blocked").c_str() : "0");
  std::atomic<int> started{0};
  for (int i = 0; i < threads + blocked; ++i) {
    bool block = i >= threads;
    std::thread([fd = blocker[0], block, &started] {
      if (block) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      started.fetch_add(1);
      char c;
      while (read(fd, &c, 1) != 0) {
      }
    }).detach();
  }
  while (started.load() < threads + blocked) usleep(1000);
  usleep(20000);  // into their reads

  uint64_t page = 0;
  std::string k = kind;
  if (k == "segv-acc" || k == "segv-acc-write") {
    void* p = mmap(nullptr, 4096, k == "segv-acc" ? PROT_NONE : PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    page = reinterpret_cast<uint64_t>(p);
  }
  if (k == "bus") {
    std::string path = settings.at("file") + ".bus";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    unlink(path.c_str());
    page = reinterpret_cast<uint64_t>(p);
  }
  note("page", page);
  note("die", reinterpret_cast<uint64_t>(&crashrepDie));
  note("inner", reinterpret_cast<uint64_t>(&crashrepInner));
  note("outer", reinterpret_cast<uint64_t>(&crashrepOuter));
  note("tid", static_cast<uint64_t>(syscall(SYS_gettid)));
  if (DIR* d = opendir("/proc/self/task")) {
    std::string tids;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids += std::string(e->d_name) + ",";
    closedir(d);
    std::fprintf(crosscheck::results(), "tids=%s\n", tids.c_str());
    std::fflush(crosscheck::results());
  }
  crashrepOuter(kind, page);
  _exit(3);
}
