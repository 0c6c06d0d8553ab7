#include "foundation/services/ZOutputStreamFileRotate.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"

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
  stream->write("more", 4);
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
  stream->write(std::string(100, 'z').data(), 100);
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
  stream->write("abcd", 4);
  EXPECT_EQ(contents(older(1)), "abcd");
  EXPECT_EQ(contents(older(2)), "one");
  EXPECT_EQ(contents(older(3)), "three");
}

TEST_F(ZOutputStreamFileRotateTest, NoOlderFilesAllowedStillKeepsOne) {
  auto stream = open(2, 0);
  stream->write("abc", 3);
  stream->write("def", 3);
  EXPECT_EQ(contents(older(1)), "def");
  EXPECT_FALSE(exists(older(2)));
}

TEST_F(ZOutputStreamFileRotateTest, NewFilesArePrivate) {
  auto stream = open(4);
  stream->write("12345", 5);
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
  logger->logInfo("Rotate", nullptr, "first");  // after a quiet spell: at once
  logger->logInfo("Rotate", nullptr, "second");
  EXPECT_EQ(contents(m_log), "first\n");
  ZLoggerOutputStream::flushAfterCrash();
  EXPECT_EQ(contents(m_log), "first\nsecond\n");

  // A warning goes out at once and takes the file past its limit.
  logWarning(logger, "%s", std::string(80, 'w').c_str());
  EXPECT_EQ(contents(older(1)), "first\nsecond\n" + std::string(80, 'w') + "\n");
  logger->logInfo("Rotate", nullptr, "third");
  EXPECT_EQ(contents(m_log), "");
  ZLoggerOutputStream::flushAfterCrash();
  EXPECT_EQ(contents(m_log), "third\n");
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

}  // namespace
