// codec_tool modes over the command line and its log options, the device
// information, the audio session and the processor and machine services
// (see cmdline_crosscheck.py).
//
//   codec_tool cmdline       one argument vector, as NUL-ended fields: "N" or
//                            "S" and the stop argument; the number K of probe
//                            tags; K probe tags; argv[0], argv[1] ... Parses
//                            it into a fresh command line and applies it to a
//                            fresh logger set up as the shared one ->
//     a HEX...               the kept arguments
//     r 0|1                  applyCommandLineOptions' answer
//     o CLASS LEVEL FLAGS    per installed output, in order (FLAGS: the bits
//                            1 time, 2 date, 4 thread, 8 tag, 16 object)
//     p I...                 the probe tags whose line was dropped
//     k I HEX                per plain stream output I, the text its file got
//                            when only it wrote "mark I"
//     t HEX                  per debug print, without its time prefix (a bad
//                            prefix answers "t?")
//   codec_tool cmdline-shared  -> "same" when the shared command line is one
//                            object, "null" when there is none
//   codec_tool devinfo-fake  KEY=VALUE lines for a device information object
//                            of our own (family, version, model, serial,
//                            brand, count, mhz, uid, swuid, hwuid, arch,
//                            extra, edition, sp) -> "NAME HEX" lines of the
//                            base class's answers ("-" for null)
//   codec_tool devinfo [ROOT] the registered device information, or the Linux
//                            one over ROOT -> "NAME HEX" lines
//   codec_tool machine       the processor, clocks, random bytes, libraries,
//                            pipes and the audio session -> "NAME VALUE" lines
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZCPUInfo.h"
#include "foundation/ZDLLPosix.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputMemory.h"
#include "foundation/ZLoggerOutputOSLog.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPipePosix.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "foundation/services/ZCommandLine.h"
#include "foundation/services/ZDeviceAudioSession.h"
#include "foundation/services/ZDeviceInfo.h"
#include "foundation/services/ZDeviceInfoLinux.h"
#include "platform/foundation/LocaleICU.h"
#include "ToolBytes.h"

namespace {

using crosscheck::hexText;

// Hex of the UTF-8 form, so spaces and line breaks inside a value cannot split an answer line. A
// null becomes "-".
std::string text(const ZString* s) { return s ? hexText(s->UTF8String()) : "-"; }

// The debug prints written while the capture lives, read from a temporary
// file standing in for standard output.
class StdoutCapture {
 public:
  // Works on the descriptor, not on the stdout object, so text written straight to descriptor 1 is
  // caught too. The flush comes first because text still buffered from before would otherwise end
  // up in the temporary file. If no temporary file can be made, output keeps going where it went.
  StdoutCapture() {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    FILE* file = std::tmpfile();
    m_file = file;
    if (file) dup2(fileno(file), STDOUT_FILENO);
  }
  // Restores standard output when the scope is left without a call to finish(). After such a call
  // it does nothing.
  ~StdoutCapture() { finish(); }

  // Puts standard output back and returns what was caught. It may be called repeatedly: the first
  // call sets m_saved to -1, and later ones return an empty string.
  std::string finish() {
    std::string out;
    if (m_saved < 0) return out;
    // The caught text may still sit in the stdio buffer. It has to reach the temporary file before
    // the descriptor is switched back, or it would appear on the real output and be absent from
    // the result.
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
    if (!m_file) return out;
    // The duplicated descriptor shares its file offset with m_file, so after the writes the
    // position is at the end and reading must start over from the beginning.
    std::rewind(m_file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, n);
    // Closing also deletes the file, since tmpfile() made it.
    std::fclose(m_file);
    m_file = nullptr;
    return out;
  }

 private:
  // A copy of the original standard output, owned by this object. The value -1 means there is
  // nothing to restore.
  int m_saved = -1;
  FILE* m_file = nullptr;
};

// The order of the tests matters: the plain stream class is asked after the debug, standard error
// and standard output classes, so "file" is the answer only for a stream that is none of those.
// commandLineCase() relies on that name to choose the outputs that get a mark.
const char* outputClass(ZLoggerOutput* output) {
  if (zCast<ZLoggerOutputDebug>(output)) return "debug";
  if (zCast<ZLoggerOutputStdErr>(output)) return "stderr";
  if (zCast<ZLoggerOutputStdOut>(output)) return "stdout";
  if (zCast<ZLoggerOutputStream>(output)) return "file";
  if (zCast<ZLoggerOutputOSLog>(output)) return "oslog";
  if (zCast<ZLoggerOutputMemory>(output)) return "memory";
  return "other";
}

// "HH:MM:SS.mmm " ahead of every debug print.
bool hasTimePrefix(const std::string& line) {
  // In the shape a 'd' stands for one digit and any other character for itself. Only the form is
  // checked, so "99:99:99.999 " passes as well. Without the terminating NUL the shape has 13
  // characters, the same 13 that commandLineCase() cuts off.
  static const char kShape[] = "dd:dd:dd.ddd ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// Splits the input, parses and applies the options under capture, then reports on the logger. The
// order of the reports matters: levels and flags are read before the probes, because the probe
// step sets every listed level to 0. The captured prints are answered last.
ZResult commandLineCase(const std::string& in, std::string& out) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < in.size()) {
    // A NUL ends each field and does not merely separate them, so empty arguments can be passed
    // and a last field without its NUL is refused. The input "N", "1", "net", "prog", "-v" gives
    // one tag, "net", and an argument count of 2.
    size_t end = in.find('\0', start);
    if (end == std::string::npos) return kZResultInvalidArguments;
    fields.push_back(in.substr(start, end - start));
    start = end + 1;
  }
  // The stop field and the probe count must both be there, and the first must have the letter read
  // below. The subtraction in the probe check also depends on there being at least two fields.
  if (fields.size() < 2 || fields[0].empty()) return kZResultInvalidArguments;
  ZSmartPtr<ZString> stop;
  // "S--" gives the stop argument "--" and "S" alone an empty one. With "N" the pointer stays
  // null, meaning no stop argument.
  if (fields[0][0] == 'S') ZString::stringWithStdString(stop, fields[0].substr(1));
  const size_t probes = std::strtoul(fields[1].c_str(), nullptr, 10);
  // Compared by subtraction because 2 + probes could wrap for a huge count. With five fields, up
  // to three can be tags.
  if (probes > fields.size() - 2) return kZResultInvalidArguments;
  std::vector<std::string> tags(fields.begin() + 2, fields.begin() + 2 + probes);
  std::vector<const char*> argv;
  // These pointers refer to the strings in fields, so that vector must stay unchanged while argv
  // is in use.
  for (size_t i = 2 + probes; i < fields.size(); ++i) argv.push_back(fields[i].c_str());
  // The vector ends in a null pointer like the argv of main(). The terminator is not an argument,
  // which is why the count passed to parse() is one less than the size.
  argv.push_back(nullptr);

  // An instance of its own, not one from create(), whose sharing the cmdline-shared mode checks.
  // Options from this tool's own command line therefore do not mix with the case.
  ZSmartPtr<ZCommandLine> commandLine(static_cast<ZCommandLine*>(ZCommandLine::createInstance()));
  ZSmartPtr<ZLogger> logger;
  ZLogger::create(logger);
  bool found;
  std::string printed;
  {
    // Only parsing and applying happen inside this block, so the messages logged further down are
    // not among the captured prints.
    StdoutCapture capture;
    ignoreResult(commandLine->parse(static_cast<int>(argv.size() - 1), argv.data()),
                 "the test checks the outcome, not this call");
    found = ZLogger::applyCommandLineOptions(commandLine, logger, stop);
    // Must be called inside the block, as the destructor would restore the output but throw the
    // text away.
    printed = capture.finish();
  }

  ZSmartPtr<ZArray> arguments;
  commandLine->arguments(arguments);
  out += "a";
  for (uint64_t i = 0; arguments && i < arguments->count(); ++i)
    out += " " + text(zCast<ZString>(arguments->objectAtIndexUnretained(i)));
  out += "\nr ";
  out += found ? "1\n" : "0\n";

  ZSmartPtr<ZMutableArray> outputs;
  logger->outputs(outputs);
  std::vector<ZLoggerOutput*> list;
  // The vector holds plain pointers into the array's objects, so outputs has to outlive it.
  for (uint64_t i = 0; outputs && i < outputs->count(); ++i)
    list.push_back(zCast<ZLoggerOutput>(outputs->objectAtIndexUnretained(i)));
  for (ZLoggerOutput* o : list) {
    // Packs the five switches into one number. An output that shows time and tag gives 1 + 8 = 9.
    const int flags = (o->showTime ? 1 : 0) | (o->showDate ? 2 : 0) | (o->showThread ? 4 : 0) |
                      (o->showTag ? 8 : 0) | (o->showObject ? 16 : 0);
    out += std::string("o ") + outputClass(o) + " " + std::to_string(static_cast<int32_t>(o->level)) +
           " " + std::to_string(flags) + "\n";
  }

  // Which probe tags are muted: only a memory output hears the probes.
  for (ZLoggerOutput* o : list) o->level = 0;
  // Switched on after the list was taken and its levels were set to 0, so the loop above does not
  // silence it and it gets no "o" line.
  logger->setMemoryOutput(1000);
  // Each message carries its index, not its tag, so duplicate tags are still told apart.
  for (size_t i = 0; i < tags.size(); ++i) logger->logInfo(tags[i].c_str(), nullptr, "probe %zu", i);
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  std::string heard;
  for (uint64_t i = 0; lines && i < lines->count(); ++i) {
    auto* line = zCast<ZString>(lines->objectAtIndexUnretained(i));
    if (line) heard += std::string(line->UTF8String()) + "\n";
  }
  // Lists the indexes that were not heard. The search text includes the line end, without which
  // "probe 1" would also be found in "probe 10". Of two tags with the second muted, the answer is
  // "p 1".
  out += "p";
  for (size_t i = 0; i < tags.size(); ++i)
    if (heard.find("probe " + std::to_string(i) + "\n") == std::string::npos)
      out += " " + std::to_string(i);
  out += "\n";
  // Turned off before the marks are logged, so that they go to the file outputs alone.
  logger->setMemoryOutput(0);

  // Each file output alone writes its mark, so the script can tell which
  // file each one opened.
  for (size_t i = 0; i < list.size(); ++i) {
    // Skipped outputs still count, so the number in a mark is the output's position among the "o"
    // lines. A debug output followed by a file gives "mark 1".
    if (std::strcmp(outputClass(list[i]), "file") != 0) continue;
    // Raised for a single message and set back to 0 right after, so a later mark does not reach
    // this file as well.
    list[i]->level = 2;
    logger->logInfo("zz-mark-tag", nullptr, "mark %zu", i);
    list[i]->level = 0;
  }
  // The borrowed pointers are dropped before the array and the logger they came from.
  list.clear();
  outputs = nullptr;
  logger = nullptr;  // closes the files

  start = 0;
  while (start < printed.size()) {
    size_t end = printed.find('\n', start);
    std::string line = printed.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The 13 characters hasTimePrefix() has just accepted are cut off, as the time differs from
    // run to run. The line "12:34:56.789 hello" is answered with the hex of "hello".
    out += hasTimePrefix(line) ? "t " + hexText(line.substr(13)) + "\n" : "t?\n";
    // A last line without a line break is still answered. When the text does end in one, start
    // reaches the size and no extra empty line is reported.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kZResultOK;
}

// Answers what the script sets; anything unset is absent.
class FakeDeviceInfo : public ZDeviceInfo {
 public:
  explicit FakeDeviceInfo(std::map<std::string, std::string> values) : m_values(std::move(values)) {}

  void deviceUID(ZSmartPtr<ZString>& out) const override { string(out, "uid"); }
  // Without a "hwuid" value the base class answers, so a script can test both a given identifier
  // and the default one. cpuArchitecture() does the same with "arch".
  void hardwareUID(ZSmartPtr<ZString>& out) const override {
    if (m_values.count("hwuid"))
      string(out, "hwuid");
    else
      ZDeviceInfo::hardwareUID(out);
  }
  void softwareUID(ZSmartPtr<ZString>& out) const override { string(out, "swuid"); }
  void serialNumber(ZSmartPtr<ZString>& out) const override { string(out, "serial"); }
  void model(ZSmartPtr<ZString>& out) const override { string(out, "model"); }
  void cpuBrand(ZSmartPtr<ZString>& out) const override { string(out, "brand"); }
  void extraDescription(ZSmartPtr<ZString>& out) const override { string(out, "extra"); }
  void osEdition(ZSmartPtr<ZString>& out) const override { string(out, "edition"); }
  void osServicePack(ZSmartPtr<ZString>& out) const override { string(out, "sp"); }
  int32_t processorCount() const override { return number("count"); }
  int32_t cpuSpeedMHz() const override { return number("mhz"); }
  int32_t osFamily() const override { return number("family"); }
  int32_t cpuArchitecture() const override {
    return m_values.count("arch") ? number("arch") : ZDeviceInfo::cpuArchitecture();
  }
  // Parts missing from the text stay 0, so "10.15" gives 10, 15 and 0. Each pointer may be null,
  // and deviceAnswers() makes one call with all three null.
  void osVersion(int32_t* major, int32_t* minor, int32_t* patch) const override {
    int32_t v[3] = {0, 0, 0};
    auto it = m_values.find("version");
    if (it != m_values.end())
      std::sscanf(it->second.c_str(), "%" SCNd32 ".%" SCNd32 ".%" SCNd32, &v[0], &v[1], &v[2]);
    if (major) *major = v[0];
    if (minor) *minor = v[1];
    if (patch) *patch = v[2];
  }

 private:
  void string(ZSmartPtr<ZString>& out, const char* key) const {
    // Cleared first, because callers reuse one pointer for many questions and an unset key must
    // answer null, not the previous value.
    out = nullptr;
    auto it = m_values.find(key);
    // A key given with nothing after the '=' is found here and yields an empty string, which
    // differs from an absent key.
    if (it != m_values.end()) ZString::stringWithStdString(out, it->second);
  }
  // Absent keys and text that does not start with a number both give 0, so a script cannot tell
  // these two apart.
  int32_t number(const char* key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? 0 : static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
  }

  // The script's settings by key. Whether a key is present matters as much as its value, since
  // absence selects null, 0 or the base class's answer.
  std::map<std::string, std::string> m_values;
};

void answer(std::string& out, const char* name, const ZString* value) {
  out += std::string(name) + " " + text(value) + "\n";
}

// Writes the value as it is, without hex, so it must not contain a line break. It serves numbers,
// flags and class names, while the overload above encodes strings.
void answer(std::string& out, const char* name, const std::string& value) {
  out += std::string(name) + " " + value + "\n";
}

// The first letter tells the type: "s" with hex for a string, "n" with the number's kind and its
// value read as a long long. A null gives "-" and any other object "?".
std::string describeValue(ZObject* value) {
  if (auto* s = zCast<ZString>(value)) return "s " + text(s);
  if (auto* n = zCast<ZNumber>(value))
    return "n" + std::to_string(n->kind()) + " " + std::to_string(n->longLongValue());
  return value ? "?" : "-";
}

// Asks one device object every question shared by the fake and the real mode, so both produce the
// same lines in the same order. The pointer s is reused throughout, so an answer is right only if
// each call sets it, to null where there is no value.
void deviceAnswers(ZDeviceInfo* info, std::string& out) {
  ZSmartPtr<ZString> s;
  info->summary(s);
  answer(out, "summary", s);
  info->osFamilyName(s);
  answer(out, "familyName", s);
  info->osTag(s);
  answer(out, "tag", s);
  info->osVersionString(s);
  answer(out, "versionString", s);
  info->osReleaseName(s);
  answer(out, "releaseName", s);
  info->osProductName(s);
  answer(out, "productName", s);
  info->osEdition(s);
  answer(out, "edition", s);
  info->osServicePack(s);
  answer(out, "servicePack", s);
  info->deviceUID(s);
  answer(out, "deviceUID", s);
  info->hardwareUID(s);
  answer(out, "hardwareUID", s);
  info->model(s);
  answer(out, "model", s);
  info->serialNumber(s);
  answer(out, "serial", s);
  info->cpuBrand(s);
  answer(out, "cpuBrand", s);
  info->cpuArchitectureName(s);
  answer(out, "archName", s);
  info->localHostName(s);
  answer(out, "localHostName", s);
  info->computerName(s);
  answer(out, "computerName", s);
  info->userName(s);
  answer(out, "userName", s);
  info->fullUserName(s);
  answer(out, "fullUserName", s);
  info->applicationVersion(s);
  answer(out, "applicationVersion", s);
  answer(out, "arch", std::to_string(info->cpuArchitecture()));
  answer(out, "count", std::to_string(info->processorCount()));
  answer(out, "logical", std::to_string(info->logicalCoreCount()));
  answer(out, "physical", std::to_string(info->physicalCoreCount()));
  answer(out, "mhz", std::to_string(info->cpuSpeedMHz()));
  answer(out, "family", std::to_string(info->osFamily()));
  // Starts at -1 so that a part the call leaves unwritten can be told from a real 0.
  int32_t v[3] = {-1, -1, -1};
  info->osVersion(&v[0], &v[1], &v[2]);
  // Prints nothing: this call exercises the case of a caller that wants none of the parts.
  info->osVersion(nullptr, nullptr, nullptr);
  answer(out, "version", std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]));
  // One digit per question, known only by its position: ten for macOS from 10.6 to 10.15, then,
  // after clear(), six for Windows from Vista to 11 with build 17763 between 10 and 11.
  std::string bits;
  for (bool b : {info->isMacOS10_6OrLater(), info->isMacOS10_7OrLater(), info->isMacOS10_8OrLater(),
                 info->isMacOS10_9OrLater(), info->isMacOS10_10OrLater(), info->isMacOS10_11OrLater(),
                 info->isMacOS10_12OrLater(), info->isMacOS10_13OrLater(), info->isMacOS10_14OrLater(),
                 info->isMacOS10_15OrLater()})
    bits += b ? '1' : '0';
  answer(out, "mac", bits);
  bits.clear();
  for (bool b : {info->isWindowsVistaOrLater(), info->isWindows7OrLater(), info->isWindows8OrLater(),
                 info->isWindows10OrLater(), info->isWindows10Build17763OrLater(),
                 info->isWindows11OrLater()})
    bits += b ? '1' : '0';
  answer(out, "windows", bits);
  answer(out, "flags", std::to_string(info->platformFlagA()) + std::to_string(info->platformFlagB()));
  // The starting values 9 and -5 show up in the answer when a parameter is not written. If the
  // call sets none of them, the line ends in "9 9 -5.000000 -5.0" after the result code.
  uint8_t hasSource = 9, onPower = 9;
  double level = -5, left = -5;
  const ZResult power = info->powerSourceStatus(&hasSource, &onPower, &level, &left);
  char powerText[128];
  std::snprintf(powerText, sizeof powerText, "%d %d %d %.6f %.1f", static_cast<int>(power), hasSource,
                onPower, level, left);
  answer(out, "power", powerText);
  // With all pointers null only the result code can be reported.
  answer(out, "powerNull", std::to_string(static_cast<int>(
                               info->powerSourceStatus(nullptr, nullptr, nullptr, nullptr))));
  // Comes from a free function and not from info, so the fake's settings have no direct part in
  // it.
  answer(out, "locale", hexText(nsfoundation::currentLocaleIdentifier()));

  ZSmartPtr<ZMutableDictionary> properties;
  info->properties(properties);
  ZSmartPtr<ZMutableArray> keys;
  // Property lines follow the order in which allKeys() returns the keys, with no sorting here.
  // Without a properties dictionary no "prop" line is written.
  if (properties) properties->allKeys(keys);
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    ZSmartPtr<ZObject> value;
    properties->objectForKey(value, key);
    out += "prop " + text(key) + " " + describeValue(value) + "\n";
  }
}

// Turns the lines into settings, splitting at the first '=', so "a=1=2" sets "a" to "1=2". Lines
// without '=' are ignored, and a repeated key keeps its last value.
ZResult fakeDevice(const std::string& in, std::string& out) {
  std::map<std::string, std::string> values;
  for (const std::string& line : crosscheck::splitFields(in, '\n')) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  ZSmartPtr<FakeDeviceInfo> info(new FakeDeviceInfo(values));
  deviceAnswers(info, out);
  // The unique identifier is printed only in this mode; realDevice() does not ask for it.
  ZSmartPtr<ZString> s;
  info->uniqueID(s);
  answer(out, "uniqueID", s);
  answer(out, "usage", std::to_string(info->processCPUUsage()));
  return kZResultOK;
}

// With an argument it reads a Linux device object over that root, otherwise the shared one. The
// "sameShared" line appears only in the second case.
ZResult realDevice(int argc, char** argv, std::string& out) {
  ZSmartPtr<ZDeviceInfo> info;
  if (argc >= 2) {
    info = new ZDeviceInfoLinux(argv[1]);
  } else {
    ZDeviceInfo::shared(info);
    ZSmartPtr<ZDeviceInfo> again;
    // Asked a second time to compare the pointers: "1" needs a non-null object that is the same
    // both times.
    ZDeviceInfo::shared(again);
    answer(out, "sameShared", std::string(info && info == again ? "1" : "0"));
  }
  // Comes after the "sameShared" line, so when nothing is registered the text still says 0 beside
  // the failed result.
  if (!info) return kZResultFail;
  answer(out, "class", std::string(info->className()));
  deviceAnswers(info, out);
  const double first = info->processCPUUsage();
  const double second = info->processCPUUsage();
  answer(out, "usage", std::to_string(first) + " " + std::to_string(second));
  return kZResultOK;
}

// Overrides only the code, so architectureName() is the base class's own mapping from code to
// name. machine() uses it to ask for names of processors other than the one it runs on.
class FakeCPUInfo : public ZCPUInfo {
 public:
  explicit FakeCPUInfo(int32_t code) : m_code(code) {}
  int32_t architecture() const override { return m_code; }

 private:
  int32_t m_code;
};

// Runs a series of separate checks, each leaving its own lines. Only a missing processor object
// ends the run with a failure; the other checks put their failures into the text and go on.
ZResult machine(std::string& out) {
  ZSmartPtr<ZCPUInfo> cpu, again;
  ZCPUInfo::sharedInfo(cpu);
  ZCPUInfo::sharedInfo(again);
  if (!cpu) return kZResultFail;
  answer(out, "cpuSame", std::string(cpu == again ? "1" : "0"));
  answer(out, "cpuClass", std::string(cpu->className()));
  answer(out, "cpuArch", std::to_string(cpu->architecture()));
  ZSmartPtr<ZString> s;
  cpu->architectureName(s);
  answer(out, "cpuArchName", s);
  // Six digits in the order of the calls below, again known only by position.
  std::string bits;
  for (bool b : {cpu->hasMMX(), cpu->hasSSE(), cpu->hasSSE2(), cpu->hasMMXExtensions(), cpu->has3DNow(),
                 cpu->has3DNowExtensions()})
    bits += b ? '1' : '0';
  answer(out, "cpuFlags", bits);
  // Nine codes, answered as archName-1 to archName7.
  for (int32_t code = -1; code <= 7; ++code) {
    ZSmartPtr<FakeCPUInfo> fake(new FakeCPUInfo(code));
    fake->architectureName(s);
    answer(out, ("archName" + std::to_string(code)).c_str(), s);
  }

  // The three clocks are read one straight after another. If they share one source, the
  // microseconds times 1000 are at most the nanoseconds, and these at most the system reading, so
  // the order of these lines must stay.
  const uint64_t micro = monotonicMicroseconds();
  const uint64_t nano = monotonicNanoseconds();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before the multiplication, because 5 seconds and 7 nanoseconds already
  // make 5000000007, more than 32 bits hold.
  const uint64_t clockNano = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  answer(out, "clock", std::to_string(micro) + " " + std::to_string(nano) + " " + std::to_string(clockNano));
  uint64_t last = monotonicMicroseconds();
  bool steady = true;
  for (int i = 0; i < 10000; ++i) {
    const uint64_t next = monotonicMicroseconds();
    // Equal readings are accepted, since two calls can fall within the same microsecond. Once
    // false, the flag stays false for the rest of the loop.
    steady = steady && next >= last;
    last = next;
  }
  answer(out, "steady", std::string(steady ? "1" : "0"));

  uint8_t bytes[64] = {};
  answer(out, "random0", std::to_string(static_cast<int>(ZRandom::systemRandomBytes(bytes, 0))));
  // The buffer starts as zeros, so bytes the call did not fill would show as zeros in the hex.
  const ZResult r = ZRandom::systemRandomBytes(bytes, sizeof bytes);
  answer(out, "random64", std::to_string(static_cast<int>(r)) + " " +
                              hexText(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes)));
  // The starting values lie at the far ends, so the first non-negative draw replaces both (or
  // equals the lowest).
  int32_t lowest = INT32_MAX, highest = -1;
  for (int i = 0; i < 2000; ++i) {
    const int32_t n = randomNumber();
    lowest = std::min(lowest, n);
    highest = std::max(highest, n);
  }
  answer(out, "randomNumber", std::to_string(lowest) + " " + std::to_string(highest));
  seedRandom(12345);
  std::string seq1, seq2;
  for (int i = 0; i < 5; ++i) seq1 += std::to_string(randomNumber()) + ",";
  // Seeding again with the same value should restart the sequence, so the two lists on the
  // "seeded" line can be compared. No other draw may come between a seeding and its five numbers.
  seedRandom(12345);
  for (int i = 0; i < 5; ++i) seq2 += std::to_string(randomNumber()) + ",";
  answer(out, "seeded", seq1 + " " + seq2);

  ZSmartPtr<ZDLLPosix> dll;
  ZDLLPosix::create(dll);
  // Asked before any open on this object, to show what it reports when nothing has failed yet.
  dll->lastError(s);
  answer(out, "dllErrorBefore", s);
  ZSmartPtr<ZString> empty;
  ZString::stringWithUTF8String(empty, "");
  answer(out, "dllOpenEmpty", std::to_string(static_cast<int>(dll->open(empty))));
  answer(out, "dllMalloc", std::string(dll->symbol("malloc") ? "1" : "0"));
  answer(out, "dllMissing", std::string(dll->symbol("no_such_symbol_zz9") ? "1" : "0"));
  answer(out, "dllNullName", std::string(dll->symbol(nullptr) ? "1" : "0"));
  // The null and the missing path each get an object of their own, so the library state held by
  // the first one does not influence their results.
  ZSmartPtr<ZDLLPosix> other;
  ZDLLPosix::create(other);
  answer(out, "dllOpenNull", std::to_string(static_cast<int>(other->open(nullptr))));
  ZSmartPtr<ZDLLPosix> missing;
  ZDLLPosix::create(missing);
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, "/nonexistent/libzz9.so");
  answer(out, "dllOpenMissing", std::to_string(static_cast<int>(missing->open(path))));
  missing->lastError(s);
  // Only the presence of a message is reported, since its wording comes from the system and
  // varies.
  answer(out, "dllError", std::string(s && s->length() > 0 ? "1" : "0"));

  ZSmartPtr<ZPipePosix> pipe;
  ZPipePosix::create(pipe);
  // Remains "-" when the pipe, a handle, the write or the first read fails.
  std::string piped = "-";
  if (pipe) {
    ZSmartPtr<ZFileHandle> reader, writer;
    pipe->fileHandleForReading(reader);
    pipe->fileHandleForWriting(writer);
    int64_t n = 0;
    char buffer[16] = {};
    // Five bytes fit into an empty pipe, so the write returns although nobody is reading yet.
    if (reader && writer && writer->write("hello", 5, &n).succeeded() && n == 5) {
      // Both this handle and the pipe object must go before the second read. While a write end is
      // open, a read on an empty pipe waits instead of reporting the end.
      writer = nullptr;
      pipe = nullptr;  // the write end closes with its last holder
      int64_t got = 0;
      // The length is taken from the read, not from a terminator, because the pipe carries five
      // bytes without a NUL.
      if (reader->read(buffer, sizeof buffer, &got).succeeded()) piped = std::string(buffer, got);
      // Starts at -1 so that a count left unwritten differs from the 0 that marks the end of the
      // data. The full answer is then "hello 0".
      int64_t end = -1;
      ignoreResult(reader->read(buffer, sizeof buffer, &end),
                   "the test checks the outcome, not this call");
      piped += " " + std::to_string(end);
    }
  }
  answer(out, "pipe", piped);

  ZSmartPtr<ZDeviceAudioSession> audio;
  ZDeviceAudioSession::create(audio);
  answer(out, "audioClass", std::string(audio ? audio->className() : "-"));
  std::string results;
  // The result codes are listed in the order of these categories. Where no session exists, -99
  // stands in for each of them.
  for (int32_t category : {2, 3, 4, 0, 99})
    results += std::to_string(audio ? static_cast<int>(audio->activate(category, 0)) : -99) + " ";
  answer(out, "audio", results);
  return kZResultOK;
}

}  // namespace

// Returns whether the mode belongs to this group. For an unknown mode it returns false with out
// and result untouched, so the caller can look for the mode elsewhere. Only devinfo uses argc and
// argv, and only cmdline and devinfo-fake read the input.
bool commandLineModes(const std::string& mode, int argc, char** argv, const std::string& in,
                      std::string& out, ZResult* result) {
  if (mode == "cmdline") {
    *result = commandLineCase(in, out);
  } else if (mode == "cmdline-shared") {
    // Both pointers are held at the same time, so equal addresses really mean one object and not a
    // reused address.
    ZSmartPtr<ZCommandLine> a, b;
    ZCommandLine::create(a);
    ZCommandLine::create(b);
    out = !a ? "null" : (a == b ? "same" : "different");
    *result = kZResultOK;
  } else if (mode == "devinfo-fake") {
    *result = fakeDevice(in, out);
  } else if (mode == "devinfo") {
    *result = realDevice(argc, argv, out);
  } else if (mode == "machine") {
    *result = machine(out);
  } else {
    return false;
  }
  return true;
}
