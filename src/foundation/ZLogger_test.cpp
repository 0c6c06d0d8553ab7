#include "foundation/ZLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDate.h"
#include "foundation/ZLog.h"
#include "foundation/ZLoggerOutputMemory.h"
#include "foundation/ZLoggerOutputOSLog.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToString.h"

namespace {

// Formats lines on demand; writes nothing by itself.
class ZFormattingOutput : public ZLoggerOutput {
 public:
  void write(const ZLoggerLine&, const char*, va_list) override {}
  std::string format(const ZLoggerLine& line, const char* fmt, ...) {
    ZSmartPtr<ZMutableString> text;
    ZMutableString::create(text);
    ZSmartPtr<ZTextToString> out(new ZTextToString);
    out->setString(text);
    va_list args;
    va_start(args, fmt);
    formatLine(out, line, fmt, args);
    va_end(args);
    return text->stdString();
  }
};

// A fixed moment: 2024-05-01 14:03:07.515625 UTC, exact in binary.
constexpr double kMoment = 736264987.515625;

ZLoggerLine lineAt(int32_t level, const char* tag, const void* object, bool json = false) {
  ZLoggerLine line;
  line.level = level;
  line.tag = tag;
  line.object = object;
  line.thread = static_cast<pthread_t>(0x51e7a3b40ULL);
  line.json = json;
  line.m_time = kMoment;
  line.m_hasTime = true;
  return line;
}

// The local time of the moment as the text form prints it.
std::string localStamp(bool withDate) {
  time_t t = static_cast<time_t>(kMoment + ZDate::referenceDateOffset);
  tm local{};
  localtime_r(&t, &local);
  char text[64];
  strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
  return std::string(text) + ".515";
}

std::string pointer(const void* p) {
  ZSmartPtr<ZString> s;
  ZString::stringWithCFormat(s, "%p", p);
  return s->stdString();
}

std::vector<std::string> strings(ZArray* array) {
  std::vector<std::string> out;
  for (uint64_t i = 0; array && i < array->count(); ++i)
    out.push_back(static_cast<ZString*>(array->objectAtIndexUnretained(i))->stdString());
  return out;
}

// A stream output over memory, for reading back what it wrote.
struct MemoryStreamOutput {
  ZSmartPtr<ZMutableData> data;
  ZSmartPtr<ZLoggerOutputStream> output;
  explicit MemoryStreamOutput(int32_t level) {
    ZMutableData::data(data);
    ZSmartPtr<ZDataOutputStream> stream;
    ZDataOutputStream::streamWithData(stream, data);
    ZLogger::createStreamOutput(output, level, stream);
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
};

void logTo(ZLogger* logger, int32_t level, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logger->logv(level, tag, nullptr, fmt, args);
  va_end(args);
}

TEST(ZLoggerTest, TextFormFieldsAndShapes) {
  int object = 0;
  const std::string addr = pointer(&object);
  struct Case {
    bool time, date, thread, tag, showObject;
    const char* lineTag;
    bool withObject;
    std::string expected;
  };
  const Case cases[] = {
      {true, false, false, false, true, "T", true,
       "[" + localStamp(false) + "] [" + addr + "] connected"},
      {true, false, false, false, true, "T", false, "[" + localStamp(false) + "] connected"},
      {true, true, true, true, true, "ClassFactory", true,
       localStamp(true) + " e7a3b40 [ClassFactory    ] [" + addr + "] connected"},
      // The date alone prints nothing, but its brackets stay without the tag.
      {false, true, false, false, false, "T", false, "[] connected"},
      {false, true, false, true, false, "T", false,
       " [T               ] connected"},
      {false, false, false, true, false, "ExactlySixteen16", false,
       "[ExactlySixteen16] connected"},
      {false, false, false, true, false, "MuchLongerThanSixteen", false,
       "[MuchLongerThanSi] connected"},
      {false, false, false, true, false, "", false, "[] connected"},
      {false, false, false, true, false, nullptr, false, "connected"},
      {false, false, true, false, false, "T", false, "e7a3b40 connected"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZFormattingOutput> output(new ZFormattingOutput);
    output->showTime = c.time;
    output->showDate = c.date;
    output->showThread = c.thread;
    output->showTag = c.tag;
    output->showObject = c.showObject;
    std::string got =
        output->format(lineAt(2, c.lineTag, c.withObject ? &object : nullptr), "%s", "connected");
    // The thread field is the handle's low 32 bits as eight digits.
    std::string expected = std::regex_replace(c.expected, std::regex("e7a3b40 "), "1e7a3b40 ");
    EXPECT_EQ(got, expected);
  }
}

TEST(ZLoggerTest, JsonFormMembersInOrder) {
  ZSmartPtr<ZFormattingOutput> tagOnly(new ZFormattingOutput);
  tagOnly->showTag = true;
  EXPECT_EQ(tagOnly->format(lineAt(2, "ClassFactory", nullptr, true), "cleaned %d", 3),
            R"({"module":"ClassFactory","level":"info","msg":"cleaned 3"})");
  EXPECT_EQ(tagOnly->format(lineAt(5, "ClassFactory", nullptr, true), "x"),
            R"({"module":"ClassFactory","msg":"x"})");
  EXPECT_EQ(tagOnly->format(lineAt(1, nullptr, nullptr, true), "x"),
            R"({"module":"","level":"warn","msg":"x"})");

  int object = 0;
  ZSmartPtr<ZFormattingOutput> all(new ZFormattingOutput);
  all->showTime = all->showThread = all->showObject = true;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(&object)));
  EXPECT_EQ(all->format(lineAt(3, "T", &object, true), "m"),
            std::string(R"({"level":"debug","time":"2024-05-01T14:03:07.515Z","thread":")") +
                std::to_string(0x1e7a3b40u) + R"(","this":")" + hex + R"(","msg":"m"})");
}

TEST(ZLoggerTest, JsonMessageEscapes) {
  ZSmartPtr<ZFormattingOutput> bare(new ZFormattingOutput);
  EXPECT_EQ(bare->format(lineAt(0, nullptr, nullptr, true), "%s", "a\tb\r\nc"),
            R"({"level":"none","msg":"a b c"})");
  EXPECT_EQ(bare->format(lineAt(2, nullptr, nullptr, true), "%s",
                         "caf\xC3\xA9 \"q\" \\ \x01"),
            R"({"level":"info","msg":"caf\u00E9 \"q\" \\ \u0001"})");
}

TEST(ZLoggerTest, OutputsWriteByTheirLevel) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  MemoryStreamOutput info(2), debug(3), none(0);
  logger->addOutput(info.output);
  logger->addOutput(debug.output);
  logger->addOutput(none.output);
  logger->setMemoryOutput(10);
  for (auto* o : {info.output.get(), debug.output.get()}) o->showTime = o->showObject = false;

  logger->logInfo("T", nullptr, "info line");
  logTo(logger, 3, "T", "debug %d", 3);
  logTo(logger, 1, "T", "warning");

  EXPECT_EQ(info.text(), "info line\nwarning\n");
  EXPECT_EQ(debug.text(), "info line\ndebug 3\nwarning\n");
  EXPECT_EQ(none.text(), "");
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->count(), 3u);
}

// Lines above every level are dropped before the mutex; whatever changes
// the highest level (an installed output's level, a new output, a removed
// one) counts from the next line on.
TEST(ZLoggerTest, LevelChangesCountFromTheNextLine) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  MemoryStreamOutput out(1);
  out.output->showTime = out.output->showObject = false;
  logger->addOutput(out.output);
  logTo(logger, 3, "T", "dropped at 1");
  out.output->level = 3;
  logTo(logger, 3, "T", "written at 3");
  out.output->level = 2;
  logTo(logger, 3, "T", "dropped at 2");
  EXPECT_EQ(out.text(), "written at 3\n");

  // An output that takes every line whatever its level.
  logger->setMemoryOutput(10);
  logTo(logger, 7, "T", "for the memory output");
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->count(), 1u);
  logger->setMemoryOutput(0);
  out.output->level = 2;
  logTo(logger, 3, "T", "dropped again");
  EXPECT_EQ(out.text(), "written at 3\n");
  struct Counter : ZLoggerOutput {
    void write(const ZLoggerLine&, const char*, va_list) override { ++lines; }
    int lines = 0;
  };
  ZSmartPtr<Counter> counter(new Counter);
  logger->addOutput(counter);
  logTo(logger, 3, "T", "for the counter");
  EXPECT_EQ(counter->lines, 1);

  // The shared logger's own check sees its outputs change too.
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  zLog("T", nullptr, 5, "before the memory output");
  shared->setMemoryOutput(10);
  zLog("T", nullptr, 5, "after the memory output");
  shared->memoryLines(lines);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->count(), 1u);
  EXPECT_NE(strings(lines)[0].find("after the memory output"), std::string::npos);
  shared->setMemoryOutput(0);
}

// An output made before the logger's last line and then put in a place
// writes from the next line on: the level check hears of the change.
TEST(ZLoggerTest, AnOutputPutInAPlaceCountsFromTheNextLine) {
  using Place = void (ZLogger::*)(ZLoggerOutput*);
  for (Place place :
       {&ZLogger::setDebugOutput, &ZLogger::setStdErrOutput, &ZLogger::setStdOutOutput}) {
    ZSmartPtr<ZLogger> logger(new ZLogger);
    MemoryStreamOutput quiet(1), placed(3);
    for (auto* o : {quiet.output.get(), placed.output.get()}) o->showTime = o->showObject = false;
    logger->addOutput(quiet.output);
    logTo(logger, 3, "T", "above every level");
    (logger.get()->*place)(placed.output);
    logTo(logger, 3, "T", "for the placed output");
    EXPECT_EQ(placed.text(), "for the placed output\n");
    EXPECT_EQ(quiet.text(), "");
  }
}

// Each logger's level check is its own: a quieter logger's lines do not
// make the shared logger drop the lines its outputs write.
TEST(ZLoggerTest, AnotherLoggersLevelLeavesTheSharedLoggersCheckAlone) {
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  shared->setMemoryOutput(10);
  ZSmartPtr<ZLogger> quiet(new ZLogger);
  MemoryStreamOutput warnings(1);
  quiet->addOutput(warnings.output);
  logTo(quiet, 3, "T", "dropped by the quiet logger");
  logMessage("T", nullptr, 3, "kept by the shared logger");
  ZSmartPtr<ZMutableArray> lines;
  shared->memoryLines(lines);
  shared->setMemoryOutput(0);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->count(), 1u);
  EXPECT_NE(strings(lines)[0].find("kept by the shared logger"), std::string::npos);
  EXPECT_EQ(warnings.text(), "");
}

// Actions are information: an output at level 2 writes them, not debug lines.
TEST(ZLoggerTest, ActionsAreWrittenAtTheInformationLevel) {
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  MemoryStreamOutput info(2);
  info.output->showTime = info.output->showObject = false;
  shared->setStdErrOutput(info.output);
  logAction("Act", nullptr, "pressed %s", "Connect");
  logMessage("Act", nullptr, 3, "debug detail");
  shared->setStdErrOutput(nullptr);
  EXPECT_EQ(info.text(), "action: pressed Connect\n");
}

// The debug output shows the thread and the tag only when asked to.
TEST(ZLoggerTest, DebugOutputShowsTheThreadAndTagWhenAsked) {
  for (bool shown : {true, false}) {
    ZSmartPtr<ZMutableString> text;
    ZMutableString::create(text);
    ZSmartPtr<ZTextToString> target(new ZTextToString);
    target->setString(text);
    ZSmartPtr<ZLoggerOutputDebug> debug(new ZLoggerOutputDebug(3, target, shown));
    debug->showTime = debug->showObject = false;
    ZSmartPtr<ZLogger> logger(new ZLogger);
    logger->addOutput(debug);
    logTo(logger, 2, "Tagged", "hello");
    const std::regex expected(shown ? R"([0-9a-f]{8} \[Tagged {10}\] hello\n)" : "hello\n");
    EXPECT_TRUE(std::regex_match(text->stdString(), expected))
        << shown << ": " << text->stdString();
  }
}

// An output that takes every line takes it at any level, however high.
TEST(ZLoggerTest, AnOutputOfEveryLevelTakesAnyLevel) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->setMemoryOutput(10);
  for (int32_t level : {7, 253, 254, 255, 1000, INT32_MAX}) logTo(logger, level, "T", "%d", level);
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->count(), 6u);
}

TEST(ZLoggerTest, MutedTagsAreDroppedForEveryOutput) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  MemoryStreamOutput out(3);
  out.output->showTime = false;
  logger->addOutput(out.output);
  logger->setMemoryOutput(10);
  ZSmartPtr<ZString> noisy;
  ZString::stringWithUTF8String(noisy, "Noisy");
  logger->muteTag(noisy);
  logTo(logger, 1, "Noisy", "dropped");
  logTo(logger, 1, "Quiet", "kept");
  logTo(logger, 1, nullptr, "untagged");
  EXPECT_EQ(out.text(), "kept\nuntagged\n");
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  EXPECT_EQ(lines->count(), 2u);
}

TEST(ZLoggerTest, MemoryOutputKeepsTheNewestLines) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  EXPECT_FALSE(lines);
  logger->setMemoryOutput(3);
  logger->memoryLines(lines);
  ASSERT_TRUE(lines);
  for (int i = 0; i < 5; ++i) logTo(logger, 3, "Mem", "line %d", i);
  std::vector<std::string> kept = strings(lines);
  ASSERT_EQ(kept.size(), 3u);
  // Every field is shown: date, time, thread, tag.
  EXPECT_TRUE(std::regex_match(
      kept[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} \[Mem {13}\] line 2)")))
      << kept[0];
  EXPECT_NE(kept[2].find("line 4"), std::string::npos);

  logger->setMemoryOutput(0);
  logger->memoryLines(lines);
  EXPECT_FALSE(lines);
  ZSmartPtr<ZMutableArray> outputs;
  logger->outputs(outputs);
  EXPECT_EQ(outputs->count(), 0u);
}

TEST(ZLoggerTest, PlacesReplaceTheirPreviousOutput) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  ZSmartPtr<ZLoggerOutput> first(new ZLoggerOutputStdErr(1));
  ZSmartPtr<ZLoggerOutput> second(new ZLoggerOutputStdErr(2));
  logger->setStdErrOutput(first);
  logger->setStdErrOutput(second);
  logger->setStdOutOutput(ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputStdOut(1)));
  ZSmartPtr<ZMutableArray> outputs;
  logger->outputs(outputs);
  ASSERT_EQ(outputs->count(), 2u);
  EXPECT_EQ(outputs->objectAtIndexUnretained(0), second.get());
  logger->setStdErrOutput(nullptr);
  logger->setStdOutOutput(nullptr);
  logger->outputs(outputs);
  EXPECT_EQ(outputs->count(), 0u);
  EXPECT_EQ(zCast<ZLoggerOutputStream>(second.get()), second.get());
  EXPECT_EQ(zCast<ZLoggerOutput>(second.get()), second.get());
}

// A memory or system-log output of 0 or less only takes out the one there.
TEST(ZLoggerTest, AMemoryOrSystemLogOutputOfZeroOrLessOnlyRemoves) {
  for (int32_t size : {0, -1}) {
    SCOPED_TRACE(size);
    ZSmartPtr<ZLogger> logger(new ZLogger);
    logger->setMemoryOutput(10);
    logger->setOSLogOutput(1);
    logger->setMemoryOutput(size);
    logger->setOSLogOutput(size);
    ZSmartPtr<ZMutableArray> outputs;
    logger->outputs(outputs);
    EXPECT_EQ(outputs->count(), 0u);
    ZSmartPtr<ZMutableArray> lines;
    logger->memoryLines(lines);
    EXPECT_FALSE(lines);
  }
}

TEST(ZLoggerTest, FreshSharedLoggerHasTheTwoStartOutputs) {
  ZSmartPtr<ZLogger> old;
  ZLogger::sharedLogger(old);
  old->setMemoryOutput(5);
  ZLogger::releaseShared();
  ZSmartPtr<ZLogger> fresh;
  ZLogger::sharedLogger(fresh);
  EXPECT_NE(fresh.get(), old.get());
  ZSmartPtr<ZMutableArray> outputs;
  fresh->outputs(outputs);
  ASSERT_EQ(outputs->count(), 2u);
  auto* debug = zCast<ZLoggerOutputDebug>(outputs->objectAtIndexUnretained(0));
  auto* osLog = zCast<ZLoggerOutputOSLog>(outputs->objectAtIndexUnretained(1));
  ASSERT_TRUE(debug);
  ASSERT_TRUE(osLog);
  EXPECT_EQ(debug->level, 2);
  EXPECT_TRUE(debug->showTime && debug->showObject);
  EXPECT_FALSE(debug->showThread || debug->showTag || debug->showDate);
  EXPECT_EQ(osLog->level, 1);
  ZSmartPtr<ZMutableArray> lines;
  fresh->memoryLines(lines);
  EXPECT_FALSE(lines);
  // Back to the quiet state of the test executables.
  debug->level = 1;
  fresh->setOSLogOutput(0);
}

TEST(ZLoggerTest, SharedRouteReachesOutputsAndTheCapture) {
  ZSmartPtr<ZLogger> shared;
  ZLogger::sharedLogger(shared);
  shared->setMemoryOutput(10);
  {
    ZLogCapture capture;
    zLog("Route", nullptr, 3, "via zLog %d", 1);
    logMessage("Route", nullptr, 3, "via logMessage %s", "x");
    logAction("Route", nullptr, "pressed %s", "Connect");
    ZSmartPtr<ZString> described;
    ZString::stringWithUTF8String(described, "described");
    logDescription("Route", nullptr, 3, described);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"via zLog 1", "via logMessage x",
                                                          "action: pressed Connect",
                                                          "described"}));
  }
  ZSmartPtr<ZMutableArray> lines;
  shared->memoryLines(lines);
  std::vector<std::string> kept = strings(lines);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_NE(kept[2].find("[Route           ] action: pressed Connect"), std::string::npos);
  shared->setMemoryOutput(0);
}

TEST(ZLoggerTest, HexDumpLines) {
  const uint8_t five[] = {'a', 'b', 0x00, 'c', 'd'};
  uint8_t two[32] = {};
  std::memcpy(two + 16, "Hello, world!\x0A\x0B\x0C", 16);
  ZLogCapture capture;
  logHexDump("Dump", nullptr, 3, five, sizeof five);
  logHexDump("Dump", nullptr, 3, two, sizeof two);
  logHexDump("Dump", nullptr, 3, nullptr, 4);
  logHexDump("Dump", nullptr, 3, five, 0);
  logHexDump("Dump", nullptr, 3, five, 1);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "0000  61620063 64 ab.cd ",
                "0000  00000000 00000000 00000000 00000000  ................",
                "0010  48656C6C 6F2C2077 6F726C64 210A0B0C  Hello, world!...",
                "0000  61 a ",
            }));
}

TEST(ZLoggerTest, ConcurrentLinesStayWhole) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  MemoryStreamOutput out(3);
  out.output->showThread = true;
  logger->addOutput(out.output);
  auto body = [&](char mark) {
    std::string payload(100, mark);
    for (int i = 0; i < 200; ++i) logTo(logger, 2, "Race", "%s %d", payload.c_str(), i);
  };
  std::thread a(body, 'a'), b(body, 'b');
  a.join();
  b.join();
  std::istringstream in(out.text());
  std::string line;
  int count = 0;
  const std::regex shape(R"(\[\d\d:\d\d:\d\d\.\d{3}\] [0-9a-f]{8} (a{100}|b{100}) \d+)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, 400);
}

TEST(ZLoggerTest, AnOutputThatLogsDoesNotRecurseForever) {
  class Echo : public ZLoggerOutput {
   public:
    explicit Echo(ZLogger* logger) : m_logger(logger) {}
    void write(const ZLoggerLine&, const char*, va_list) override {
      ++writes;
      logTo(m_logger, 1, "Echo", "echo");
    }
    ZLogger* m_logger;
    int writes = 0;
  };
  ZSmartPtr<ZLogger> logger(new ZLogger);
  ZSmartPtr<Echo> echo(new Echo(logger));
  logger->addOutput(echo);
  logTo(logger, 1, "T", "start");
  EXPECT_EQ(echo->writes, 2);
}

class ZLoggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wz-logger-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }
  ZSmartPtr<ZString> path(const std::string& name) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, (m_dir + "/" + name).c_str());
    return s;
  }
  std::string contents(const std::string& name) {
    std::ifstream in(m_dir + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file's contents as soon as `done` holds for them, or as they stand
  // after 10 s: lines reach the file from the flusher's thread.
  template <typename Done>
  std::string awaitContentsWhere(const std::string& name, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text = contents(name);
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      text = contents(name);
    }
    return text;
  }
  // Logs "parent" and "parent waits" (which starts the flusher and waits
  // for it), lets the flusher settle and forks: fork()'s result. The
  // sanitizers' allocator is not fork-safe while a thread starts up.
  pid_t forkWithAParentLineWaiting(ZLogger* logger) {
    logTo(logger, 2, "F", "parent");
    logTo(logger, 2, "F", "parent waits");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fork();
  }
  std::string awaitContents(const std::string& name, const std::string& expected) {
    return awaitContentsWhere(name, [&](const std::string& text) { return text == expected; });
  }
  // A logger whose one output is a file output at level 3 writing the
  // message alone.
  ZSmartPtr<ZLogger> fileLogger(const std::string& name, ZSmartPtr<ZLoggerOutputStream>& output) {
    ZLogger::createFileOutput(output, 3, path(name));
    ZSmartPtr<ZLogger> logger(new ZLogger);
    if (!output) return logger;
    output->showTime = output->showObject = false;
    logger->addOutput(output);
    return logger;
  }
  std::string m_dir;
};

// A log file output writes lines in batches; they stay whole and in order.
TEST_F(ZLoggerFileTest, BatchedLinesReachTheFileWholeAndInOrder) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("batch.log", output);
  ASSERT_TRUE(output);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logTo(logger, 2, "B", "thread %d line %03d %s", t, i,
                                             std::string(40, char('a' + t)).c_str());
    });
  for (auto& thread : threads) thread.join();
  output->flush();
  std::istringstream lines(contents("batch.log"));
  std::vector<int> next(kThreads, 0);
  std::string text;
  int count = 0;
  const std::regex shape(R"(thread (\d) line (\d{3}) ([a-d])\3{39})");
  while (std::getline(lines, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << text;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A line after a quiet spell and a warning go out at once; a line that
// waits goes out by itself within moments, and at the output's end.
TEST_F(ZLoggerFileTest, WaitingLinesAreWrittenWithoutAnotherLine) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("wait.log", output);
  ASSERT_TRUE(output);
  logTo(logger, 2, "W", "first");
  EXPECT_EQ(contents("wait.log"), "first\n");
  logTo(logger, 3, "W", "second");
  logTo(logger, 1, "W", "warning");
  EXPECT_EQ(contents("wait.log"), "first\nsecond\nwarning\n");

  logTo(logger, 3, "W", "third");
  EXPECT_EQ(awaitContents("wait.log", "first\nsecond\nwarning\nthird\n"),
            "first\nsecond\nwarning\nthird\n");

  logTo(logger, 3, "W", "fourth");
  logTo(logger, 3, "W", "fifth");
  logger = nullptr;
  output = nullptr;
  EXPECT_EQ(contents("wait.log"), "first\nsecond\nwarning\nthird\nfourth\nfifth\n");
}

// Lines that keep coming fill batches written by the logging thread; the
// line after the last full batch still goes out by itself, without a line
// after it to carry it.
TEST_F(ZLoggerFileTest, TheLineAfterAFullBatchIsWrittenWithoutAnotherLine) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("full.log", output);
  ASSERT_TRUE(output);
  std::string expected;
  for (int i = 0; i < 600; ++i) {
    logTo(logger, 3, "F", "line %03d %s", i, std::string(50, 'f').c_str());
    expected += "line " + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) +
                " " + std::string(50, 'f') + "\n";
  }
  // More than one batch's worth went out while the lines came.
  EXPECT_GE(contents("full.log").size(), size_t(16 * 1024));
  logTo(logger, 3, "F", "last");
  expected += "last\n";
  EXPECT_EQ(awaitContents("full.log", expected), expected);
}

// A forked child logs through the batch it inherited (its flusher stayed
// behind, and what waited in it stays the parent's) and ends it without
// waiting for that flusher; a crash writes out what waits.
TEST_F(ZLoggerFileTest, ForkedChildAndCrashWriteTheirWaitingLines) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("fork.log", output);
  ASSERT_TRUE(output);
  const pid_t child = forkWithAParentLineWaiting(logger);
  ASSERT_GE(child, 0);
  if (child == 0) {
    logTo(logger, 2, "F", "child");
    logTo(logger, 2, "F", "child waits");
    ZLoggerOutputStream::flushAfterCrash();
    logTo(logger, 2, "F", "child ends");
    logger = nullptr;
    output = nullptr;
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  logger = nullptr;
  output = nullptr;
  std::string text = contents("fork.log");
  // Each once: the lines that waited at the fork are the parent's alone.
  for (const char* line : {"parent\n", "parent waits\n", "child\n", "child waits\n",
                           "child ends\n"}) {
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in " << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line << " twice in " << text;
  }
}

// A line that waits wakes a flusher that had nothing left to write.
TEST_F(ZLoggerFileTest, ALineAfterTheFlusherWentIdleIsWrittenWithoutAnotherLine) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("idle.log", output);
  ASSERT_TRUE(output);
  logTo(logger, 2, "I", "first");
  std::string expected = "first\n";
  // Each line comes as soon as the one before is in the file, long before
  // the quiet spell after which a line would go out at once.
  for (int i = 0; i < 3; ++i) {
    logTo(logger, 3, "I", "waits %d", i);
    expected += "waits " + std::to_string(i) + "\n";
    ASSERT_EQ(awaitContents("idle.log", expected), expected);
  }
}

// A forked child's lines that wait go out by themselves: the flusher stayed
// behind in the parent, and the child starts one of its own.
TEST_F(ZLoggerFileTest, AForkedChildsWaitingLineIsWrittenWithoutAnotherLine) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("child.log", output);
  ASSERT_TRUE(output);
  const pid_t child = forkWithAParentLineWaiting(logger);
  ASSERT_GE(child, 0);
  if (child == 0) {
    logTo(logger, 2, "F", "child");
    logTo(logger, 2, "F", "child waits");
    const std::string text = awaitContentsWhere("child.log", [](const std::string& t) {
      return t.find("child waits\n") != std::string::npos;
    });
    _exit(text.find("child waits\n") == std::string::npos ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents("child.log");
}

// A crash writes the lines still waiting in a file output's batch.
TEST_F(ZLoggerFileTest, ACrashWritesTheWaitingLinesOfAFileOutput) {
  ZSmartPtr<ZLoggerOutputStream> output;
  ZSmartPtr<ZLogger> logger = fileLogger("crash.log", output);
  ASSERT_TRUE(output);
  logTo(logger, 2, "C", "first");  // after a quiet spell: at once
  const auto start = std::chrono::steady_clock::now();
  logTo(logger, 3, "C", "waits");
  // The crash flush passes over a batch the flusher holds for a moment: it
  // is tried again, a few times at least, and for less than the 50 ms after
  // which the flusher would write the line itself.
  bool written = false;
  for (int i = 0; !written && i < 200 &&
                  (i < 20 || std::chrono::steady_clock::now() - start <
                                 std::chrono::milliseconds(40));
       ++i) {
    ZLoggerOutputStream::flushAfterCrash();
    written = contents("crash.log") == "first\nwaits\n";
    if (!written) std::this_thread::yield();
  }
  EXPECT_TRUE(written) << contents("crash.log");
}

TEST_F(ZLoggerFileTest, FileOutputAppendsOrCreatesPrivately) {
  std::ofstream(m_dir + "/old.log") << "earlier\n";
  ZSmartPtr<ZLoggerOutputStream> output;
  ZLogger::createFileOutput(output, 3, path("old.log"));
  ASSERT_TRUE(output);
  output->showTime = false;
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->addOutput(output);
  logTo(logger, 3, "F", "later");
  EXPECT_EQ(contents("old.log"), "earlier\nlater\n");

  ZLogger::createFileOutput(output, 2, path("new.log"));
  ASSERT_TRUE(output);
  struct stat st {};
  ASSERT_EQ(stat((m_dir + "/new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  ZLogger::createFileOutput(output, 2, path("missing/dir.log"));
  EXPECT_FALSE(output);
}

}  // namespace
