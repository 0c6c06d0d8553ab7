/*
 * Tests the argument list and the logging options read from it, on loggers of their own rather
 * than the shared one. The debug output of such a logger writes into a string, which leaves
 * captured standard output with just the messages that option parsing prints. Effects are then
 * read back from the logger as levels and output objects, or from log files in a folder made for
 * the test. Larger sets of inputs are run as tables, with a new logger for each row where state
 * matters.
 */
#include "foundation/services/ZCommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/ZArray.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToString.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Takes a std::string so that option text can be joined with paths made at run time.
ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

// The printed lines without their "HH:MM:SS.mmm " prefix.
std::vector<std::string> printedLines(const std::string& printed) {
  // The prefix is 12 characters of time and a space, hence 13. A shorter line is kept whole, so
  // output without the prefix shows up in the comparison instead of throwing in substr().
  std::vector<std::string> lines;
  std::istringstream in(printed);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() > 13 ? line.substr(13) : line);
  return lines;
}

// A logger set up like the shared one, its debug output writing into a
// string instead of standard output.
ZSmartPtr<ZLogger> makeLogger() {
  // The starting level of 2 differs from what "none", "warn" and "debug" set, so a changed level
  // can be told from an untouched one.
  ZSmartPtr<ZLogger> logger(new ZLogger);
  ZSmartPtr<ZTextToString> text(new ZTextToString);
  ZSmartPtr<ZMutableString> sink;
  ZMutableString::stringWithFormat(sink, str(""));
  text->setString(sink);
  ZSmartPtr<MTextOutput> target(text.get());
  logger->setDebugOutput(ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputDebug(2, target, false)));
  return logger;
}

// Gives -1 when there is no debug output, a value that no level word maps to.
int32_t debugLevel(ZLogger* logger) {
  ZSmartPtr<ZLoggerOutput> debug;
  logger->debugOutput(debug);
  return debug ? debug->level : -1;
}

template <class T>
std::vector<T*> outputsOf(ZLogger* logger) {
  ZSmartPtr<ZMutableArray> outputs;
  logger->outputs(outputs);
  std::vector<T*> found;
  for (uint64_t i = 0; i < outputs->count(); ++i) {
    ZObject* output = outputs->objectAtIndexUnretained(i);
    // Compares the object's own class name, so an output of a derived class with another name is
    // not counted. The returned pointers are not retained and stay usable while the logger keeps
    // its outputs.
    if (output->className() == T::kClassName) found.push_back(zCast<T>(output));
  }
  return found;
}

// Gives each test a fresh folder under /tmp and deletes it with its content afterwards, so files
// of one test cannot affect another.
class ZCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/wz-cmdline-XXXXXX";
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on with an
    // empty folder name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string folder;
};

TEST_F(ZCommandLineTest, ParseKeepsArgumentsAfterTheProgramAndSkipsBadUTF8) {
  ZCommandLine commandLine;
  // The byte C3 opens a two-byte sequence, but "(" cannot continue one, so the third entry is
  // invalid. The empty string is valid and kept. Five entries less the program path and the bad
  // one leave three.
  const char* argv[] = {"/usr/bin/wendrow-client", "first", "bad\xC3(", "", "caf\xC3\xA9"};
  EXPECT_EQ(commandLine.parse(5, argv), kZResultOK);
  ZSmartPtr<ZArray> arguments;
  commandLine.arguments(arguments);
  ASSERT_EQ(arguments->count(), 3u);
  EXPECT_EQ(zCast<ZString>(arguments->objectAtIndexUnretained(0))->stdString(), "first");
  EXPECT_EQ(zCast<ZString>(arguments->objectAtIndexUnretained(1))->stdString(), "");
  EXPECT_EQ(zCast<ZString>(arguments->objectAtIndexUnretained(2))->stdString(), "caf\xC3\xA9");

  // Every parse replaces the list; the program path alone leaves it empty.
  EXPECT_EQ(commandLine.parse(1, argv), kZResultOK);
  // Fetched again after parsing, so the check holds whether the list was changed in place or
  // exchanged.
  commandLine.arguments(arguments);
  EXPECT_EQ(arguments->count(), 0u);
  EXPECT_EQ(commandLine.parse(0, nullptr), kZResultOK);
  // A count of 2 with no array checks that argv is tested before it is indexed.
  EXPECT_EQ(commandLine.parse(2, nullptr), kZResultOK);
  commandLine.arguments(arguments);
  EXPECT_EQ(arguments->count(), 0u);
  ZSmartPtr<ZLogger> logger = makeLogger();
  // An empty list and a null command line both count as no option found.
  EXPECT_FALSE(ZLogger::applyCommandLineOptions(&commandLine, logger, nullptr));
  EXPECT_FALSE(ZLogger::applyCommandLineOptions(nullptr, logger, nullptr));
}

TEST_F(ZCommandLineTest, SharedInstanceComesFromTheRegistry) {
  ZSmartPtr<ZCommandLine> a, b;
  ZCommandLine::create(a);
  ZCommandLine::create(b);
  ASSERT_TRUE(a);
  // Compares addresses, since equal content would not show that both calls gave one object.
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(ZCommandLineTest, ParsesLevelWordsExactly) {
  // The rejected words are near misses in case, length and leading space, which shows that
  // matching is exact.
  const struct {
    const char* word;
    int32_t level;  // -1: rejected
  } cases[] = {{"none", 0}, {"debug", 3}, {"warn", 1}, {"info", 2},
               {"DEBUG", -1}, {"", -1}, {"warning", -1}, {" info", -1}};
  for (const auto& c : cases) {
    // 42 is no valid level, so finding it unchanged shows that a rejected word writes nothing.
    int32_t level = 42;
    ZResult result = ZLogger::parseLevel(str(c.word), &level);
    if (c.level < 0) {
      EXPECT_EQ(result, kZResultFail) << c.word;
      EXPECT_EQ(level, 42) << c.word;
    } else {
      EXPECT_EQ(result, kZResultOK) << c.word;
      EXPECT_EQ(level, c.level) << c.word;
    }
  }
  EXPECT_EQ(ZLogger::parseLevel(nullptr, nullptr), kZResultFail);
  EXPECT_EQ(ZLogger::parseLevel(str("info"), nullptr), kZResultOK) << "the level is optional";
}

TEST_F(ZCommandLineTest, OptionsPrintTheirMessagesAndSetTheDebugLevel) {
  const char* kLevelUsage = "Usage: --zloglevel=[debug|info|warn|none]";
  const char* kFileUsage = "Usage: --zlogfile=[debug|info|warn|none],filename";
  // Each row gives the argument, whether it counts as an option, the lines it prints and the debug
  // level afterwards. "--zloglevel=" expects level 2, as with no value at all: this holds only if
  // the split yields no empty last piece, since an empty value would reach applyLevel() and set 3.
  // "--zloglevel=WARN" does reach it and ends at 3.
  const struct {
    const char* argument;
    bool isOption;
    std::vector<std::string> printed;
    int32_t debugLevel;  // the debug output starts at 2
  } cases[] = {
      {"--zloglevel=warn", true, {}, 1},
      {"--zloglevel=none", true, {}, 0},
      {"--zloglevel=WARN", true, {kLevelUsage}, 3},
      {"--zloglevel", true, {kLevelUsage}, 2},
      {"--zloglevel=", true, {kLevelUsage}, 2},
      {"--zloglevel=debug=more", true, {}, 3},
      {"--zlogfile", true, {kFileUsage}, 2},
      {"--zlogfile=debug", true, {kFileUsage}, 2},
      {"--zlogfile=debug,a,b", true, {kFileUsage}, 2},
      {"--zlogfile=loud,/tmp/x", true, {kFileUsage}, 2},
      {"--zlogfile=debug,", true, {kFileUsage}, 2},
      {"--zlog:stderr", true, {"loglevel expected"}, 2},
      {"--zlog:stdout", true, {"loglevel expected"}, 2},
      {"--zlog:stderr=loud", true, {"bad argument to --zlog:stderr"}, 2},
      {"--zlog:stdout=Info", true, {"bad argument to --zlog:stdout"}, 2},
      {"--zlog:mutemodule=", true, {"bad argument to --zlog:mutemodule"}, 2},
      {"--zlog:mutemodule", true, {"bad argument to --zlog:mutemodule"}, 2},
      {"--zlog:mutemodule==Noisy", true, {"bad argument to --zlog:mutemodule"}, 2},
      {"--ZLOGLEVEL=debug", false, {}, 2},
      {"--zloglevelx=debug", false, {}, 2},
      {"vnc://host", false, {}, 2},
      {"", false, {}, 2},
  };
  for (const auto& c : cases) {
    // A new logger per row puts the level back to 2, so no row depends on the one before.
    ZSmartPtr<ZLogger> logger = makeLogger();
    CaptureStdout();
    const bool isOption = ZLogger::parseOption(str(c.argument), logger);
    // The capture ends before the checks, so a failure message goes to the real output and not
    // into the captured text.
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(isOption, c.isOption) << c.argument;
    EXPECT_EQ(printedLines(printed), c.printed) << c.argument;
    EXPECT_EQ(debugLevel(logger), c.debugLevel) << c.argument;
    // Covers the "--zlogfile" rows above all: a refused value must not leave a file output behind.
    EXPECT_EQ(outputsOf<ZLoggerOutputStream>(logger).size(), 0u) << c.argument;
  }
}

// Without a logger an option is still recognised, and nothing is made.
TEST_F(ZCommandLineTest, OptionsWithoutALoggerAreOnlyRecognised) {
  // Lies in the test's folder and would appear if the option were applied, so its absence at the
  // end shows that nothing was opened.
  const std::string file = folder + "/unmade.log";
  const std::string arguments[] = {"--zloglevel=warn", "--zlogfile=debug," + file,
                                   "--zlog:stderr=info", "--zlog:stdout=none",
                                   "--zlog:mutemodule=Noisy"};
  for (const std::string& argument : arguments) {
    CaptureStdout();
    EXPECT_TRUE(ZLogger::parseOption(str(argument), nullptr)) << argument;
    // The values are good here, so silence is right; a missing value would print even without a
    // logger.
    EXPECT_EQ(GetCapturedStdout(), "") << argument;
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ZCommandLineTest, LogFileOptionAddsAPrivateFileOutput) {
  ZSmartPtr<ZLogger> logger = makeLogger();
  // The path ends at the next "=".
  const std::string path = folder + "/client.log";
  CaptureStdout();
  // The split at "=" cuts "=ignored" off before the file helper sees the value.
  EXPECT_TRUE(ZLogger::parseOption(str("--zlogfile=debug," + path + "=ignored"), logger));
  // A second file is added beside the first, unlike the standard stream options, which replace
  // their earlier output.
  EXPECT_TRUE(ZLogger::parseOption(str("--zlogfile=warn," + folder + "/second.log"), logger));
  EXPECT_EQ(GetCapturedStdout(), "");

  auto files = outputsOf<ZLoggerOutputStream>(logger);
  ASSERT_EQ(files.size(), 2u);
  // "debug" is level 3 and switches on the thread and tag columns; "warn" below is level 1 and
  // leaves the tag off.
  EXPECT_EQ(files[0]->level, 3);
  EXPECT_TRUE(files[0]->showThread);
  EXPECT_TRUE(files[0]->showTag);
  EXPECT_EQ(files[1]->level, 1);
  EXPECT_FALSE(files[1]->showTag);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask keeps the permission bits alone. 0600 means read and write for the owner and nothing
  // for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path + "=ignored"));

  // An info line, level 2, passes the first file's level 3.
  logger->logInfo("CmdTag", nullptr, "hello %d", 7);
  // Read while the logger is still alive, so the line must have reached the file by the time
  // logInfo() returns.
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("hello 7"), std::string::npos) << content;
  // The tag is in the line because the debug level turned on the tag column.
  EXPECT_NE(content.find("CmdTag"), std::string::npos) << content;
}

TEST_F(ZCommandLineTest, UnopenableLogFileIsReportedWithItsPath) {
  ZSmartPtr<ZLogger> logger = makeLogger();
  // The folder "missing" is not created, so opening a file inside it fails.
  const std::string path = folder + "/missing/client.log";
  CaptureStdout();
  EXPECT_TRUE(ZLogger::parseOption(str("--zlogfile=info," + path), logger));
  // The order counts: first the path that failed, then the usage line.
  EXPECT_EQ(printedLines(GetCapturedStdout()),
            (std::vector<std::string>{"Failed to open " + path,
                                      "Usage: --zlogfile=[debug|info|warn|none],filename"}));
  EXPECT_EQ(outputsOf<ZLoggerOutputStream>(logger).size(), 0u);
}

TEST_F(ZCommandLineTest, StandardStreamOptionsReplaceTheirEarlierOutput) {
  ZSmartPtr<ZLogger> logger = makeLogger();
  EXPECT_TRUE(ZLogger::parseOption(str("--zlog:stderr=info"), logger));
  EXPECT_TRUE(ZLogger::parseOption(str("--zlog:stderr=warn"), logger));
  EXPECT_TRUE(ZLogger::parseOption(str("--zlog:stdout=none"), logger));
  auto errors = outputsOf<ZLoggerOutputStdErr>(logger);
  // The second stderr option replaced the first, so there is one output and it has the level of
  // "warn".
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->level, 1);
  auto outs = outputsOf<ZLoggerOutputStdOut>(logger);
  // "none" still installs an output, one with level 0, instead of leaving the stream without any.
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0]->level, 0);
}

TEST_F(ZCommandLineTest, MutedModuleLinesAreDropped) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->setMemoryOutput(100);
  EXPECT_TRUE(ZLogger::parseOption(str("--zlog:mutemodule=Noisy"), logger));
  logger->logInfo("Noisy", nullptr, "dropped");
  logger->logInfo("Quiet", nullptr, "kept");
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  ASSERT_TRUE(lines);
  // Both lines have the same level and differ in tag, so the single remaining line shows that the
  // tag decided.
  ASSERT_EQ(lines->count(), 1u);
  EXPECT_NE(zCast<ZString>(lines->objectAtIndexUnretained(0))->stdString().find("kept"),
            std::string::npos);
}

TEST_F(ZCommandLineTest, ApplyWalksArgumentsUntilTheStopArgument) {
  ZCommandLine commandLine;
  // The two level options on either side of "--" set different values, so the final level tells
  // how far the walk went.
  const char* argv[] = {"client", "vnc://host", "--zloglevel=warn", "--", "--zloglevel=none"};
  EXPECT_EQ(commandLine.parse(5, argv), kZResultOK);

  ZSmartPtr<ZLogger> logger = makeLogger();
  // Stops at "--" after applying "warn", which gives level 1.
  EXPECT_TRUE(ZLogger::applyCommandLineOptions(&commandLine, logger, str("--")));
  EXPECT_EQ(debugLevel(logger), 1);

  logger = makeLogger();
  // Without a stop argument "--" is just an unknown word. The walk reaches "none", which overrides
  // "warn" and leaves 0.
  EXPECT_TRUE(ZLogger::applyCommandLineOptions(&commandLine, logger, nullptr));
  EXPECT_EQ(debugLevel(logger), 0);

  const char* plain[] = {"client", "vnc://host", "--zloglevel=warn"};
  EXPECT_EQ(commandLine.parse(3, plain), kZResultOK);
  logger = makeLogger();
  // The stop argument is itself an option here. It is matched before it is parsed, so nothing is
  // found and the level stays at 2.
  EXPECT_FALSE(ZLogger::applyCommandLineOptions(&commandLine, logger, str("--zloglevel=warn")));
  EXPECT_EQ(debugLevel(logger), 2);
}

}  // namespace
