/*
 * Writes a text report of a crash: process, exception, signal, registers, a backtrace per thread
 * and the main image. What is slow or needs allocation is done by crashReportPrepare() beforehand
 * and kept in file-level variables; crashReportWrite() then works from these with fixed buffers
 * and direct system calls. Stacks are walked along the frame pointers, with memory read through a
 * pipe so that a bad address gives an error instead of another fault. Other threads are stopped
 * one at a time by a signal whose handler holds them until their stack has been written.
 */
#include "foundation/services/ZCrashReport.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/ZObject.h"

namespace {

// ---- State prepared before a crash

char gIdentifier[64];
char gVersion[16];
char gOSVersion[64];
// The flags keep a value that was not given apart from an empty one: the report prints "NULL" for
// the first and nothing for the second.
bool gHasIdentifier = false;
bool gHasVersion = false;
bool gHasOSVersion = false;
char gExecutablePath[1024];
bool gHasExecutablePath = false;

char gExceptionName[256];
char gExceptionReason[1024];
bool gHasException = false;

ZCrashExtraLogsGenerator gExtraLogs = nullptr;
long gTimeZoneOffset = 0;  // seconds east of UTC when prepared
bool gHasTimeZone = false;

// The main executable: its header address, the end of its text, its
// symbols (addresses already moved by the load bias), sorted by address.
uint64_t gImageStart = 0;
uint64_t gImageTextEnd = 0;
uint64_t gImageBias = 0;
// The name points into the mapped executable file, so the mapping has to outlive the list. A size
// of 0 means the symbol table gave none; symbolFor() handles that case separately.
struct Symbol {
  uint64_t address;
  uint64_t size;
  const char* name;
  size_t nameLength;
};
Symbol* gSymbols = nullptr;
size_t gSymbolCount = 0;

// Memory is read by writing it into this pipe: the kernel answers EFAULT
// for a bad address where a plain load would fault again.
int gMemoryPipe[2] = {-1, -1};

// Parking another thread while its stack is walked.
enum ParkState : int { kIdle = 0, kRequested = 1, kParked = 2, kReleased = 3 };
// Names the one thread meant to stop. The state goes from idle to requested in parkThread(), to
// parked in the handler, to released in releaseThread() and back to idle in the handler. After a
// timeout parkThread() takes the request back itself.
std::atomic<pid_t> gParkTid{0};
std::atomic<int> gParkState{kIdle};
// Written by the stopped thread before it reports kParked, and to be read only between that and
// its release: it points into that thread's signal frame.
const void* gParkContext = nullptr;
// Stays 0 until the handler is installed, and parkThread() refuses to send anything while it is 0.
int gParkSignal = 0;

// The size must be at least 1. Longer text is cut to leave room for the terminator, so the 16-byte
// version field keeps 15 characters.
void copyCut(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Uses the monotonic clock, so a change of the system time cannot stretch or shorten the park
// timeouts.
uint64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Sleeps a millisecond. Waking early through a signal does no harm, because the callers test their
// condition again in a loop.
void pauseBriefly() {
  timespec pause{0, 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// ---- Tables

struct NameEntry {
  int number;
  const char* name;
};

// The first match wins: 6 reads "SIGABRT".
const NameEntry kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGIOT, "SIGIOT"},     {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGBUS, "SIGBUS"},       {SIGSEGV, "SIGSEGV"},   {SIGSYS, "SIGSYS"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},   {SIGURG, "SIGURG"},
    {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},     {SIGCONT, "SIGCONT"},   {SIGCHLD, "SIGCHLD"},
    {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},     {SIGIO, "SIGIO"},       {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGWINCH, "SIGWINCH"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
};

// A code means something only together with its signal: the number 1 is SEGV_MAPERR for one signal
// and ILL_ILLOPC for another. Lookups therefore match both.
struct CodeEntry {
  int signal;
  int code;
  const char* name;
};

const CodeEntry kCodeNames[] = {
    {SIGILL, 0, "ILL_NOOP"},          {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"}, {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"}, {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"}, {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"}, {SIGFPE, 0, "FPE_NOOP"},
    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"}, {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"}, {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"}, {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"}, {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    {SIGSEGV, 0, "SEGV_NOOP"},        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"}, {SIGBUS, 0, "BUS_NOOP"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"}, {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"}, {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
};

// The order is shared with ZCrashFrameCursor::start(), which fills the values by the same index,
// and step() takes "rbp" from index 6. A change here needs the same change there.
const char* const kRegisterNames[ZCrashFrameCursor::kRegisterCount] = {
    "rax", "rbx", "rcx", "rdx", "rdi", "rsi",    "rbp", "rsp", "r10", "r11",
    "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs",  "gs"};

// Indexed by the cursor's result code, so the order must follow those constants; resultName()
// checks the range first.
const char* const kResultNames[] = {"No error",
                                    "Unknown error",
                                    "No frames are available",
                                    "Corrupted frame",
                                    "Operation not supported",
                                    "Invalid argument",
                                    "Internal error",
                                    "Invalid register"};

// Walks stop after this many frames: a loop in a corrupted chain must end.
constexpr uint64_t kMaxFrames = 512;

// ---- Symbols of the main executable

int findMainImage(dl_phdr_info* info, size_t, void*) {
  // The first object reported is the main program.
  uint64_t lowest = UINT64_MAX;
  uint64_t textEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    // Only loadable segments take up memory, so the others must not affect the range.
    if (ph.p_type != PT_LOAD) continue;
    lowest = std::min<uint64_t>(lowest, ph.p_vaddr);
    if (ph.p_flags & PF_X) textEnd = std::max<uint64_t>(textEnd, ph.p_vaddr + ph.p_memsz);
  }
  if (lowest != UINT64_MAX && textEnd > lowest) {
    uint64_t start = info->dlpi_addr + lowest;
    // The range is published only if the lowest segment really begins with the ELF header.
    // Otherwise both ends stay 0 and the report leaves the image line out.
    if (memcmp(reinterpret_cast<const void*>(start), ELFMAG, SELFMAG) == 0) {
      gImageStart = start;
      gImageTextEnd = info->dlpi_addr + textEnd;
    }
  }
  // Set even without a usable range, because loadSymbols() adds it to each symbol address.
  gImageBias = info->dlpi_addr;
  // A nonzero result ends the iteration, so shared libraries are not looked at.
  return 1;
}

// Reads the function symbols of the executable file; the mapping stays for
// the life of the process, the names point into it.
void loadSymbols() {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    close(fd);
    return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (map == MAP_FAILED) return;
  const auto* base = static_cast<const uint8_t*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  // The table offset is compared with the file size before it is subtracted, as the unsigned
  // difference would wrap otherwise. Dividing the remaining bytes by the entry size avoids a
  // product that could overflow.
  bool usable = memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
                eh->e_shentsize == sizeof(Elf64_Shdr) && eh->e_shoff <= size &&
                eh->e_shnum <= (size - eh->e_shoff) / sizeof(Elf64_Shdr);
  if (!usable) {
    munmap(map, size);
    return;
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  // The full table when the file has one, else the dynamic one.
  const Elf64_Shdr* table = nullptr;
  // The first pass looks for the full symbol table, the second for the dynamic one, which a
  // stripped file usually still has.
  for (int pass = 0; pass < 2 && !table; ++pass) {
    for (uint16_t i = 0; i < eh->e_shnum; ++i) {
      if (sections[i].sh_type == (pass == 0 ? SHT_SYMTAB : SHT_DYNSYM)) {
        table = &sections[i];
        break;
      }
    }
  }
  // Checks that the linked string table exists and that the symbols lie inside the file. Comparing
  // the size with what is left after the offset cannot overflow, unlike adding the two.
  if (!table || table->sh_link >= eh->e_shnum || table->sh_entsize != sizeof(Elf64_Sym) ||
      table->sh_offset > size || table->sh_size > size - table->sh_offset) {
    munmap(map, size);
    return;
  }
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) {
    munmap(map, size);
    return;
  }
  const char* names = reinterpret_cast<const char*>(base + strings.sh_offset);
  const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + table->sh_offset);
  const size_t count = table->sh_size / sizeof(Elf64_Sym);

  // Counts first to size a single allocation. The filling loop below has the same conditions and
  // more, so it cannot exceed this count.
  size_t functions = 0;
  for (size_t i = 0; i < count; ++i)
    if (ELF64_ST_TYPE(symbols[i].st_info) == STT_FUNC && symbols[i].st_value) ++functions;
  if (functions == 0) {
    munmap(map, size);
    return;
  }
  auto* list = static_cast<Symbol*>(zAlloc(functions * sizeof(Symbol)));
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const Elf64_Sym& s = symbols[i];
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || !s.st_value) continue;
    if (s.st_name >= strings.sh_size) continue;
    const char* name = names + s.st_name;
    // The search for the terminator stops at the end of the string table. A length equal to the
    // remaining bytes means that none was found.
    size_t length = strnlen(name, strings.sh_size - s.st_name);
    if (length == strings.sh_size - s.st_name || length == 0) continue;  // unterminated
    // Adding the load bias turns a file address into a run-time one: 0x1000 with a bias of
    // 0x555500000000 becomes 0x555500001000.
    list[n++] = {s.st_value + gImageBias, s.st_size, name, length};
  }
  // symbolFor() searches by halving and needs this order.
  std::sort(list, list + n, [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  gSymbols = list;
  gSymbolCount = n;
}

// The symbol whose code holds the address, or null.
const Symbol* symbolFor(uint64_t address) {
  // Finds the first symbol above the address; the one before it is the candidate. With symbols at
  // 100, 200 and 300, address 250 ends with low at 2, so index 1, the symbol at 200, is examined.
  size_t low = 0, high = gSymbolCount;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (gSymbols[middle].address <= address)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0) return nullptr;
  const Symbol& s = gSymbols[low - 1];
  // Rejects addresses in the gap after a function: one at 200 with size 40 covers 200 to 239, and
  // 240 gives null. A symbol without a size is accepted up to the end of the program text.
  if (s.size ? address - s.address >= s.size : address >= gImageTextEnd) return nullptr;
  return &s;
}

// ---- Threads

void parkHandler(int, siginfo_t*, void* context) {
  // The interrupted code may be about to read errno, and the calls made while waiting can change
  // it, so it is put back before returning.
  int savedErrno = errno;
  // A signal for a request already withdrawn, or one arriving on another thread, falls through and
  // returns without waiting.
  if (gParkTid.load() == currentTid() && gParkState.load() == kRequested) {
    gParkContext = context;
    int expected = kRequested;
    // An exchange and not a plain store, because parkThread() may time out after the check above.
    // If it has withdrawn the request, this fails and the thread goes on instead of waiting for a
    // release that will not come.
    if (gParkState.compare_exchange_strong(expected, kParked)) {
      while (gParkState.load() != kReleased) pauseBriefly();
      // Tells releaseThread() that this thread no longer uses the shared state.
      gParkState.store(kIdle);
    }
  }
  errno = savedErrno;
}

// Parks the thread in parkHandler; false when it does not arrive in time
// (it blocks the signal, or is gone).
bool parkThread(pid_t tid) {
  if (gParkSignal == 0) return false;
  gParkContext = nullptr;
  // Set before the request, so a handler that sees kRequested also sees the right thread id.
  gParkTid.store(tid);
  gParkState.store(kRequested);
  // Directed at a single thread of this process. Failure means that no handler will run, for
  // instance because the thread has ended, so the request is taken back.
  if (syscall(SYS_tgkill, getpid(), tid, gParkSignal) != 0) {
    gParkState.store(kIdle);
    return false;
  }
  uint64_t deadline = monotonicMilliseconds() + 500;
  while (gParkState.load() != kParked) {
    if (monotonicMilliseconds() > deadline) {
      // A late arrival finds no request and returns at once.
      int expected = kRequested;
      // If the exchange fails, the handler parked the thread at the last moment. The state is then
      // kParked, the loop ends and the caller gets true, as for a timely arrival.
      if (gParkState.compare_exchange_strong(expected, kIdle)) {
        gParkTid.store(0);
        return false;
      }
    }
    pauseBriefly();
  }
  return true;
}

void releaseThread() {
  gParkState.store(kReleased);
  // Waits for the handler to leave before another thread is requested, since its late store of
  // kIdle would wipe out the next request. The limit keeps the report from hanging here.
  uint64_t deadline = monotonicMilliseconds() + 500;
  while (gParkState.load() != kIdle && monotonicMilliseconds() < deadline) pauseBriefly();
  gParkTid.store(0);
}

// The thread ids of the process, in the order of /proc/self/task.
size_t listThreads(pid_t* tids, size_t capacity, bool* ok) {
  *ok = false;
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t count = 0;
  // Aligned for the directory records that the kernel writes here, which begin with 64-bit fields.
  alignas(8) char buffer[1024];
  for (;;) {
    // Reads the directory with the raw system call because opendir() allocates memory, which may
    // hang if the crash happened inside the allocator. 0 marks the end and a negative value an
    // error; ids collected before an error are still returned.
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) {
      *ok = n == 0;
      break;
    }
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      // A record of length 0 would keep the offset in place and loop for ever.
      if (entry->d_reclen == 0) break;
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      // Skips "." and "..".
      if (name[0] < '0' || name[0] > '9') continue;
      pid_t tid = 0;
      for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      // Ids beyond the capacity are read but dropped, without being reported as an error.
      if (count < capacity) tids[count++] = tid;
    }
  }
  close(fd);
  return count;
}

// Prints one line per frame until the cursor reports something other than success. The first frame
// comes from the saved registers, the following ones from the frame pointer chain. Without a
// usable context nothing is printed below the thread's heading.
void writeBacktrace(ZCrashReportWriter& out, const void* context) {
  ZCrashFrameCursor cursor;
  int result = cursor.start(context);
  if (result != ZCrashFrameCursor::kOK) return;
  int frame = 0;
  while ((result = cursor.step()) == ZCrashFrameCursor::kOK) {
    uint64_t ip = 0;
    if (cursor.readRegister(ZCrashFrameCursor::kInstructionPointer, &ip) != 0) {
      out.append("error: bad IP/PC.\n");
      continue;
    }
    out.appendDecimal(frame++, 3, true);
    out.append(" 0x");
    out.appendHex(ip, 16);
    const Symbol* symbol = symbolFor(ip);
    // The length is bounded because the name comes straight from the file. A longer one is shown
    // as "---", like an unknown address.
    if (symbol && symbol->nameLength < 256) {
      out.append(" ");
      out.appendBytes(symbol->name, symbol->nameLength);
      out.append(" + ");
      // The distance from the start of the function, in decimal: address 0x1010 in a function at
      // 0x1000 prints "+ 16".
      out.appendUnsigned(ip - symbol->address);
      out.append("\n");
    } else {
      out.append(" ---\n");
    }
  }
  // Running out of frames is the normal end; other results mean that the chain broke.
  if (result != ZCrashFrameCursor::kNoFrames) out.append("error: bad frame\n");
}

void writeThread(ZCrashReportWriter& out, unsigned index, pid_t tid, bool crashed,
                 const void* context) {
  out.append("\nThread #");
  out.appendUnsigned(index);
  out.append(" (0x");
  out.appendHex(static_cast<uint64_t>(tid), 1);
  out.append(crashed ? ") Crashed:\n" : "):\n");
  writeBacktrace(out, context);
}

// ---- Report pieces

void appendNameOrNumber(ZCrashReportWriter& out, const char* name, int number) {
  if (name) {
    out.append(name);
  } else {
    out.append("#");
    out.appendDecimal(number);
  }
}

void appendOrNull(ZCrashReportWriter& out, bool has, const char* value) {
  out.append(has ? value : "NULL");
}

void appendProcess(ZCrashReportWriter& out, pid_t pid) {
  char name[64];
  if (!crashProcessName(pid, name, sizeof name)) copyCut(name, sizeof name, "(null)");
  out.append(name);
  out.append("[");
  out.appendDecimal(pid);
  out.append("]");
}

// For values from 0 to 99: 7 gives "07".
void appendTwoDigits(ZCrashReportWriter& out, long value) {
  out.appendDecimal(value / 10);
  out.appendDecimal(value % 10);
}

// "%F %T %z" of the time in the zone recorded at start-up.
void appendDate(ZCrashReportWriter& out, const timespec& now) {
  int64_t local = static_cast<int64_t>(now.tv_sec) + gTimeZoneOffset;
  // Rounds down for times before 1970 too. One second before it gives (-1 - 86399) / 86400 = -1,
  // and the seconds become 86399, the last second of the previous day.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t seconds = local - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  // Splits the days into blocks of 146097, the length of 400 Gregorian years, counted from a 1
  // March so that the leap day falls at the end of a year. Day 0 gives z 719468, era 4 and doe
  // 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The small divisions take out the leap days, so that dividing by 365 gives the year in the
  // block. For doe 135080 this is 134991 / 365 = 369, and doy becomes 306.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For doy 306 this gives 1532 / 153 = 10, which is January, and
  // day 306 - 306 + 1 = 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added one: 369 + 1600 +
  // 1 = 1970.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.appendDecimal(year);
  out.append("-");
  appendTwoDigits(out, month);
  out.append("-");
  appendTwoDigits(out, day);
  out.append(" ");
  appendTwoDigits(out, seconds / 3600);
  out.append(":");
  appendTwoDigits(out, seconds / 60 % 60);
  out.append(":");
  appendTwoDigits(out, seconds % 60);
  long offset = gTimeZoneOffset;
  out.append(offset < 0 ? " -" : " +");
  // The sign is already written, so the digits come from the positive value: -12600 seconds prints
  // " -0330".
  if (offset < 0) offset = -offset;
  appendTwoDigits(out, offset / 3600);
  appendTwoDigits(out, offset / 60 % 60);
}

}  // namespace

// ---- ZCrashReportWriter

void ZCrashReportWriter::append(const char* text) { appendBytes(text, strlen(text)); }

// Text longer than the free space is split over several buffer loads, so there is no limit on the
// length.
void ZCrashReportWriter::appendBytes(const char* bytes, size_t length) {
  while (length > 0) {
    if (m_used == sizeof m_buffer) flush();
    size_t n = std::min(length, sizeof m_buffer - m_used);
    memcpy(m_buffer + m_used, bytes, n);
    m_used += n;
    bytes += n;
    length -= n;
  }
}

void ZCrashReportWriter::appendDecimal(int64_t value, int width, bool leftAlign) {
  char digits[24];
  size_t n = 0;
  // Negating as an unsigned number also works for the smallest 64-bit value, whose positive
  // counterpart does not fit the signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) digits[n++] = '-';
  // The width is a minimum and longer numbers are not cut. Frame numbers use 3 with left
  // alignment, giving "7" and two spaces.
  int padding = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
  if (!leftAlign)
    for (int i = 0; i < padding; ++i) appendBytes(" ", 1);
  while (n) appendBytes(&digits[--n], 1);
  if (leftAlign)
    for (int i = 0; i < padding; ++i) appendBytes(" ", 1);
}

void ZCrashReportWriter::appendUnsigned(uint64_t value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) appendBytes(&digits[--n], 1);
}

// The digit count is a minimum filled with zeros: 255 with 4 prints "00ff". A 64-bit value has at
// most 16 hex digits, which is the size of the array.
void ZCrashReportWriter::appendHex(uint64_t value, int digits) {
  char text[16];
  int n = 0;
  do {
    text[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value);
  for (int i = n; i < digits; ++i) appendBytes("0", 1);
  while (n) appendBytes(&text[--n], 1);
}

// Goes on after partial writes and interruptions. On another error, or with a negative descriptor,
// the remaining bytes are dropped; the buffer is emptied in either case, so appendBytes() can make
// progress.
void ZCrashReportWriter::flush() {
  size_t done = 0;
  while (m_fd >= 0 && done < m_used) {
    ssize_t n = write(m_fd, m_buffer + done, m_used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  m_used = 0;
}

// ---- ZCrashFrameCursor

int ZCrashFrameCursor::start(const void* context) {
  if (!context) return kInvalidArgument;
  *this = ZCrashFrameCursor();
#if defined(__x86_64__)
  const greg_t* g = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
  // The order must match the first 16 entries of kRegisterNames.
  const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP,
                       REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
  for (int i = 0; i < 16; ++i) m_registers[i] = static_cast<uint64_t>(g[order[i]]);
  // cs, gs and fs share one word, 16 bits each.
  uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  m_registers[16] = segments & 0xffff;
  // The names list "fs" before "gs", while the word holds gs in bits 16 to 31 and fs in bits 32 to
  // 47, so the shifts are not in rising order.
  m_registers[17] = (segments >> 32) & 0xffff;
  m_registers[18] = (segments >> 16) & 0xffff;
  return kOK;
#else
  return kNotSupported;
#endif
}

int ZCrashFrameCursor::step() {
  // The first step moves nowhere: the registers taken by start() already describe the innermost
  // frame.
  if (m_firstFrame) {
    m_firstFrame = false;
    return kOK;
  }
  if (m_frames >= kMaxFrames) return kCorruptedFrame;
  // Index 6 is rbp. It points at two words, the caller's saved rbp and the return address. If
  // 0x1000 holds 0x1040 and 0x401234, the next frame has the pointer 0x1040 and the instruction
  // address 0x401234.
  uint64_t at = m_frames == 0 ? m_registers[6] : m_framePointer;
  uint64_t frame[2];
  // The pointer may be garbage, particularly in code built without frame pointers, so it is read
  // through the probing function.
  if (!crashReadMemory(at, frame, sizeof frame)) return kCorruptedFrame;
  // A saved pointer of 0 marks the outermost frame.
  if (frame[0] == 0) return kNoFrames;
  // Frames move up the stack; an equal pointer would loop for ever.
  if (frame[0] <= at) return kCorruptedFrame;
  m_framePointer = frame[0];
  m_returnAddress = frame[1];
  ++m_frames;
  return kOK;
}

int ZCrashFrameCursor::readRegister(int index, uint64_t* value) const {
  if (index < 0 || index >= kRegisterCount) return kInvalidRegister;
  if (m_frames == 0) {
    *value = m_registers[index];
    return kOK;
  }
  // For outer frames the chain yields just the return address; the other registers at that point
  // are unknown.
  if (index != kInstructionPointer) return kNotSupported;
  *value = m_returnAddress;
  return kOK;
}

const char* ZCrashFrameCursor::registerName(int index) {
  return index >= 0 && index < kRegisterCount ? kRegisterNames[index] : nullptr;
}

const char* ZCrashFrameCursor::resultName(int result) {
  return result >= 0 && result <= kInvalidRegister ? kResultNames[result] : "Unhandled error code";
}

// ---- Set-up

void crashReportSetIdentity(const char* identifier, const char* version, const char* osVersion) {
  // The assignment inside the condition is intended: it records whether a value was given and
  // copies the text only if so.
  if ((gHasIdentifier = identifier != nullptr)) copyCut(gIdentifier, sizeof gIdentifier, identifier);
  if ((gHasVersion = version != nullptr)) copyCut(gVersion, sizeof gVersion, version);
  if ((gHasOSVersion = osVersion != nullptr)) copyCut(gOSVersion, sizeof gOSVersion, osVersion);
}

void crashReportSetException(const char* name, const char* reason) {
  // Null turns into empty text, and the report still has its exception section.
  copyCut(gExceptionName, sizeof gExceptionName, name ? name : "");
  copyCut(gExceptionReason, sizeof gExceptionReason, reason ? reason : "");
  gHasException = true;
}

void crashReportSetExtraLogsGenerator(ZCrashExtraLogsGenerator generator) { gExtraLogs = generator; }

void crashReportPrepare() {
  ssize_t n = readlink("/proc/self/exe", gExecutablePath, sizeof gExecutablePath - 1);
  gHasExecutablePath = n > 0;
  // readlink() writes no terminator, so one byte was held back for it. After a failure the path is
  // empty.
  gExecutablePath[n > 0 ? n : 0] = '\0';

  time_t now = time(nullptr);
  struct tm local;
  // Asked for now because localtime_r() may take locks and read zone files, which a crashed
  // process should not do.
  gHasTimeZone = localtime_r(&now, &local) != nullptr;
  if (gHasTimeZone) gTimeZoneOffset = local.tm_gmtoff;

  if (!gSymbols) {
    // Has to run before loadSymbols(), which adds the load bias found here.
    dl_iterate_phdr(findMainImage, nullptr);
    loadSymbols();
  }
  // Non-blocking, so a full or empty pipe gives an error instead of stopping the report. The check
  // for an existing pipe lets this function run again without opening another.
  if (gMemoryPipe[0] < 0 && pipe2(gMemoryPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gMemoryPipe[0] = gMemoryPipe[1] = -1;
  }
  if (gParkSignal == 0) {
    // A real-time signal that nothing else here uses; the thread it
    // interrupts goes on after it is released.
    struct sigaction action = {};
    action.sa_sigaction = parkHandler;
    // SA_SIGINFO passes the register context that the stack walk needs. SA_RESTART makes many
    // interrupted system calls resume by themselves.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    int signal = SIGRTMIN + 7;
    // The signal number is stored only once the handler is in place, because the default action of
    // a real-time signal ends the process.
    if (signal <= SIGRTMAX && sigaction(signal, &action, nullptr) == 0) gParkSignal = signal;
  }
}

// ---- Memory and processes

bool crashReadMemory(uint64_t address, void* out, size_t length) {
  // Each probe must fit in the pipe in one go, since nothing reads from it before the write has
  // returned.
  if (gMemoryPipe[1] < 0 || length == 0 || length > 4096) return false;
  // The raw system calls: a sanitizer's wrapper of write() would check the
  // bytes itself and report what is only a probe.
  long written = syscall(SYS_write, gMemoryPipe[1], address, length);
  if (written <= 0) return false;
  // Reads back as many bytes as went in, even when the write was cut short at an unreadable page,
  // so the pipe is empty for the next probe. In that case the result is false although part of the
  // output was filled.
  long got = syscall(SYS_read, gMemoryPipe[0], out, static_cast<size_t>(written));
  return written == static_cast<long>(length) && got == written;
}

bool crashProcessName(pid_t pid, char* out, size_t size) {
  if (!out || size == 0 || pid <= 0) return false;
  char path[32] = "/proc/";
  char digits[16];
  size_t n = 0;
  // Collects the digits from the last to the first, and the loop below copies them back in
  // reverse. The path is built by hand, without the printf family.
  for (pid_t v = pid; v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = 6;
  while (n) path[at++] = digits[--n];
  // Six bytes: the five characters and the terminator.
  memcpy(path + at, "/comm", 6);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[32];
  ssize_t got;
  do {
    got = read(fd, name, sizeof name - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return false;
  // The kernel ends the name with a newline, which is not part of it.
  if (name[got - 1] == '\n') --got;
  name[got] = '\0';
  copyCut(out, size, name);
  return true;
}

// Returns 0 when processes were found, -1 when none matched, -2 for missing arguments, -3 when
// /proc cannot be opened and -5 when there are more matches than room. With -5 the ids stored so
// far and their count remain valid.
int crashProcessIdsForName(const char* name, pid_t* pids, size_t capacity, size_t* count) {
  if (!name || !count) return -2;
  *count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -3;
  int result = -1;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // Entries such as "self" or "meminfo" do not begin with a number and give 0; the check of the
    // end refuses names that are only partly numeric.
    if (pid <= 0 || *end != '\0') continue;
    char command[32];
    // A process may end between the listing and this read; it is then passed over.
    if (!crashProcessName(static_cast<pid_t>(pid), command, sizeof command)) continue;
    // Linux keeps at most 15 characters of a process name, so a longer name can be matched only by
    // its first 15.
    if (strncmp(command, name, 15) != 0) continue;
    if (!pids || *count >= capacity) {
      result = -5;
      break;
    }
    pids[(*count)++] = static_cast<pid_t>(pid);
    result = 0;
  }
  closedir(proc);
  return result;
}

// Room for two is enough to tell one match from several: two give a count of 2, and three give -5.
// Both end as -1, like no match at all.
pid_t crashProcessIdForName(const char* name) {
  pid_t pids[2];
  size_t count = 0;
  return crashProcessIdsForName(name, pids, 2, &count) == 0 && count == 1 ? pids[0] : -1;
}

// ---- The report

const char* crashSignalName(int signal) {
  for (const NameEntry& e : kSignalNames)
    if (e.number == signal) return e.name;
  return nullptr;
}

const char* crashSignalCodeName(int signal, int code) {
  for (const CodeEntry& e : kCodeNames)
    if (e.signal == signal && e.code == code) return e.name;
  return nullptr;
}

void crashReportWrite(ZCrashReportWriter& out, int signal, const siginfo_t* info,
                      const void* context) {
  out.append("Process:         ");
  appendProcess(out, getpid());
  out.append("\nPath:            ");
  appendOrNull(out, gHasExecutablePath, gExecutablePath);
  out.append("\nIdentifier:      ");
  appendOrNull(out, gHasIdentifier, gIdentifier);
  out.append("\nVersion:         ");
  appendOrNull(out, gHasVersion, gVersion);
#if defined(__x86_64__)
  out.append("\nCode type:       X86-64 (Native)\nParent process:  ");
#elif defined(__aarch64__)
  out.append("\nCode type:       ARM-64 (Native)\nParent process:  ");
#else
  out.append("\nCode type:       Unknown (Native)\nParent process:  ");
#endif
  appendProcess(out, getppid());
  out.append("\n\n");

  timespec now;
  // Without a recorded time zone the whole block is left out, including the OS version.
  if (gHasTimeZone && clock_gettime(CLOCK_REALTIME, &now) == 0) {
    out.append("Date/Time: ");
    appendDate(out, now);
    out.append("\nOS Version: ");
    appendOrNull(out, gHasOSVersion, gOSVersion);
    out.append("\n\n");
  }

  if (gHasException) {
    out.append("Exception: ");
    out.append(gExceptionName);
    out.append("\nReason: ");
    out.append(gExceptionReason);
    out.append("\n\n");
  }

  out.append("Exception type: ");
  appendNameOrNumber(out, crashSignalName(signal), signal);
  out.append("\nException Codes: ");
  int code = info ? info->si_code : 0;
  appendNameOrNumber(out, crashSignalCodeName(signal, code), code);
  out.append(" at 0x");
  // Only a fault the kernel reports has an address; for a signal a process
  // sent (raise, kill, abort) the same bytes hold the sender's ids.
  out.appendHex(info && code > 0 ? reinterpret_cast<uint64_t>(info->si_addr) : 0, 16);
  out.append("\n\n");

  out.append("Crashed thread registers:\n");
  ZCrashFrameCursor registers;
  bool haveRegisters = registers.start(context) == ZCrashFrameCursor::kOK;
  for (int i = 0; i < ZCrashFrameCursor::kRegisterCount; ++i) {
    // Printed for a register that could not be read, for example when there is no context.
    uint64_t value = 0xdeadbeef;
    if (haveRegisters) registers.readRegister(i, &value);
    out.append(ZCrashFrameCursor::registerName(i));
    out.append(": 0x");
    out.appendHex(value, 16);
    out.append("\n");
  }

  // Static, to keep 4096 bytes off the stack, which may be a small signal stack or nearly used up.
  // This also means that two reports cannot be written at the same time.
  static pid_t tids[1024];
  bool listed = false;
  size_t threads = listThreads(tids, sizeof tids / sizeof tids[0], &listed);
  // A list that broke off part way is still used, and this line is left out.
  if (!listed && threads == 0) out.append("\nerror: task_threads().\n");
  pid_t self = currentTid();
  for (size_t i = 0; i < threads; ++i) {
    // The crashed thread is the one running this code, so it cannot be parked; its stack comes
    // from the context handed in.
    if (tids[i] == self) {
      writeThread(out, static_cast<unsigned>(i), tids[i], true, context);
    } else if (parkThread(tids[i])) {
      // The context lies on the parked thread's stack, so it must be used up before the release.
      // Threads are stopped one after another, so the backtraces do not show a single moment.
      writeThread(out, static_cast<unsigned>(i), tids[i], false, gParkContext);
      releaseThread();
    } else {
      out.append("\nerror: thread not suspended.\n");
    }
  }

  out.append("\nBinary Images:\n");
  if (gImageStart && gImageTextEnd > gImageStart) {
    out.append("0x");
    out.appendHex(gImageStart, 1);
    out.append(" - 0x");
    // The stored end is one past the last byte, while the report shows the last byte itself.
    out.appendHex(gImageTextEnd - 1, 1);
    out.append(" ");
    appendOrNull(out, gHasExecutablePath, gExecutablePath);
    out.append("\n");
  }

  if (gExtraLogs) {
    // Sends out what has been gathered so far, so the main report survives if the generator fails.
    out.flush();
    gExtraLogs(out);
  }
  out.flush();
}
