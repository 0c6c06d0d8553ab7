/*
 * Checks the crash report both piece by piece and as a finished text. The look-ups, the writer,
 * the memory reader and the frame cursor are called directly in the test process, with hand-built
 * ucontext_t, siginfo_t and stack arrays in place of a real crash. Whole reports go through
 * reportFromChild, which forks, lets the child set up and write into a temporary file, and hands
 * the text back for comparison. In each such child the setters come first, then
 * crashReportPrepare(), then crashReportWrite(). The process look-ups run against real forked
 * children that have renamed themselves.
 */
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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Sanitizers.h"

#if defined(__x86_64__)
// Code of known extent for the symbol look-up: a one-byte function, bytes
// after it that belong to no function, and a 32-byte function. Never run.
asm(R"(
  .pushsection .text
  .type wzCrashTestOneByte, @function
wzCrashTestOneByte:
  ret
  .size wzCrashTestOneByte, 1
  .fill 15, 1, 0x90
  .type wzCrashTestLonger, @function
wzCrashTestLonger:
  .fill 31, 1, 0x90
  ret
  .size wzCrashTestLonger, 32
  .popsection
)");
// C linkage keeps these names unmangled, so that they match the labels in the assembly above. The
// tests take only their addresses.
extern "C" void wzCrashTestOneByte();
extern "C" void wzCrashTestLonger();
#endif

namespace {

// The kernel's name for the process, which may be shorter than the program's file name. getline
// drops the newline that ends the comm file.
std::string ownCommandName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// What a writer put into its file.
std::string written(int fd) {
  // The file offset is shared with a forked child, so after the child has written it stands at the
  // end of the text. Without the rewind the first read would return nothing.
  lseek(fd, 0, SEEK_SET);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// The report written in a child of this process, which runs body (set-up
// and crashReportWrite into the descriptor) and ends: the child has one
// thread, so no other is parked, and what set-up changes stays there.
std::string reportFromChild(const std::function<void(int fd)>& body) {
  // The file is created before the fork so that both processes hold the same open file. Nothing
  // has to be passed back but the exit status.
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  if (!file) return std::string();
  int fd = fileno(file);
  pid_t child = fork();
  if (child == 0) {
    // A writer declared inside body is destroyed when body returns, which flushes its buffer. That
    // has to happen before _exit, which runs no destructors.
    body(fd);
    // _exit rather than a return or exit: the child must not go on with the remaining tests, nor
    // run the exit handlers and flush the stdio buffers it inherited from the parent.
    _exit(0);
  }
  // Stays -1 when fork or waitpid fails. The low seven bits of -1 are 0x7f, which WIFEXITED does
  // not take for a normal exit, so the expectation below fails instead of passing on an unset
  // value.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text = written(fd);
  fclose(file);
  return text;
}

std::string hex16(uint64_t value) {
  // Sixteen digits and the terminating NUL.
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

void appendTestExtra(ZCrashReportWriter& out) { out.append("extra: from the test\n"); }

TEST(ZCrashReportTest, SignalNamesFollowTheTable) {
  struct Case {
    int signal;
    const char* name;
  };
  // SIGIOT is the same number as SIGABRT on Linux, so it can only come back as SIGABRT. Zero, a
  // negative number and a real-time signal lie outside the table and give null.
  const Case names[] = {
      {SIGABRT, "SIGABRT"}, {SIGIOT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},
      {SIGTRAP, "SIGTRAP"}, {SIGUSR2, "SIGUSR2"}, {SIGHUP, "SIGHUP"},   {0, nullptr},
      {SIGRTMIN, nullptr},  {-3, nullptr},
  };
  for (const Case& c : names) {
    const char* got = crashSignalName(c.signal);
    // EXPECT_STREQ takes null on either side and treats two nulls as equal, so the rows without a
    // name need no branch of their own.
    EXPECT_STREQ(got, c.name) << c.signal;
  }

  struct CodeCase {
    int signal;
    int code;
    const char* name;
  };
  // The same code can have a name for one signal and none for another: 0 is SEGV_NOOP for SIGSEGV
  // but null for SIGTRAP. SI_TKILL is negative, and 99 is past the known SIGSEGV codes.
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
  // More than twice the writer's 2048-byte buffer, so one append has to flush along the way
  // without losing or repeating a byte.
  std::string longText(5000, 'x');
  {
    // The inner scope ends the writer, and so flushes its last bytes, before the file is read
    // back.
    ZCrashReportWriter out(fd);
    out.append("[");
    out.appendDecimal(-42);
    out.append("|");
    out.appendDecimal(7, 3, true);
    out.append("|");
    out.appendDecimal(7, 3, false);
    out.append("|");
    // The magnitude of INT64_MIN does not fit in an int64_t, so a conversion that simply negates
    // the value would overflow here.
    out.appendDecimal(INT64_MIN);
    out.append("|");
    out.appendUnsigned(UINT64_MAX);
    out.append("|");
    out.appendHex(0x1f, 16);
    out.append("|");
    // The digit count is a minimum. Zero still prints one digit, and UINT64_MAX on the next call
    // prints all sixteen although one was asked for.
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
  // Address 16 lies in the first page of the address space, which Linux leaves unmapped for
  // ordinary processes.
  EXPECT_FALSE(crashReadMemory(16, copy, sizeof copy));

  // A page that cannot be read, right after one that can.
  long page = sysconf(_SC_PAGESIZE);
  // Two adjacent pages in one mapping, so that taking access away from the second leaves a
  // boundary at a known address.
  auto* pages = static_cast<uint8_t*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  // Eight bytes lie before the boundary and eight behind it. A copy that gets only half its bytes
  // counts as a failure. On the next line the 16 bytes end exactly at the boundary and succeed.
  EXPECT_FALSE(crashReadMemory(reinterpret_cast<uint64_t>(pages + page - 8), copy, 16));
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(pages + page - 16), copy, 16));
  // The new pages hold zeros, so bytes left in the pipe by the failed copy would turn up here as 0
  // in copy[0] instead of 0x1122334455667788.
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(source), copy, 8)) << "pipe left clean";
  EXPECT_EQ(copy[0], source[0]);
  // The vector starts out as zeros, so finding 0x5a at its front shows that the bytes really were
  // copied.
  std::vector<uint8_t> whole(4096);
  pages[0] = 0x5a;
  EXPECT_TRUE(crashReadMemory(reinterpret_cast<uint64_t>(pages), whole.data(), whole.size()));
  EXPECT_EQ(whole[0], 0x5a);
  munmap(pages, 2 * page);
}

#if defined(__x86_64__)
// A context whose frame-pointer chain is laid out in stack[].
ucontext_t contextWithChain(uint64_t rbp, uint64_t rip) {
  ucontext_t context;
  // Registers that are not set below read as 0, which keeps the expected values fixed.
  memset(&context, 0, sizeof context);
  context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(rbp);
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
  context.uc_mcontext.gregs[REG_RAX] = 0xa1;
  // One slot packs the segment registers, 16 bits each: cs lowest, then gs, then fs. This value
  // gives cs 0x33, gs 0 and fs 0x2b.
  context.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>(0x0000002b00000033ull);
  return context;
}

TEST(ZCrashReportTest, FrameCursorFollowsTheChainUpTheStack) {
  crashReportPrepare();
  uint64_t stack[12] = {};
  auto at = [&](int i) { return reinterpret_cast<uint64_t>(&stack[i]); };
  // Each frame is a pair: the saved frame pointer, then the return address. The chain runs from
  // slot 0 to 4 to 8, always upwards. Slot 8 saves a null pointer and so ends the walk, which is
  // why its 0x3333 is missing from the addresses expected at the end.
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
    // frames() is still 0 after the first successful step, so it serves as the index of the
    // current frame. Later frames know only their return address and refuse rax with
    // kNotSupported.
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
    // Index 19 equals kRegisterCount, the first one out of range. A bad index is reported as such
    // in every frame, also where other registers are merely not supported.
    EXPECT_EQ(cursor.readRegister(19, &value), ZCrashFrameCursor::kInvalidRegister);
    EXPECT_EQ(cursor.readRegister(-1, &value), ZCrashFrameCursor::kInvalidRegister);
  }
  EXPECT_EQ(result, ZCrashFrameCursor::kNoFrames);
  EXPECT_EQ(ips, (std::vector<uint64_t>{0xaaaa, 0x1111, 0x2222}));
}

// Steps a cursor from the context until it stops, which must be at a
// corrupted frame; the steps it took, or -1 when it does not start.
int stepsBeforeACorruptedFrame(ucontext_t* context) {
  ZCrashFrameCursor cursor;
  if (cursor.start(context) != ZCrashFrameCursor::kOK) return -1;
  // start() yields no frame by itself; the first step gives frame 0. A chain broken at its very
  // first link therefore counts 1.
  int steps = 0;
  int result;
  while ((result = cursor.step()) == ZCrashFrameCursor::kOK) ++steps;
  EXPECT_EQ(result, ZCrashFrameCursor::kCorruptedFrame);
  return steps;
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
  // Every case stops after frame 0. In the last two the frame at slot 4 can be read, but its saved
  // pointer leads to slot 0 or back to slot 4. Following it could loop forever, so the frame is
  // refused and its return address is not offered.
  const Case cases[] = {
      {"unreadable frame", 16, 0, 1},
      {"pointer down the stack", at(4), at(0), 1},
      {"pointer to itself", at(4), at(4), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has no effect in the first case, where the walk starts at address 16 and never reaches the
    // array.
    stack[4] = c.next;
    ucontext_t context = contextWithChain(c.rbp, 0xaaaa);
    EXPECT_EQ(stepsBeforeACorruptedFrame(&context), c.framesBeforeStop);
  }
  ZCrashFrameCursor cursor;
  EXPECT_EQ(cursor.start(nullptr), ZCrashFrameCursor::kInvalidArgument);
}

// A chain that goes on up the stack still ends: after frame 0 and 512 more.
TEST(ZCrashReportTest, FrameCursorStopsAfterItsFrameLimit) {
  crashReportPrepare();
  // Room for 600 linked frames of two slots each, and a final pair of zeros that would end the
  // chain normally. The limit of 512 is reached first, so the walk ends with kCorruptedFrame and
  // not kNoFrames.
  std::vector<uint64_t> stack(2 * 600 + 2, 0);
  for (size_t i = 0; i + 2 < stack.size(); i += 2) {
    stack[i] = reinterpret_cast<uint64_t>(&stack[i + 2]);
    stack[i + 1] = 0x1000 + i;
  }
  ucontext_t context = contextWithChain(reinterpret_cast<uint64_t>(&stack[0]), 0xaaaa);
  EXPECT_EQ(stepsBeforeACorruptedFrame(&context), 1 + 512);
}

TEST(ZCrashReportTest, ReportOfAContextNamesItsFramesAndRegisters) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("the sanitizer's own thread in the child takes no stop signal");
  uint64_t stack[12] = {};
  auto at = [&](int i) { return reinterpret_cast<uint64_t>(&stack[i]); };
  const auto oneByte = reinterpret_cast<uint64_t>(&wzCrashTestOneByte);
  const auto longer = reinterpret_cast<uint64_t>(&wzCrashTestLonger);
  // Frame 0 on a function's first byte; return addresses on the last byte
  // of the longer function and just past the one-byte one; then a chain
  // that turns back down the stack.
  stack[0] = at(4), stack[1] = longer + 31;
  // The one-byte function covers offset 0 only, so oneByte + 1 falls on a fill byte and is printed
  // as ---. The longer function covers offsets 0 to 31, so longer + 31 still gets its name.
  stack[4] = at(8), stack[5] = oneByte + 1;
  // Slot 8 points back to slot 2, so this frame is refused: 0x3333 never appears, and the list
  // closes with the bad frame error.
  stack[8] = at(2), stack[9] = 0x3333;
  ucontext_t context = contextWithChain(at(0), oneByte);
  // The rows stand in the order in which the report prints the registers, because the same table
  // fills the context and builds the expected text. The rbp and rip rows must repeat the values
  // given to contextWithChain, since the loop below overwrites them. The r15 row has every bit
  // set, to show that a negative greg_t prints as sixteen f digits.
  const struct {
    const char* name;
    int slot;
    uint64_t value;
  } registers[] = {
      {"rax", REG_RAX, 0xa1},       {"rbx", REG_RBX, 0xb2},        {"rcx", REG_RCX, 0xc3},
      {"rdx", REG_RDX, 0xd4},       {"rdi", REG_RDI, 0xe5},        {"rsi", REG_RSI, 0xf6},
      {"rbp", REG_RBP, at(0)},      {"rsp", REG_RSP, 0x7ff0},      {"r10", REG_R10, 0x1010},
      {"r11", REG_R11, 0x1111},     {"r12", REG_R12, 0x1212},      {"r13", REG_R13, 0x1313},
      {"r14", REG_R14, 0x1414},     {"r15", REG_R15, ~0ull},       {"rip", REG_RIP, oneByte},
      {"rflags", REG_EFL, 0x246},
  };
  for (const auto& r : registers) context.uc_mcontext.gregs[r.slot] = static_cast<greg_t>(r.value);
  // cs in the low 16 bits, then gs, then fs.
  context.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>(0x0000002b00170033ull);
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = SIGBUS;
  info.si_code = BUS_ADRERR;
  info.si_addr = reinterpret_cast<void*>(0xdead0);

  // The identity, exception and extra text are set in the child, so they do not leak into the
  // other tests. The null OS version must come out as NULL, and the null reason as an empty text.
  std::string report = reportFromChild([&](int fd) {
    crashReportSetIdentity("com.example.report", "9.8", nullptr);
    crashReportSetException("NSRangeException", nullptr);
    crashReportSetExtraLogsGenerator(appendTestExtra);
    crashReportPrepare();
    ZCrashReportWriter out(fd);
    crashReportWrite(out, SIGBUS, &info, &context);
  });

  // rfind with position 0 can match only at the very start, so this checks that the report begins
  // with the process line. The child has the parent's command name because fork copies it.
  EXPECT_EQ(report.rfind("Process:         " + ownCommandName() + "[", 0), 0u) << report;
  EXPECT_NE(report.find("\nIdentifier:      com.example.report\nVersion:         9.8\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\nOS Version: NULL\n\nException: NSRangeException\nReason: \n\n"
                        "Exception type: SIGBUS\n"
                        "Exception Codes: BUS_ADRERR at 0x00000000000dead0\n\n"),
            std::string::npos)
      << report;

  std::string expected = "Crashed thread registers:\n";
  for (const auto& r : registers) expected += std::string(r.name) + ": 0x" + hex16(r.value) + "\n";
  // The report prints fs before gs, while the packed slot holds gs before fs: 0x0000002b00170033
  // must give cs 0x33, fs 0x2b and gs 0x17.
  expected += "cs: 0x0000000000000033\nfs: 0x000000000000002b\ngs: 0x0000000000000017\n";
  EXPECT_NE(report.find(expected), std::string::npos) << report;

  // The child's only thread is the crashed one.
  size_t thread = report.find("\nThread #0 (0x");
  ASSERT_NE(thread, std::string::npos) << report;
  // The thread's id between the two markers differs from run to run, so it is skipped and not
  // compared.
  size_t frames = report.find(") Crashed:\n", thread);
  ASSERT_NE(frames, std::string::npos) << report;
  frames += strlen(") Crashed:\n");
  // Compares the whole frame list, so an extra or missing line fails too. The search text starts
  // with a newline that is left out of the cut, which means a blank line separates the list from
  // the images.
  EXPECT_EQ(report.substr(frames, report.find("\nBinary Images:\n") - frames),
            "0   0x" + hex16(oneByte) + " wzCrashTestOneByte + 0\n" +
                "1   0x" + hex16(longer + 31) + " wzCrashTestLonger + 31\n" +
                "2   0x" + hex16(oneByte + 1) + " ---\n" + "error: bad frame\n");

  // The image line spans the code, and its last byte lies in code of the
  // executable file.
  size_t image = report.find("\nBinary Images:\n0x");
  ASSERT_NE(image, std::string::npos) << report;
  std::istringstream line(report.substr(image + strlen("\nBinary Images:\n")));
  uint64_t start = 0, last = 0;
  std::string dash, path, extra;
  // With std::hex the stream accepts the 0x in front of both addresses.
  line >> std::hex >> start >> dash >> last >> path;
  // The first getline takes what is left of the image line, the second the line after it, where
  // the extra text must follow directly.
  std::getline(line, extra);
  std::getline(line, extra);
  EXPECT_LE(start, oneByte);
  EXPECT_GT(last, longer + 31);
  EXPECT_EQ(extra, "extra: from the test");
  // These are the parent's mappings, but they hold for the report as well: a forked child keeps
  // the parent's address layout.
  std::ifstream maps("/proc/self/maps");
  bool inCode = false;
  for (std::string mapping; std::getline(maps, mapping);) {
    uint64_t from = 0, to = 0;
    char minus = 0;
    std::string mode, offset, device, inode, file;
    std::istringstream fields(mapping);
    fields >> std::hex >> from >> minus >> to >> mode >> offset >> device >> inode >> file;
    // A mapping's end is exclusive, while the report gives the last address that still belongs to
    // the image. Only the mapping that contains it decides, and it must be executable and come
    // from the reported path.
    if (last >= from && last < to) inCode = mode.find('x') != std::string::npos && file == path;
  }
  EXPECT_TRUE(inCode) << "0x" << std::hex << last << " is not in the code of " << path;
}

TEST(ZCrashReportTest, ReportWithoutContextOrSignalInfo) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("the sanitizer's own thread in the child takes no stop signal");
  std::string report = reportFromChild([](int fd) {
    // Extras that end the process at once: what came before is written.
    crashReportSetExtraLogsGenerator([](ZCrashReportWriter&) { _exit(0); });
    crashReportPrepare();
    // The generator's _exit skips this writer's destructor, so the text can reach the file only if
    // crashReportWrite flushes before it calls the generator.
    ZCrashReportWriter out(fd);
    // A real-time signal has no name in the table and is printed as its number. Without signal
    // information both the code and the address are 0.
    crashReportWrite(out, SIGRTMIN + 1, nullptr, nullptr);
  });
  EXPECT_NE(report.find("\nException type: #" + std::to_string(SIGRTMIN + 1) +
                        "\nException Codes: #0 at 0x0000000000000000\n\n"),
            std::string::npos)
      << report;
  // Without a context each register shows the filler deadbeef. The first and the last of the list
  // are checked.
  EXPECT_NE(report.find("\nrax: 0x00000000deadbeef\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\ngs: 0x00000000deadbeef\n"), std::string::npos) << report;
  size_t thread = report.find("\nThread #0 (0x");
  ASSERT_NE(thread, std::string::npos) << report;
  // Starts behind the newline found in front of the heading. If the only newline left is the last
  // character, the section is the heading line alone.
  std::string section = report.substr(thread + 1, report.find("\nBinary Images:") - thread - 1);
  EXPECT_EQ(section.find('\n'), section.size() - 1) << "no frames, no error:\n" << section;
  EXPECT_NE(report.find("\nBinary Images:\n0x"), std::string::npos) << report;
}

// A signal sent by a process has no fault address: its information holds
// the sender's process and user ids where a fault keeps the address.
TEST(ZCrashReportTest, FaultAddressOnlyForFaults) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("the sanitizer's own thread in the child takes no stop signal");
  // Codes of 0 and below come from a sender (SI_USER is 0, SI_QUEUE -1, SI_TKILL -6), and these
  // rows expect address 0. SI_USER still prints as SEGV_NOOP, because that is the name of code 0
  // for SIGSEGV.
  const struct {
    int signal;
    int code;
    const char* line;
  } cases[] = {
      {SIGABRT, SI_TKILL, "Exception type: SIGABRT\nException Codes: #-6 at 0x0000000000000000\n"},
      {SIGSEGV, SI_USER, "Exception type: SIGSEGV\nException Codes: SEGV_NOOP at 0x0000000000000000\n"},
      {SIGBUS, SI_QUEUE, "Exception type: SIGBUS\nException Codes: #-1 at 0x0000000000000000\n"},
      {SIGSEGV, SEGV_MAPERR, "Exception type: SIGSEGV\nException Codes: SEGV_MAPERR at 0x00000000000dead0\n"},
  };
  for (const auto& c : cases) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = c.signal;
    info.si_code = c.code;
    if (c.code > 0) {
      info.si_addr = reinterpret_cast<void*>(0xdead0);
    } else {
      // On 64-bit Linux these two fields share their bytes with si_addr. Read as an address they
      // would give 0x000003e800004242, as 1000 is 0x3e8, and the expected line would not be found.
      info.si_pid = 0x4242;
      info.si_uid = 1000;
    }
    std::string report = reportFromChild([&](int fd) {
      crashReportPrepare();
      ZCrashReportWriter out(fd);
      crashReportWrite(out, c.signal, &info, nullptr);
    });
    EXPECT_NE(report.find(c.line), std::string::npos) << c.code << "\n" << report;
  }
}
#endif

// The date is written by hand from the offset found at preparation.
TEST(ZCrashReportTest, DateIsLocalTimeWithTheZoneOffset) {
  // In a TZ string the sign is the reverse of the usual one: XYZ-05:30 lies east of Greenwich, so
  // its local time is UTC plus 19800 seconds and the suffix is +0530.
  const struct {
    const char* zone;
    long offset;
    const char* suffix;
  } zones[] = {
      {"UTC0", 0, " +0000"},
      {"XYZ-05:30", 5 * 3600 + 30 * 60, " +0530"},
      {"XYZ+03:15", -(3 * 3600 + 15 * 60), " -0315"},
      {"XYZ-13:45", 13 * 3600 + 45 * 60, " +1345"},
  };
  for (const auto& z : zones) {
    SCOPED_TRACE(z.zone);
    const time_t before = time(nullptr);
    std::string report = reportFromChild([&](int fd) {
      // The zone must be in place before crashReportPrepare(), which records the offset. Being set
      // in the child, it does not change the parent's zone.
      setenv("TZ", z.zone, 1);
      tzset();
      crashReportPrepare();
      ZCrashReportWriter out(fd);
      crashReportWrite(out, SIGSEGV, nullptr, nullptr);
    });
    const time_t after = time(nullptr);
    size_t at = report.find("\nDate/Time: ");
    ASSERT_NE(at, std::string::npos) << report;
    // The label with its leading newline is 12 characters long. The search for the line's end
    // starts at at + 1 so that it does not find that same newline.
    std::string date = report.substr(at + 12, report.find('\n', at + 1) - at - 12);
    // Any second the child may have read.
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
      // Shifting the time by hand and formatting it as UTC gives the zone's local time without
      // touching the parent's own TZ.
      time_t shifted = t + z.offset;
      struct tm fields;
      gmtime_r(&shifted, &fields);
      char text[64];
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
      matched = date == text + std::string(z.suffix);
    }
    EXPECT_TRUE(matched) << date;
  }
}

TEST(ZCrashReportTest, RegisterAndResultNames) {
  const char* expected[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",    "rbp", "rsp", "r10", "r11",
                            "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs",  "gs"};
  for (int i = 0; i < ZCrashFrameCursor::kRegisterCount; ++i)
    EXPECT_STREQ(ZCrashFrameCursor::registerName(i), expected[i]);
  // 19 is the first index past the table; the names must stop there and also below 0.
  EXPECT_EQ(ZCrashFrameCursor::registerName(19), nullptr);
  EXPECT_EQ(ZCrashFrameCursor::registerName(-1), nullptr);
  EXPECT_STREQ(ZCrashFrameCursor::resultName(0), "No error");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(3), "Corrupted frame");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(7), "Invalid register");
  // 8 is the first value past kInvalidRegister. Unlike registerName, resultName gives a text and
  // not null for a value it does not know.
  EXPECT_STREQ(ZCrashFrameCursor::resultName(8), "Unhandled error code");
  EXPECT_STREQ(ZCrashFrameCursor::resultName(-1), "Unhandled error code");
}

TEST(ZCrashReportTest, ProcessLookups) {
  char name[32];
  ASSERT_TRUE(crashProcessName(getpid(), name, sizeof name));
  EXPECT_EQ(name, ownCommandName());
  // Room for three characters and the NUL. A name that is too long is cut, and the call still
  // succeeds.
  char small[4];
  ASSERT_TRUE(crashProcessName(getpid(), small, sizeof small));
  EXPECT_EQ(std::string(small), ownCommandName().substr(0, 3));
  EXPECT_FALSE(crashProcessName(0, name, sizeof name));
  // Far above the highest process id Linux hands out, 4194304, so no such process can exist.
  EXPECT_FALSE(crashProcessName(0x3fffffff, name, sizeof name));

  // Children named with the kernel's 15 characters, ended however the test
  // leaves.
  std::string digits = std::to_string(getpid());
  // Four letters and eleven digits make 15 characters: process 1234 gives wzlk00000001234. The
  // process id keeps test runs that overlap from finding each other's children.
  std::string unique = "wzlk" + std::string(11 - digits.size(), '0') + digits;
  struct Children {
    std::vector<pid_t> pids;
    // A failed ASSERT returns from the test early, so the clean-up sits in a destructor. The
    // children pause forever and have to be killed; waitpid then reaps them so that no zombies
    // stay behind.
    ~Children() {
      for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } children;
  auto startNamed = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, unique.c_str());
      // The child must never leave the lambda, or it would run the rest of the test a second time.
      for (;;) pause();
    }
    if (pid < 0) return pid;
    // Recorded before the wait below, so that the child is ended even if it never takes its name.
    children.pids.push_back(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Until prctl has run, the child still carries the parent's name, so the parent polls every 5
    // ms for up to 10 seconds. After that the process id is returned all the same, and the
    // look-ups that follow fail.
    while (!(crashProcessName(pid, name, sizeof name) && unique == name) &&
           std::chrono::steady_clock::now() < deadline) {
      timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return pid;
  };
  pid_t child = startNamed();
  ASSERT_GT(child, 0);
  EXPECT_EQ(crashProcessIdForName(unique.c_str()), child);
  pid_t pids[4];
  size_t count = 0;
  EXPECT_EQ(crashProcessIdsForName(unique.c_str(), pids, 4, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(pids[0], child);
  // One process matches but there is room for none, which must be reported as -5 and not as a list
  // cut short.
  EXPECT_EQ(crashProcessIdsForName(unique.c_str(), pids, 0, &count), -5);
  // Only the first 15 characters count, as the kernel keeps no more.
  EXPECT_EQ(crashProcessIdForName((unique + "-and-more").c_str()), child);
  // A name that is merely the beginning of the real one does not match.
  EXPECT_EQ(crashProcessIdForName(unique.substr(0, 14).c_str()), -1);

  // A second process of the name: both are listed, and neither is the one.
  pid_t twin = startNamed();
  ASSERT_GT(twin, 0);
  EXPECT_EQ(crashProcessIdsForName(unique.c_str(), pids, 4, &count), 0);
  ASSERT_EQ(count, 2u);
  // Either order is accepted, as the look-up promises none.
  EXPECT_TRUE((pids[0] == child && pids[1] == twin) || (pids[0] == twin && pids[1] == child));
  EXPECT_EQ(crashProcessIdForName(unique.c_str()), -1);

  EXPECT_EQ(crashProcessIdsForName(nullptr, pids, 4, &count), -2);
  // Exactly 15 characters, so the name is compared whole.
  EXPECT_EQ(crashProcessIdsForName("wz-no-such-proc", pids, 4, &count), -1);
  // A search without a match must also set the count to 0, so that a caller does not go by an
  // earlier value.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(crashProcessIdForName("wz-no-such-proc"), -1);
}

}  // namespace
