// codec_tool modes over the logger, the debug prints, the class registry,
// the error object and the UI text lookup (see logger_crosscheck.py).
//
//   codec_tool logger        a program on standard input, one command a line,
//                            words separated by spaces, texts in hex ("-" for
//                            none, "=" for an empty tag); one answer line per command that answers:
//     fmt FLAGS JSON LEVEL TIME THREAD TAG OBJECT MSG
//                            a line formatted by an output whose fields are the
//                            FLAGS bits (1 time, 2 date, 4 thread, 8 tag,
//                            16 object); TIME seconds since 2001, OBJECT an
//                            address in hex (0 for none) -> hex of the text
//     dump LEVEL BYTES       logHexDump through the shared logger -> "n" and
//                            then hex of each line
//     new                    a fresh logger without outputs
//     out LEVEL              adds an output without fields over its own text
//     mem N                  setMemoryOutput(N)
//     mute TAG               muteTag
//     log LEVEL TAG MSG      logs one line
//     show                   -> per output "o" and hex of its text; then "m"
//                            and hex of each memory line, or "m-" without
//     threads N M LEN        N threads log M lines of LEN bytes each into a
//                            stream, a text and a memory output -> hex of the
//                            stream bytes, hex of the text, then "m" and hex
//                            of each memory line
//     reg                    a fresh class registry
//     impl CLASS SERVICE PRIO, module NAME
//     count NAME, create NAME N, count0 NAME, create0 NAME N, single NAME
//                            -> the answer ("-" for null)
//     reglog                 -> hex of each line the registry logged so far
//     error CODE TEXT        -> hex of the description and of the human text
//                            of errorWithCode with a dictionary {x: TEXT}
//                            (none for "-"), then the same for
//                            errorWithHumanReadableText(TEXT)
//     shared                 the shared logger made anew -> "s" and each output
//                            as CLASS:LEVEL:FLAGS
//     action MSG             logAction and logDescription of MSG -> hex of
//                            what the shared logger wrote
//     file PATH              createFileOutput at level 2 logs "line" (level 2)
//                            and "hidden" (level 3) -> "ok" or "null"
//     loc KEY                -> hex of localizedString and of
//                            localizedStringForString, "-" for null
//   codec_tool logger-print  prints to standard output through the debug
//                            prints only:
//     hex LEVEL BYTES, object TEXT|-, regdump (of the last "impl" program
//     given in the same input)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDebug.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutput.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZTextToString.h"
#include "foundation/ZResult.h"

#include "ToolBytes.h"

namespace {

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

std::string hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string utf8(const ZString* s) { return s ? s->stdString() : std::string(); }

std::string hexOrDash(const ZString* s) { return s ? hex(utf8(s)) : std::string("-"); }

// An output that writes every line with the flags chosen by the caller.
class ProbeOutput : public ZLoggerOutput {
 public:
  ProbeOutput(int32_t lvl, int flags) {
    level = lvl;
    showTime = flags & 1;
    showDate = flags & 2;
    showThread = flags & 4;
    showTag = flags & 8;
    showObject = flags & 16;
  }
  void write(const ZLoggerLine& line, const char* format, va_list args) override {
    if (line.level > level) return;
    formatLine(m_text, line, format, args);
    ignoreResult(m_text->writeCharacter(u'\n'), "the test checks the outcome, not this call");
  }
  int32_t highestLevelWritten() const override { return level; }
  std::string text() const { return utf8(m_string); }
  // Formats one line into a fresh text.
  std::string format(const ZLoggerLine& line, const char* fmt, ...) {
    ZSmartPtr<ZMutableString> s;
    ZMutableString::create(s);
    ZSmartPtr<ZTextToString> t(new ZTextToString);
    t->setString(s);
    va_list args;
    va_start(args, fmt);
    formatLine(t, line, fmt, args);
    va_end(args);
    return utf8(s);
  }

 private:
  ZSmartPtr<ZMutableString> m_string = [] {
    ZSmartPtr<ZMutableString> s;
    ZMutableString::create(s);
    return s;
  }();
  ZSmartPtr<ZTextToString> m_text = [this] {
    ZSmartPtr<ZTextToString> t(new ZTextToString);
    t->setString(m_string);
    return t;
  }();
};

std::string memoryAnswer(ZLogger* logger) {
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  if (!lines) return "m-\n";
  std::string out = "m";
  for (uint64_t i = 0; i < lines->count(); ++i)
    out += " " + hex(utf8(zCast<ZString>(lines->objectAtIndexUnretained(i))));
  return out + "\n";
}

// Probe objects made by the registry's creators: one creator per class.
class ProbeClass : public ZObject {
  Z_DECLARE_CLASS(ProbeClass, ZObject)

 public:
  explicit ProbeClass(int k) : kind(k) {}
  int kind;
  int serial = ++gSerial;
  static int gSerial;
};
int ProbeClass::gSerial = 0;
Z_CLASS_NAME_DEF(ProbeClass);

template <int K>
ZObject* makeProbe() {
  return new ProbeClass(K);
}
ZObject* makeNothing() { return nullptr; }
constexpr int kProbeKinds = 12;
const ZClassCreator kCreators[kProbeKinds] = {
    makeProbe<0>, makeProbe<1>, makeProbe<2>, makeProbe<3>, makeProbe<4>,  makeProbe<5>,
    makeProbe<6>, makeProbe<7>, makeProbe<8>, makeProbe<9>, makeProbe<10>, makeNothing};

std::string probeAnswer(const ZSmartPtr<ZObject>& o) {
  if (!o) return "-";
  auto* p = zCast<ProbeClass>(o.get());
  return p ? std::to_string(p->kind) + ":" + std::to_string(p->serial) : "?";
}

// Interned names: mode 1 compares the constants' addresses.
struct Names {
  std::deque<std::string> store;
  std::map<std::string, const char*> byText;
  const char* get(const std::string& s) {
    auto it = byText.find(s);
    if (it != byText.end()) return it->second;
    store.push_back(s);
    return byText[s] = store.back().c_str();
  }
};

struct Program {
  ZSmartPtr<ZLogger> logger;
  std::vector<ZSmartPtr<ProbeOutput>> outputs;
  ZSmartPtr<ZClassFactory> registry;
  Names names;
  std::unique_ptr<ZLogCapture> capture;
};

void logTo(ZLogger* logger, int32_t level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger->logv(level, tag, nullptr, format, args);
  va_end(args);
}

const char* tagOf(const std::string& word, std::string& keep) {
  if (word == "-") return nullptr;
  keep = word == "=" ? std::string() : unhex(word);
  return keep.c_str();
}

std::string threadsAnswer(int n, int m, int len) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  auto* recording = new crosscheck::RecordingOutput;
  ZSmartPtr<ZOutputStream> stream(recording);
  ZSmartPtr<ZLoggerOutputStream> streamOutput;
  ZLogger::createStreamOutput(streamOutput, 3, stream);
  streamOutput->showThread = streamOutput->showTag = true;
  streamOutput->showTime = streamOutput->showObject = false;
  logger->addOutput(streamOutput);
  ZSmartPtr<ProbeOutput> probe(new ProbeOutput(3, 8));
  logger->addOutput(probe);
  logger->setMemoryOutput(static_cast<int64_t>(n) * m);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      std::string pad(static_cast<size_t>(len), static_cast<char>('a' + t % 26));
      for (int i = 0; i < m; ++i) logTo(logger, 1 + i % 3, "T", "%d %d %s", t, i, pad.c_str());
    });
  }
  for (auto& th : threads) th.join();
  streamOutput->flush();
  std::string out = hex(recording->written()) + "\n" + hex(probe->text()) + "\n";
  return out + memoryAnswer(logger);
}

}  // namespace

ZResult loggerProgram(const std::string& in, std::string& out) {
  Program p;
  std::istringstream lines(in);
  std::string text;
  while (std::getline(lines, text)) {
    std::istringstream words(text);
    std::string op;
    words >> op;
    if (op == "fmt") {
      int flags = 0, json = 0, level = 0;
      double time = 0;
      uint64_t thread = 0, object = 0;
      std::string tagWord, msgWord, tagKeep;
      words >> flags >> json >> level >> time >> thread >> tagWord >> std::hex >> object >>
          std::dec >> msgWord;
      ZLoggerLine line;
      line.level = level;
      line.tag = tagOf(tagWord, tagKeep);
      line.object = reinterpret_cast<const void*>(static_cast<uintptr_t>(object));
      line.thread = static_cast<pthread_t>(thread);
      line.json = json != 0;
      line.m_time = time;
      line.m_hasTime = true;
      ZSmartPtr<ProbeOutput> probe(new ProbeOutput(3, flags));
      const std::string msg = msgWord == "-" ? std::string() : unhex(msgWord);
      out += hex(probe->format(line, "%s", msg.c_str())) + "\n";
    } else if (op == "dump") {
      int level = 0;
      std::string bytesWord;
      words >> level >> bytesWord;
      ZSmartPtr<ZLogger> shared;
      ZLogger::sharedLogger(shared);
      shared->setOSLogOutput(0);
      shared->setMemoryOutput(0);
      ZSmartPtr<ProbeOutput> probe(new ProbeOutput(3, 0));
      shared->setDebugOutput(probe);
      const std::string bytes = bytesWord == "-" ? std::string() : unhex(bytesWord);
      logHexDump("Dump", nullptr, level, bytesWord == "-" ? nullptr : bytes.data(), bytes.size());
      shared->setDebugOutput(nullptr);
      std::string dumped = probe->text();
      out += "n";
      size_t start = 0;
      for (size_t nl; (nl = dumped.find('\n', start)) != std::string::npos; start = nl + 1)
        out += " " + hex(dumped.substr(start, nl - start));
      out += "\n";
    } else if (op == "shared") {
      // The shared logger made anew carries only the outputs of creation.
      ZSmartPtr<ZLogger> old;
      ZLogger::sharedLogger(old);
      old->addOutput(ZSmartPtr<ZLoggerOutput>(new ProbeOutput(3, 0)));
      old = nullptr;
      ZLogger::releaseShared();
      ZSmartPtr<ZLogger> shared;
      ZLogger::sharedLogger(shared);
      ZSmartPtr<ZMutableArray> all;
      shared->outputs(all);
      std::string answer = "s";
      for (uint64_t i = 0; i < all->count(); ++i) {
        auto* o = zCast<ZLoggerOutput>(all->objectAtIndexUnretained(i));
        answer += std::string(" ") + o->className() + ":" + std::to_string(int32_t(o->level)) +
                  ":" +
                  std::to_string(o->showTime + 2 * o->showDate + 4 * o->showThread +
                                 8 * o->showTag + 16 * o->showObject);
      }
      out += answer + "\n";
    } else if (op == "action") {
      std::string word;
      words >> word;
      ZSmartPtr<ZLogger> shared;
      ZLogger::sharedLogger(shared);
      ZSmartPtr<ProbeOutput> probe(new ProbeOutput(3, 0));
      shared->setDebugOutput(probe);
      const std::string msg = unhex(word);
      logAction("Act", nullptr, "%s", msg.c_str());
      ZSmartPtr<ZString> printed;
      ZString::stringWithUTF8String(printed, msg.c_str());
      logDescription("Act", nullptr, 3, printed);
      shared->setDebugOutput(nullptr);
      out += hex(probe->text()) + "\n";
    } else if (op == "file") {
      // A file output appends to its file and is null where none can be made.
      std::string word;
      words >> word;
      ZSmartPtr<ZString> path;
      ZString::stringWithUTF8String(path, unhex(word).c_str());
      ZSmartPtr<ZLoggerOutputStream> file;
      ZLogger::createFileOutput(file, 2, path);
      if (!file) {
        out += "null\n";
        continue;
      }
      file->showTime = file->showObject = false;
      ZSmartPtr<ZLogger> logger(new ZLogger);
      logger->addOutput(file);
      logTo(logger, 2, "F", "%s", "line");
      logTo(logger, 3, "F", "%s", "hidden");
      file->flush();
      out += "ok\n";
    } else if (op == "new") {
      p.logger = new ZLogger;
      p.outputs.clear();
    } else if (op == "out") {
      int level = 0;
      words >> level;
      p.outputs.emplace_back(new ProbeOutput(level, 0));
      p.logger->addOutput(p.outputs.back());
    } else if (op == "mem") {
      int64_t n = 0;
      words >> n;
      p.logger->setMemoryOutput(n);
    } else if (op == "mute") {
      std::string word;
      words >> word;
      ZSmartPtr<ZString> tag;
      ZString::stringWithUTF8String(tag, unhex(word).c_str());
      p.logger->muteTag(tag);
    } else if (op == "log") {
      int level = 0;
      std::string tagWord, msgWord, tagKeep;
      words >> level >> tagWord >> msgWord;
      const std::string msg = msgWord == "-" ? std::string() : unhex(msgWord);
      logTo(p.logger, level, tagOf(tagWord, tagKeep), "%s", msg.c_str());
    } else if (op == "show") {
      for (auto& o : p.outputs) out += "o " + hex(o->text()) + "\n";
      out += memoryAnswer(p.logger);
    } else if (op == "threads") {
      int n = 0, m = 0, len = 0;
      words >> n >> m >> len;
      out += threadsAnswer(n, m, len);
    } else if (op == "reg") {
      p.registry = new ZClassFactory;
      p.capture.reset();  // one capture at a time
      p.capture = std::make_unique<ZLogCapture>();
    } else if (op == "impl" || op == "module") {
      std::string cls, service;
      int32_t priority = 1;
      words >> cls;
      if (op == "impl") words >> service >> priority;
      const int kind = std::atoi(cls.c_str() + 1);
      const ZClassCreator creator = kCreators[kind % kProbeKinds];
      if (op == "impl")
        p.registry->registerImplementation(p.names.get(cls), p.names.get(service), creator,
                                           priority);
      else
        p.registry->registerModule(p.names.get(cls), creator);
    } else if (op == "count" || op == "count0") {
      std::string name;
      words >> name;
      const std::string copy = name;
      out += std::to_string(op == "count" ? p.registry->implementationCount(
                                                ZClassFactory::kCompareAddress, p.names.get(name))
                                          : p.registry->implementationCount(
                                                ZClassFactory::kCompareCharacters, copy.c_str())) +
             "\n";
    } else if (op == "create" || op == "create0") {
      std::string name;
      uint64_t n = 0;
      words >> name >> n;
      const std::string copy = name;
      ZSmartPtr<ZObject> made;
      if (op == "create")
        p.registry->createImplementation(made, ZClassFactory::kCompareAddress, p.names.get(name), n);
      else
        p.registry->createImplementation(made, ZClassFactory::kCompareCharacters, copy.c_str(), n);
      out += probeAnswer(made) + "\n";
    } else if (op == "single") {
      std::string name;
      words >> name;
      ZSmartPtr<ZObject> made;
      p.registry->singleton(made, ZClassFactory::kCompareAddress, p.names.get(name));
      out += probeAnswer(made) + "\n";
    } else if (op == "terminate") {
      p.registry->terminate();
    } else if (op == "reglog") {
      std::string answer = "l";
      if (p.capture)
        for (const std::string& l : p.capture->lines()) answer += " " + hex(l);
      out += answer + "\n";
    } else if (op == "error") {
      int32_t code = 0;
      std::string word;
      words >> code >> word;
      ZSmartPtr<ZDictionary> info;
      ZSmartPtr<ZString> value;
      if (word != "-") {
        ZString::stringWithUTF8String(value, unhex(word).c_str());
        ZSmartPtr<ZString> key;
        ZString::stringWithUTF8String(key, "x");
        ZDictionary::dictionaryWithObjectForKey(info, value, key);
      }
      ZSmartPtr<ZError> error;
      ZError::errorWithCode(error, code, info);
      ZSmartPtr<ZString> description, human, infoDescription;
      error->description(description);
      error->humanReadableText(human);
      if (info) info->description(infoDescription);
      out += hexOrDash(description) + " " + hexOrDash(human) + " " + hexOrDash(infoDescription);
      if (value) {
        ZSmartPtr<ZError> named;
        ZError::errorWithHumanReadableText(named, value);
        ZSmartPtr<ZDictionary> namedInfo;
        named->userInfo(namedInfo);
        ZSmartPtr<ZString> d, h, id;
        named->description(d);
        named->humanReadableText(h);
        if (namedInfo) namedInfo->description(id);
        out += " " + std::to_string(named->code()) + " " + hexOrDash(d) + " " + hexOrDash(h) +
               " " + hexOrDash(id);
      }
      out += "\n";
    } else if (op == "loc") {
      std::string word;
      words >> word;
      const std::string key = unhex(word);
      ZSmartPtr<ZString> a, b, keyString;
      localizedString(a, word == "-" ? nullptr : key.c_str(), "[Common] Probe - text");
      if (word != "-") ZString::stringWithUTF8String(keyString, key.c_str());
      localizedStringForString(b, keyString);
      out += hexOrDash(a) + " " + hexOrDash(b) + "\n";
    } else if (!op.empty()) {
      return kZResultInvalidArguments;
    }
  }
  return kZResultOK;
}

ZResult loggerPrintProgram(const std::string& in, std::string& /*out*/) {
  Names names;
  ZSmartPtr<ZClassFactory> registry(new ZClassFactory);
  std::istringstream lines(in);
  std::string text;
  while (std::getline(lines, text)) {
    std::istringstream words(text);
    std::string op;
    words >> op;
    if (op == "hex") {
      int level = 0;
      std::string word;
      words >> level >> word;
      const std::string bytes = word == "-" ? std::string() : unhex(word);
      debugHexDump(word == "-" ? nullptr : bytes.data(), bytes.size(), level);
    } else if (op == "object") {
      std::string word;
      words >> word;
      ZSmartPtr<ZString> s;
      if (word != "-") ZString::stringWithUTF8String(s, unhex(word).c_str());
      debugPrintObject(s);
    } else if (op == "impl") {
      std::string cls, service;
      int32_t priority = 1;
      words >> cls >> service >> priority;
      registry->registerImplementation(names.get(cls), names.get(service),
                                       kCreators[std::atoi(cls.c_str() + 1) % kProbeKinds],
                                       priority);
    } else if (op == "regdump") {
      registry->dump();
    }
  }
  return kZResultOK;
}
