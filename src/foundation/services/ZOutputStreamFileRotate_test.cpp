#include "foundation/services/ZOutputStreamFileRotate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

void logWarning(ZLogger* logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger->logv(1, "Rotate", nullptr, format, args);
  va_end(args);
}

class ZOutputStreamFileRotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wz-rotate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_log = m_dir + "/app.log";
    ZString::stringWithUTF8String(m_path, m_log.c_str());
  }
  void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

  void put(const std::string& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
  }
  std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }
  std::string older(int n) { return m_log + "." + std::to_string(n); }

  ZSmartPtr<ZOutputStreamFileRotate> open(int64_t maxSize, int64_t maxFiles = 5) {
    ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
    EXPECT_EQ(stream->openPath(m_path, maxSize, maxFiles), kZResultOK);
    return stream;
  }

  // A logger output over a log whose name is one byte short of the
  // system's limit, with a limit of 8 bytes: the file itself can be made,
  // but never moved to its ".1" name.
  bool unrotatableOutput(std::string& log, ZSmartPtr<ZLoggerOutputStream>& output) {
    log = m_dir + "/" + std::string(254, 'n');
    ZSmartPtr<ZString> path;
    ZString::stringWithUTF8String(path, log.c_str());
    ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
    if (stream->openPath(path, 8, 5) != kZResultOK) return false;
    ZLogger::createStreamOutput(output, 3, stream);
    output->showTime = output->showObject = false;
    return true;
  }

  std::string m_dir;
  std::string m_log;
  ZSmartPtr<ZString> m_path;
};

// Caps the size of files this process writes, as a full disk would: a
// write crossing the cap is cut short, one starting at it fails.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit cap = m_old;
    cap.rlim_cur = bytes;
    m_set = setrlimit(RLIMIT_FSIZE, &cap) == 0;
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }
  bool set() const { return m_set; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
  bool m_set = false;
};

TEST_F(ZOutputStreamFileRotateTest, TheWriteThatCrossesTheLimitCompletesFirst) {
  auto stream = open(10);
  EXPECT_EQ(stream->write("123456", 6), kZResultOK);
  EXPECT_EQ(stream->write("abcdef", 6), kZResultOK);
  EXPECT_EQ(contents(m_log), "");
  EXPECT_EQ(contents(older(1)), "123456abcdef");
  EXPECT_EQ(stream->write("next", 4), kZResultOK);
  EXPECT_EQ(contents(m_log), "next");
}

TEST_F(ZOutputStreamFileRotateTest, AFileExactlyAtTheLimitWaitsForTheNextWrite) {
  put(m_log, "0123456789");
  auto stream = open(10);
  EXPECT_FALSE(exists(older(1)));
  EXPECT_EQ(stream->write("x", 1), kZResultOK);
  EXPECT_EQ(contents(older(1)), "0123456789x");
  EXPECT_EQ(contents(m_log), "");
}

TEST_F(ZOutputStreamFileRotateTest, AnExistingFileIsAppendedToOrRotatedAtOnce) {
  put(m_log, "kept ");
  auto stream = open(100);
  EXPECT_EQ(stream->write("more", 4), kZResultOK);
  EXPECT_EQ(contents(m_log), "kept more");

  put(m_log, "far too long for the limit");
  stream = open(10);
  EXPECT_EQ(contents(older(1)), "far too long for the limit");
  EXPECT_EQ(contents(m_log), "");
}

TEST_F(ZOutputStreamFileRotateTest, OlderFilesShiftAndTheOldestGoes) {
  put(m_log, "current");
  for (int n = 1; n <= 5; ++n) put(older(n), "old" + std::to_string(n));
  auto stream = open(100, 5);
  EXPECT_EQ(stream->write(std::string(100, 'z').data(), 100), kZResultOK);
  EXPECT_EQ(contents(older(1)), "current" + std::string(100, 'z'));
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(contents(older(n)), "old" + std::to_string(n - 1));
  EXPECT_FALSE(exists(older(6)));
  EXPECT_TRUE(exists(m_log));
  EXPECT_EQ(contents(m_log), "");
}

TEST_F(ZOutputStreamFileRotateTest, AGapEndsTheShift) {
  put(older(1), "one");
  put(older(3), "three");
  auto stream = open(3);
  EXPECT_EQ(stream->write("abcd", 4), kZResultOK);
  EXPECT_EQ(contents(older(1)), "abcd");
  EXPECT_EQ(contents(older(2)), "one");
  EXPECT_EQ(contents(older(3)), "three");
}

TEST_F(ZOutputStreamFileRotateTest, NoOlderFilesAllowedStillKeepsOne) {
  auto stream = open(2, 0);
  EXPECT_EQ(stream->write("abc", 3), kZResultOK);
  EXPECT_EQ(stream->write("def", 3), kZResultOK);
  EXPECT_EQ(contents(older(1)), "def");
  EXPECT_FALSE(exists(older(2)));
}

TEST_F(ZOutputStreamFileRotateTest, NewFilesArePrivate) {
  auto stream = open(4);
  EXPECT_EQ(stream->write("12345", 5), kZResultOK);
  for (const std::string& file : {m_log, older(1)}) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(ZOutputStreamFileRotateTest, UnopenableFileFailsEveryWriteWithAMessage) {
  ZSmartPtr<ZString> bad;
  ZString::stringWithUTF8String(bad, (m_dir + "/missing/app.log").c_str());
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  EXPECT_EQ(stream->openPath(bad, 10, 5), kZResultFail);
  CaptureStdout();
  EXPECT_EQ(stream->write("x", 1), kZResultFail);
  EXPECT_EQ(stream->write("y", 1), kZResultFail);
  std::string printed = GetCapturedStdout();
  const std::string message = "Failed to open log file at " + m_dir + "/missing/app.log\n";
  EXPECT_NE(printed.find(message), std::string::npos) << printed;
  EXPECT_NE(printed.find(message, printed.find(message) + 1), std::string::npos) << printed;
}

TEST_F(ZOutputStreamFileRotateTest, AFailedWriteIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
  ZSmartPtr<ZString> full;
  ZString::stringWithUTF8String(full, "/dev/full");
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ASSERT_EQ(stream->openPath(full, 1 << 20, 5), kZResultOK);
  EXPECT_EQ(stream->write("x", 1), kZResultFail);
  EXPECT_EQ(stream->write("y", 1), kZResultFail);
}

// A disk that fills mid-line: the part of the line that went in is taken
// back, so the line written once there is room again starts a line of its
// own instead of running on from half of one.
TEST_F(ZOutputStreamFileRotateTest, AShortWriteLeavesNoPartOfItsBytes) {
  const std::string first = "first line\n";
  const std::string lost = "a line the disk cannot hold\n";
  const std::string next = "next line\n";
  // In an empty file too: the part taken back is all of it.
  std::vector<std::pair<std::string, size_t>> cases;
  for (const std::string& before : {first, std::string()})
    for (size_t room : {size_t{0}, size_t{1}, lost.size() / 2, lost.size() - 1})
      cases.emplace_back(before, room);
  for (const auto& [before, room] : cases) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes after " +
                  std::to_string(before.size()));
    std::remove(m_log.c_str());
    auto stream = open(1 << 20);
    if (!before.empty()) ASSERT_EQ(stream->write(before.data(), before.size()), kZResultOK);
    {
      FileSizeCap cap(before.size() + room);
      ASSERT_TRUE(cap.set());
      EXPECT_NE(stream->write(lost.data(), lost.size()), kZResultOK);
      EXPECT_NE(stream->write(lost.data(), lost.size()), kZResultOK);
    }
    EXPECT_EQ(stream->write(next.data(), next.size()), kZResultOK);
    EXPECT_EQ(contents(m_log), before + next);
  }
}

// A log that can be written but never rotated (its ".1" name is too long)
// goes on taking every line; the rotation is tried again only once the
// file has grown by another limit, not on every line.
TEST_F(ZOutputStreamFileRotateTest, AFailedRotationKeepsWritingToTheCurrentFile) {
  const int64_t limit = 16;
  const std::string log = m_dir + "/" + std::string(254, 'n');
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, log.c_str());
  // Empty, or already past the limit when opened.
  for (const std::string& before : {std::string(), std::string(limit + 7, 'o')}) {
    SCOPED_TRACE("starting with " + std::to_string(before.size()) + " bytes");
    put(log, before);
    ZLogCapture capture;
    ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
    EXPECT_EQ(stream->openPath(path, limit, 5), kZResultOK);
    CaptureStdout();
    std::string written;
    int failedWrites = 0;
    for (int i = 0; i < 20; ++i) {
      char line[8];
      snprintf(line, sizeof line, "l%02d\n", i);
      failedWrites += stream->write(line, 4) != kZResultOK;
      written += line;
    }
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(printed.find("Failed to open log file"), std::string::npos) << printed;
    EXPECT_EQ(contents(log), before + written);
    int moveFailures = 0;
    for (const std::string& line : capture.lines())
      moveFailures += line.rfind("rename() error", 0) == 0;
    const int64_t total = static_cast<int64_t>(before.size() + written.size());
    EXPECT_GE(moveFailures, 2);
    EXPECT_LE(moveFailures, total / limit + 1);
  }
}

TEST_F(ZOutputStreamFileRotateTest, LoggerLinesFromManyThreadsRotateWhole) {
  auto stream = open(4096, 3);
  ZSmartPtr<ZLoggerOutputStream> output;
  ZLogger::createStreamOutput(output, 3, stream);
  output->showTime = false;
  output->showObject = false;
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->addOutput(output);
  auto body = [&](int id) {
    for (int i = 0; i < 2000; ++i)
      logger->logInfo("Rotate", nullptr, "thread %d line %04d", id, i);
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(body, id);
  for (auto& t : threads) t.join();
  output->flush();

  // The lines go out in batches of 16 KiB and a line: a file ends at most
  // one batch past the limit.
  int lines = 0;
  for (const std::string& file : {m_log, older(1), older(2), older(3)}) {
    std::string text = contents(file);
    EXPECT_LE(text.size(), 4096u + 16384u + 64u) << file;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
      EXPECT_EQ(line.size(), std::string("thread 0 line 0000").size()) << line;
      ++lines;
    }
  }
  EXPECT_FALSE(exists(older(4)));
  EXPECT_TRUE(exists(older(3)));
  EXPECT_GT(lines, 0);
}

// A logger output over the rotating log batches its lines; after a crash
// the lines still waiting go to the file being written then, the new one
// after a rotation.
TEST_F(ZOutputStreamFileRotateTest, WaitingLinesReachTheCurrentFileAfterACrash) {
  auto stream = open(64, 3);
  ZSmartPtr<ZLoggerOutputStream> output;
  ZLogger::createStreamOutput(output, 3, stream);
  output->showTime = output->showObject = false;
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->addOutput(output);
  // A line waits only while the batch delay (50 ms) has not run out: on a
  // loaded machine it may have gone out by itself before the look.
  auto start = std::chrono::steady_clock::now();
  auto inTime = [&start] {
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40);
  };
  // A crash flush passes over a batch another thread holds (the flusher
  // holds it a moment when a line wakes it): it is tried again, briefly.
  const auto crashFlushWrites = [this](const std::string& expected) {
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
      ZLoggerOutputStream::flushAfterCrash();
      written = contents(m_log) == expected;
      if (!written) std::this_thread::yield();
    }
    return written;
  };
  logger->logInfo("Rotate", nullptr, "first");  // after a quiet spell: at once
  logger->logInfo("Rotate", nullptr, "second");
  std::string before = contents(m_log);
  if (inTime()) EXPECT_EQ(before, "first\n");
  EXPECT_TRUE(crashFlushWrites("first\nsecond\n")) << contents(m_log);

  // A warning goes out at once and takes the file past its limit.
  logWarning(logger, "%s", std::string(80, 'w').c_str());
  EXPECT_EQ(contents(older(1)), "first\nsecond\n" + std::string(80, 'w') + "\n");
  start = std::chrono::steady_clock::now();
  logger->logInfo("Rotate", nullptr, "third");
  before = contents(m_log);
  if (inTime()) EXPECT_EQ(before, "");
  EXPECT_TRUE(crashFlushWrites("third\n")) << contents(m_log);
  EXPECT_EQ(contents(older(1)), "first\nsecond\n" + std::string(80, 'w') + "\n");
}

// The file manager logs a failed move while the logger is writing through
// this very stream, on the logging thread or on the batch's own: the line
// is dropped rather than written back into the rotation half done, and the
// logger does not deadlock on its own batch, for the first line or for the
// batches after it.
TEST_F(ZOutputStreamFileRotateTest, AFailedRotationLoggedThroughTheSameStreamDoesNotReenter) {
  std::string log;
  ZSmartPtr<ZLoggerOutputStream> output;
  ASSERT_TRUE(unrotatableOutput(log, output));
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  ZLogCapture capture;
  // The standard-error place serves to install the output and remove it.
  shared->setStdErrOutput(output);
  CaptureStdout();
  logMessage("Rotate", nullptr, 2, "first line");
  EXPECT_EQ(contents(log), "first line\n");
  for (int i = 0; i < 800; ++i)
    logMessage("Rotate", nullptr, 2, "line %03d %s", i, std::string(40, 'x').c_str());
  output->flush();
  GetCapturedStdout();
  shared->setStdErrOutput(nullptr);
  EXPECT_EQ(contents(log).rfind("first line\n", 0), 0u);
  int moveFailures = 0;
  for (const std::string& line : capture.lines())
    moveFailures += line.rfind("rename() error", 0) == 0;
  EXPECT_GE(moveFailures, 2);
}

// A failed rotation is tried again once the file has grown by the limit,
// not a byte before.
TEST_F(ZOutputStreamFileRotateTest, AFailedRotationIsTriedAgainAtOneMoreLimit) {
  const std::string tooLong = m_dir + "/" + std::string(254, 'n');
  ZSmartPtr<ZString> unrotatable;
  ZString::stringWithUTF8String(unrotatable, tooLong.c_str());
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ASSERT_EQ(stream->openPath(unrotatable, 16, 5), kZResultOK);
  ZLogCapture capture;
  auto moveFailures = [&] {
    int count = 0;
    for (const std::string& line : capture.lines()) count += line.rfind("rename() error", 0) == 0;
    return count;
  };
  ASSERT_EQ(stream->write(std::string(20, 'a').data(), 20), kZResultOK);
  EXPECT_EQ(moveFailures(), 1);
  ASSERT_EQ(stream->write(std::string(15, 'b').data(), 15), kZResultOK);
  EXPECT_EQ(moveFailures(), 1);
  ASSERT_EQ(stream->write("c", 1), kZResultOK);  // 36 bytes: 20 and the limit
  EXPECT_EQ(moveFailures(), 2);
  EXPECT_EQ(contents(tooLong), std::string(20, 'a') + std::string(15, 'b') + "c");
}

// Opening a path again starts afresh: a rotation that failed on the old
// path does not put off the rotation of the new one.
TEST_F(ZOutputStreamFileRotateTest, OpeningAgainForgetsAFailedRotation) {
  const std::string tooLong = m_dir + "/" + std::string(254, 'n');
  ZSmartPtr<ZString> unrotatable;
  ZString::stringWithUTF8String(unrotatable, tooLong.c_str());
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ASSERT_EQ(stream->openPath(unrotatable, 16, 5), kZResultOK);
  const std::string line(20, 'a');
  {
    ZLogCapture quiet;
    ASSERT_EQ(stream->write(line.data(), line.size()), kZResultOK);
  }
  ASSERT_EQ(contents(tooLong), line);
  // Past the limit already: rotated as it is opened.
  put(m_log, line);
  ASSERT_EQ(stream->openPath(m_path, 16, 5), kZResultOK);
  EXPECT_EQ(contents(older(1)), line);
  EXPECT_EQ(contents(m_log), "");
}

// An output that writes straight through (no batch) over the stream: the
// line the failing rotation logs comes back into the write under way, and
// is dropped there rather than written into the rotation half done.
TEST_F(ZOutputStreamFileRotateTest, ALineLoggedByTheRotationIsNotWrittenIntoIt) {
  const std::string log = m_dir + "/" + std::string(254, 'n');
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, log.c_str());
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ASSERT_EQ(stream->openPath(path, 8, 5), kZResultOK);
  ZSmartPtr<ZLoggerOutputStream> direct(new ZLoggerOutputStream(3, stream));
  direct->showTime = direct->showObject = false;
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  ZLogCapture capture;
  shared->setStdErrOutput(direct);
  logMessage("Rotate", nullptr, 2, "a line past the limit");
  logMessage("Rotate", nullptr, 2, "and another");
  shared->setStdErrOutput(nullptr);
  EXPECT_EQ(contents(log), "a line past the limit\nand another\n");
  int moveFailures = 0;
  for (const std::string& line : capture.lines())
    moveFailures += line.rfind("rename() error", 0) == 0;
  EXPECT_GE(moveFailures, 1);
}

TEST_F(ZOutputStreamFileRotateTest, OpensTheFileOfAFileURL) {
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, ("file://" + m_log).c_str());
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  ASSERT_TRUE(url);
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  ASSERT_EQ(stream->open(url, 8, 2), kZResultOK);
  ASSERT_EQ(stream->write("0123456789", 10), kZResultOK);
  ASSERT_EQ(stream->write("ab", 2), kZResultOK);
  // The limit and the file count given with the URL apply.
  EXPECT_EQ(contents(older(1)), "0123456789");
  EXPECT_EQ(contents(m_log), "ab");

  ZSmartPtr<ZOutputStreamFileRotate> none(new ZOutputStreamFileRotate);
  EXPECT_EQ(none->open(nullptr, 8, 2), kZResultFail);
}

// A log removed behind the stream's back (old logs cleared by hand): the
// rotation finds nothing to move and starts a new file, rather than going
// on writing into the removed one and shifting the older files away.
TEST_F(ZOutputStreamFileRotateTest, AFileRemovedUnderneathStartsAgainAtTheLimit) {
  put(older(1), "old");
  auto stream = open(16);
  ASSERT_EQ(stream->write("first", 5), kZResultOK);
  ASSERT_EQ(unlink(m_log.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    ZLogCapture quiet;
    ASSERT_EQ(stream->write(std::string(20, 'a').data(), 20), kZResultOK);
  }
  ASSERT_EQ(stream->write("after", 5), kZResultOK);
  // The removed file's lines are gone; those after the limit are kept.
  EXPECT_EQ(contents(older(1)), std::string(20, 'a'));
  EXPECT_EQ(contents(m_log), "after");
  EXPECT_EQ(contents(older(3)), "old");
}

}  // namespace
