#include "foundation/services/ZCrashReport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ownCommandName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// What a writer put into its file.
std::string written(int fd) {
  lseek(fd, 0, SEEK_SET);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(ZCrashReportTest, SignalNamesFollowTheTable) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case names[] = {
      {SIGABRT, "SIGABRT"}, {SIGIOT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},
      {SIGTRAP, "SIGTRAP"}, {SIGUSR2, "SIGUSR2"}, {SIGHUP, "SIGHUP"},   {0, nullptr},
      {SIGRTMIN, nullptr},  {-3, nullptr},
  };
  for (const Case& c : names) {
    const char* got = crashSignalName(c.signal);
    EXPECT_STREQ(got, c.name) << c.signal;
  }

  struct CodeCase {
    int signal;
    int code;
    const char* name;
  };
  const CodeCase codes[] = {
      {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
      {SIGSEGV, 0, "SEGV_NOOP"},             {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
      {SIGILL, ILL_BADSTK, "ILL_BADSTK"},    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
      {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
      {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},   {SIGTRAP, 0, nullptr},
      {SIGABRT, SI_TKILL, nullptr},          {SIGSEGV, 99, nullptr},
  };
  for (const CodeCase& c : codes)
    EXPECT_STREQ(crashSignalCodeName(c.signal, c.code), c.name) << c.signal << "/" << c.code;
}

TEST(ZCrashReportTest, WriterFormatsWithoutTheCLibrary) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  int fd = fileno(file);
  std::string longText(5000, 'x');
  {
    ZCrashReportWriter out(fd);
    out.append("[");
    out.appendDecimal(-42);
    out.append("|");
    out.appendDecimal(7, 3, true);
    out.append("|");
    out.appendDecimal(7, 3, false);
    out.append("|");
    out.appendDecimal(INT64_MIN);
    out.append("|");
    out.appendUnsigned(UINT64_MAX);
    out.append("|");
    out.appendHex(0x1f, 16);
    out.append("|");
    out.appendHex(0, 1);
    out.append("|");
    out.appendHex(UINT64_MAX, 1);
    out.append("]");
    out.append(longText.c_str());
  }
  EXPECT_EQ(written(fd),
            "[-42|7  |  7|-9223372036854775808|18446744073709551615|000000000000001f|0|"
            "ffffffffffffffff]" +
                longText);
  fclose(file);
}

TEST(ZCrashReportTest, ReadsMemoryAndRefusesBadAddresses) {
  crashReportPrepare();
  const uint64_t source[2] = {0x1122334455667788ull, 42};
  uint64_t copy[2] = {};
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(source), copy, sizeof copy));
  EXPECT_EQ(copy[0], source[0]);
  EXPECT_EQ(copy[1], source[1]);
  EXPECT_FALSE(crashReadMemory(16, copy, sizeof copy));

  // A page that cannot be read, right after one that can.
  long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<uint8_t*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  EXPECT_FALSE(crashReadMemory(reinterpret_cast<uint64_t>(pages + page - 8), copy, 16));
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(pages + page - 16), copy, 16));
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(source), copy, 8)) << "pipe left clean";
  EXPECT_EQ(copy[0], source[0]);
  munmap(pages, 2 * page);
}

#if defined(__x86_64__)
// A context whose frame-pointer chain is laid out in stack[].
ucontext_t contextWithChain(uint64_t rbp, uint64_t rip) {
  ucontext_t context;
  memset(&context, 0, sizeof context);
  context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(rbp);
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
  context.uc_mcontext.gregs[REG_RAX] = 0xa1;
  context.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>(0x0000002b00000033ull);
  return context;
}

TEST(ZCrashReportTest, FrameCursorFollowsTheChainUpTheStack) {
  crashReportPrepare();
  uint64_t stack[12] = {};
  auto at = [&](int i) { return reinterpret_cast<uint64_t>(&stack[i]); };
  stack[0] = at(4), stack[1] = 0x1111;
  stack[4] = at(8), stack[5] = 0x2222;
  stack[8] = 0, stack[9] = 0x3333;
  ucontext_t context = contextWithChain(at(0), 0xaaaa);

  ZCrashFrameCursor cursor;
  ASSERT_EQ(cursor.start(&context), ZCrashFrameCursor::kOK);
  uint64_t value = 0;
  std::vector<uint64_t> ips;
  int result;
  while ((result = cursor.step()) == ZCrashFrameCursor::kOK) {
    ASSERT_EQ(cursor.readRegister(ZCrashFrameCursor::kInstructionPointer, &value), 0);
    ips.push_back(value);
    if (cursor.frames() == 0) {
      EXPECT_EQ(cursor.readRegister(0, &value), 0);
      EXPECT_EQ(value, 0xa1u) << "frame 0 has every register";
      EXPECT_EQ(cursor.readRegister(16, &value), 0);
      EXPECT_EQ(value, 0x33u) << "cs";
      EXPECT_EQ(cursor.readRegister(17, &value), 0);
      EXPECT_EQ(value, 0x2bu) << "fs";
    } else {
      EXPECT_EQ(cursor.readRegister(0, &value), ZCrashFrameCursor::kNotSupported);
    }
    EXPECT_EQ(cursor.readRegister(19, &value), ZCrashFrameCursor::kInvalidRegister);
  }
  EXPECT_EQ(result, ZCrashFrameCursor::kNoFrames);
  EXPECT_EQ(ips, (std::vector<uint64_t>{0xaaaa, 0x1111, 0x2222}));
}

TEST(ZCrashReportTest, FrameCursorStopsAtBrokenChains) {
  crashReportPrepare();
  uint64_t stack[12] = {};
  auto at = [&](int i) { return reinterpret_cast<uint64_t>(&stack[i]); };
  struct Case {
    const char* name;
    uint64_t rbp;
    uint64_t next;  // the saved frame pointer in the first frame
    int framesBeforeStop;
  };
  const Case cases[] = {
      {"unreadable frame", 16, 0, 1},
      {"pointer down the stack", at(4), at(0), 1},
      {"pointer to itself", at(4), at(4), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack[4] = c.next;
    ucontext_t context = contextWithChain(c.rbp, 0xaaaa);
    ZCrashFrameCursor cursor;
    ASSERT_EQ(cursor.start(&context), ZCrashFrameCursor::kOK);
    int steps = 0;
    int result;
    while ((result = cursor.step()) == ZCrashFrameCursor::kOK) ++steps;
    EXPECT_EQ(result, ZCrashFrameCursor::kCorruptedFrame);
    EXPECT_EQ(steps, c.framesBeforeStop);
  }
  ZCrashFrameCursor cursor;
  EXPECT_EQ(cursor.start(nullptr), ZCrashFrameCursor::kInvalidArgument);
}
#endif

TEST(ZCrashReportTest, RegisterAndResultNames) {
  const char* expected[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",    "rbp", "rsp", "r10", "r11",
                            "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs",  "gs"};
  for (int i = 0; i < ZCrashFrameCursor::kRegisterCount; ++i)
    EXPECT_STREQ(ZCrashFrameCursor::registerName(i), expected[i]);
  EXPECT_EQ(ZCrashFrameCursor::registerName(19), nullptr);
  EXPECT_STREQ(ZCrashFrameCursor::resultName(0), "No error");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(3), "Corrupted frame");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(7), "Invalid register");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(8), "Unhandled error code");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(-1), "Unhandled error code");
}

TEST(ZCrashReportTest, ProcessLookups) {
  char name[32];
  ASSERT_TRUE(crashProcessName(getpid(), name, sizeof name));
  EXPECT_EQ(name, ownCommandName());
  char small[4];
  ASSERT_TRUE(crashProcessName(getpid(), small, sizeof small));
  EXPECT_EQ(std::string(small), ownCommandName().substr(0, 3));
  EXPECT_FALSE(crashProcessName(0, name, sizeof name));
  EXPECT_FALSE(crashProcessName(0x3fffffff, name, sizeof name));

  // A child named with the kernel's 15 characters.
  std::string digits = std::to_string(getpid());
  std::string unique = "wzlk" + std::string(11 - digits.size(), '0') + digits;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, unique.c_str());
    for (;;) pause();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(crashProcessName(child, name, sizeof name) && unique == name) &&
         std::chrono::steady_clock::now() < deadline) {
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(crashProcessIdForName(unique.c_str()), child);
  pid_t pids[4];
  size_t count = 0;
  EXPECT_EQ(crashProcessIdsForName(unique.c_str(), pids, 4, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(pids[0], child);
  EXPECT_EQ(crashProcessIdsForName(unique.c_str(), pids, 0, &count), -5);
  // Only the first 15 characters count, as the kernel keeps no more.
  EXPECT_EQ(crashProcessIdForName((unique + "-and-more").c_str()), child);
  EXPECT_EQ(crashProcessIdForName(unique.substr(0, 14).c_str()), -1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  EXPECT_EQ(crashProcessIdsForName(nullptr, pids, 4, &count), -2);
  EXPECT_EQ(crashProcessIdsForName("wz-no-such-proc", pids, 4, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(crashProcessIdForName("wz-no-such-proc"), -1);
}

}  // namespace
