/*
 * Stores the process arguments and turns the logging options among them into changes on a logger.
 * The main thread fills the shared list with parse(); later applyCommandLineOptions() walks it in
 * order and gives each argument to parseOption(), which splits it at "=" and picks a helper by
 * name. The helpers check their value through parseLevel() and print a usage line when it is bad.
 * Recognising an option is separate from applying it: a known name counts as found even with a bad
 * value or without a logger.
 */
#include "foundation/ZThread.h"
#include "foundation/services/ZCommandLine.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDebug.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZCommandLine);

namespace {

// Registered during static initialisation, so that create() can get the shared instance from the
// class factory by type.
const ZClassRegistration gRegistration(ZCommandLine::kClassName, &ZCommandLine::createInstance);

ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

// The text serves as the format string, so it must hold no percent sign. Text from the user goes
// in as an argument instead, as applyFile() does with the path.
void print(const char* text) { debugPrintfString(literal(text)); }

bool isName(const ZString* name, const char* option) {
  return name->compareCString(option, kZStringEncodingUTF8) == 0;
}

// Changes the level of the debug output already in place instead of installing a new one; a logger
// without one is left as it is.
void applyLevel(ZLogger* logger, const ZString* value) {
  // A rejected word still moves the debug output to the debug level.
  int32_t level = 3;
  const ZResult parsed = ZLogger::parseLevel(value, &level);
  ZSmartPtr<ZLoggerOutput> debug;
  logger->debugOutput(debug);
  if (debug) debug->level = level;
  if (parsed.failed()) print("Usage: --zloglevel=[debug|info|warn|none]");
}

// Needs exactly two pieces, so "debug,/tmp/x" works and a path containing a comma is refused.
// Nothing is opened before both the count and the level word have passed.
void applyFile(ZLogger* logger, const ZString* value) {
  static const char kUsage[] = "Usage: --zlogfile=[debug|info|warn|none],filename";
  ZSmartPtr<ZArray> parts;
  value->componentsSeparatedByString(parts, literal(","));
  int32_t level = 0;
  if (!parts || parts->count() != 2 ||
      ZLogger::parseLevel(zCast<ZString>(parts->objectAtIndexUnretained(0)), &level).failed()) {
    print(kUsage);
    return;
  }
  ZString* path = zCast<ZString>(parts->objectAtIndexUnretained(1));
  ZSmartPtr<ZLoggerOutputStream> output;
  ZLogger::createFileOutput(output, level, path);
  // The output pointer stays null when the file cannot be opened; the logger is then untouched.
  if (!output) {
    debugPrintfString(literal("Failed to open %N"), path);
    print(kUsage);
    return;
  }
  // Level 3 is "debug". The extra columns are switched on before the output is added, so no line
  // is written without them.
  if (level == 3) {
    output->showThread = true;
    output->showTag = true;
  }
  logger->addOutput(output);
}

void applyStream(ZLogger* logger, const ZString* value, bool standardError) {
  int32_t level = 0;
  if (ZLogger::parseLevel(value, &level).failed()) {
    print(standardError ? "bad argument to --zlog:stderr" : "bad argument to --zlog:stdout");
    return;
  }
  if (standardError) {
    ZSmartPtr<ZLoggerOutput> output(new ZLoggerOutputStdErr(level));
    logger->setStdErrOutput(output);
  } else {
    ZSmartPtr<ZLoggerOutput> output(new ZLoggerOutputStdOut(level));
    logger->setStdOutOutput(output);
  }
}

}  // namespace

// The list exists from construction on, so arguments() gives an empty array rather than null
// before the first parse().
ZCommandLine::ZCommandLine() { ZMutableArray::create(m_arguments); }

ZCommandLine::~ZCommandLine() = default;

ZObject* ZCommandLine::createInstance() { return new ZCommandLine; }

void ZCommandLine::create(ZSmartPtr<ZCommandLine>& out) {
  ZClassFactory::sharedSingleton(out);
}

ZResult ZCommandLine::parse(int argc, const char* const* argv) {
  ZAssertMainThread();
  m_arguments->removeAllObjects();
  // Starts at 1 to leave out the program path. The test of argv makes a null array count as empty
  // whatever argc says.
  for (int i = 1; i < argc && argv; ++i) {
    ZSmartPtr<ZString> argument;
    ZString::stringWithUTF8String(argument, argv[i]);
    // Invalid UTF-8 yields no string. Skipping it moves later arguments down, so a list index need
    // not match the argv index.
    if (argument) m_arguments->addObject(argument);
  }
  return kZResultOK;
}

// Hands out the live array, not a copy: a later parse() changes what an earlier caller holds.
void ZCommandLine::arguments(ZSmartPtr<ZArray>& out) const { out = m_arguments.get(); }

// Writes the level only on success, and applyLevel() depends on this to keep its preset 3 after a
// rejected word.
ZResult ZLogger::parseLevel(const ZString* word, int32_t* level) {
  static const struct {
    const char* word;
    // A higher number lets more through, from 0 for nothing to 3 for debug lines.
    int32_t level;
  } kLevels[] = {{"none", 0}, {"debug", 3}, {"warn", 1}, {"info", 2}};
  if (!word) return kZResultFail;
  for (const auto& entry : kLevels) {
    if (word->compareCString(entry.word, kZStringEncodingUTF8) == 0) {
      if (level) *level = entry.level;
      return kZResultOK;
    }
  }
  return kZResultFail;
}

// Uses the first two pieces between "=" signs and drops the rest, so "--zloglevel=debug=more" sets
// debug. The result tells whether the name is known, not whether the value was good.
bool ZLogger::parseOption(const ZString* argument, ZLogger* logger) {
  if (!argument) return false;
  ZSmartPtr<ZArray> parts;
  argument->componentsSeparatedByString(parts, literal("="));
  if (!parts || parts->count() == 0) return false;
  ZString* name = zCast<ZString>(parts->objectAtIndexUnretained(0));
  ZString* value = parts->count() >= 2 ? zCast<ZString>(parts->objectAtIndexUnretained(1)) : nullptr;
  if (!name) return false;

  if (isName(name, "--zloglevel")) {
    // The missing value is tested before the logger, so the usage line is printed even when no
    // logger is given.
    if (!value)
      print("Usage: --zloglevel=[debug|info|warn|none]");
    else if (logger)
      applyLevel(logger, value);
    return true;
  }
  if (isName(name, "--zlogfile")) {
    if (!value)
      print("Usage: --zlogfile=[debug|info|warn|none],filename");
    else if (logger)
      applyFile(logger, value);
    return true;
  }
  const bool standardError = isName(name, "--zlog:stderr");
  if (standardError || isName(name, "--zlog:stdout")) {
    if (!value)
      print("loglevel expected");
    else if (logger)
      applyStream(logger, value, standardError);
    return true;
  }
  if (isName(name, "--zlog:mutemodule")) {
    // "--zlog:mutemodule==Noisy" ends up here, because the piece between the two signs is empty.
    if (!value || value->length() == 0)
      print("bad argument to --zlog:mutemodule");
    else if (logger)
      logger->muteTag(value);
    return true;
  }
  return false;
}

bool ZLogger::applyCommandLineOptions(const ZCommandLine* commandLine, ZLogger* logger,
                                      const ZString* stopArgument) {
  if (!commandLine) return false;
  ZSmartPtr<ZArray> arguments;
  commandLine->arguments(arguments);
  bool found = false;
  const uint64_t count = arguments ? arguments->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    auto* argument = zCast<ZString>(arguments->objectAtIndexUnretained(i));
    // Compared before parsing, so the stop argument itself has no effect even when it is a valid
    // option.
    if (stopArgument && ZString::equalStrings(argument, stopArgument)) break;
    // The walk goes on after a match, so of two options for the same setting the later one wins.
    if (parseOption(argument, logger)) found = true;
  }
  return found;
}
