// The printer list, raw print jobs and the random stream, driven by a small
// program of text lines for printers_crosscheck.py and
// random_stream_crosscheck.py. Byte strings travel as hex ("-" for none);
// every command answers one line.
//
//   printers-list                one line per listed queue: the name in hex
//                                and 0 or 1 for the default flag
//   printers-job                 commands, one a line:
//     new                        a job from the registry (drops the old one)
//     drop                       releases the job (its destructor closes it)
//     open TITLE PRINTER         -> "open RESULT JOBID"
//     write HEX                  -> "write STATUS"
//     write-len LENGTH NULLBUF   a raw length (may be negative), with a null
//                                buffer when NULLBUF is 1 -> "write STATUS"
//     close                      -> "close JOBID"
//     log                        -> "log N" then N lines "L HEX" of the lines
//                                logged since the last log command
//   random                       commands, one a line:
//     create                     the registry's stream -> "create 0|1 CLASS"
//     device PATH FALLBACK       a device stream over the two paths
//     read N COUNTPTR            one read; COUNTPTR 0 passes no count ->
//                                "read RESULT COUNT HEX" (COUNT "-" when
//                                not stored)
//     read-size N                as read, without the bytes
//     fully N                    readFully -> "fully RESULT COUNT HEX"
//     wait SECONDS               -> "wait RESULT"
//     poll EVENTS                -> "poll BITS"
//     cast NAME                  -> "cast 0|1" for the class's own constant
//     counter                    -> "counter N", the stream's bytes read
//     log                        as above
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZRandomStream.h"
#include "foundation/services/ZRandomStreamApple.h"
#include "foundation/services/ZSystemPrinterEnumerator.h"
#include "foundation/services/ZSystemPrinterInfo.h"
#include "foundation/services/ZSystemPrinterJob.h"
#include "foundation/services/ZSystemPrinterJobMac.h"

#include "ToolBytes.h"

namespace {

std::string toHex(const void* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out.empty() ? "-" : out;
}

std::string fromHex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

ZSmartPtr<ZString> str(const std::string& bytes) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, bytes.c_str());
  return s;
}

// The lines logged since the previous call.
void drainLog(std::unique_ptr<ZLogCapture>& capture, std::string& out) {
  std::vector<std::string> lines = capture->lines();
  // One capture at a time: the old one goes before the new one starts.
  capture.reset();
  capture = std::make_unique<ZLogCapture>();
  out += "log " + std::to_string(lines.size()) + "\n";
  for (const std::string& line : lines) out += "L " + toHex(line.data(), line.size()) + "\n";
}

ZResult printersList(std::string& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 ZSystemPrinterEnumerator::kClassName, 0);
  ZSmartPtr<ZSystemPrinterEnumerator> enumerator = object.cast<ZSystemPrinterEnumerator>();
  if (!enumerator) return kZResultFail;
  ZSmartPtr<ZMutableArray> printers;
  enumerator->printers(printers);
  if (!printers) return kZResultFail;
  for (uint64_t i = 0; i < printers->count(); ++i) {
    auto* info = zCast<ZSystemPrinterInfo>(printers->objectAtIndexUnretained(i));
    if (!info || !info->name()) return kZResultFail;
    std::string name = info->name()->stdString();
    out += toHex(name.data(), name.size()) + " " + (info->isDefault() ? "1" : "0") + "\n";
  }
  return kZResultOK;
}

ZResult printersJob(const std::string& in, std::string& out) {
  auto capture = std::make_unique<ZLogCapture>();
  ZSmartPtr<ZSystemPrinterJob> job;
  std::istringstream lines(in);
  std::string line;
  auto jobId = [&job] {
    auto* cups = zCast<ZSystemPrinterJobMac>(job.get());
    return cups ? cups->jobId() : -1;
  };
  while (std::getline(lines, line)) {
    std::vector<std::string> f = crosscheck::splitFields(line, ' ');
    const std::string& op = f[0];
    if (op == "new") {
      job.reset();
      ZSystemPrinterJob::create(job);
      out += job ? "new 1\n" : "new 0\n";
    } else if (op == "drop") {
      job.reset();
      out += "drop\n";
    } else if (!job) {
      if (op == "log") drainLog(capture, out);
      else return kZResultFail;
    } else if (op == "open" && f.size() == 3) {
      ZResult r = job->open(str(fromHex(f[1])), str(fromHex(f[2])));
      out += "open " + std::to_string(static_cast<int32_t>(r)) + " " + std::to_string(jobId()) +
             "\n";
    } else if (op == "write" && f.size() == 2) {
      std::string bytes = fromHex(f[1]);
      // A copy of exactly the piece, so that the sanitizer sees any read past it.
      std::unique_ptr<char[]> piece(new char[bytes.size() + 1]);
      bytes.copy(piece.get(), bytes.size());
      out += "write " +
             std::to_string(job->write(piece.get(), static_cast<int32_t>(bytes.size()))) + "\n";
    } else if (op == "write-len" && f.size() == 3) {
      const char filler[16] = {};
      const auto length = static_cast<int32_t>(std::strtol(f[1].c_str(), nullptr, 10));
      out += "write " + std::to_string(job->write(f[2] == "1" ? nullptr : filler, length)) + "\n";
    } else if (op == "close") {
      job->close();
      out += "close " + std::to_string(jobId()) + "\n";
    } else if (op == "log") {
      drainLog(capture, out);
    } else {
      return kZResultFail;
    }
  }
  return kZResultOK;
}

const char* castName(const std::string& name) {
  if (name == "ZRandomStreamApple") return ZRandomStreamApple::kClassName;
  if (name == "ZRandomStream") return ZRandomStream::kClassName;
  if (name == "ZInputStream") return ZInputStream::kClassName;
  if (name == "ZStream") return ZStream::kClassName;
  if (name == "ZObject") return ZObject::kClassName;
  if (name == "MCancellable") return MCancellable::kClassName;
  if (name == "MRunLoopSourcePoll") return MRunLoopSourcePoll::kClassName;
  if (name == "MRunLoopSource") return MRunLoopSource::kClassName;
  if (name == "MRunLoopSourceNative") return MRunLoopSourceNative::kClassName;
  if (name == "ZOutputStream") return ZOutputStream::kClassName;
  if (name == "MStreamSeeking") return MStreamSeeking::kClassName;
  return nullptr;
}

ZResult randomProgram(const std::string& in, std::string& out) {
  auto capture = std::make_unique<ZLogCapture>();
  ZSmartPtr<ZInputStream> stream;
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f = crosscheck::splitFields(line, ' ');
    const std::string& op = f[0];
    if (op == "create") {
      ZSmartPtr<ZRandomStream> created;
      ZRandomStream::create(created);
      stream = created.get();
      out += std::string("create ") + (stream ? "1 " : "0 ") +
             (stream ? stream->className() : "-") + "\n";
    } else if (op == "device" && f.size() == 3) {
      std::string path = fromHex(f[1]), fallback = fromHex(f[2]);
      stream = new ZRandomStreamApple(path.c_str(), fallback.c_str());
      out += "device\n";
    } else if (op == "log") {
      drainLog(capture, out);
    } else if (!stream) {
      return kZResultFail;
    } else if ((op == "read" || op == "read-size") && f.size() >= 2) {
      const uint64_t n = std::strtoull(f[1].c_str(), nullptr, 10);
      const bool withCount = f.size() < 3 || f[2] != "0";
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[n ? n : 1]);
      const uint64_t unset = ~uint64_t{0};
      uint64_t count = unset;
      ZResult r = stream->read(buffer.get(), n, withCount ? &count : nullptr);
      out += op + " " + std::to_string(static_cast<int32_t>(r)) + " " +
             (count == unset ? "-" : std::to_string(count));
      if (op == "read")
        out += " " + toHex(buffer.get(), r.succeeded() && count != unset && count <= n ? count : 0);
      out += "\n";
    } else if (op == "fully" && f.size() == 2) {
      const uint64_t n = std::strtoull(f[1].c_str(), nullptr, 10);
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[n ? n : 1]);
      const uint64_t unset = ~uint64_t{0};
      uint64_t count = unset;
      ZResult r = stream->readFully(buffer.get(), n, &count);
      out += "fully " + std::to_string(static_cast<int32_t>(r)) + " " +
             (count == unset ? "-" : std::to_string(count)) + " " +
             toHex(buffer.get(), count != unset && count <= n ? count : 0) + "\n";
    } else if (op == "wait" && f.size() == 2) {
      ZResult r = stream->waitForDataWithTimeout(std::strtod(f[1].c_str(), nullptr));
      out += "wait " + std::to_string(static_cast<int32_t>(r)) + "\n";
    } else if (op == "poll" && f.size() == 2) {
      auto events = static_cast<ZRunLoopEvent>(std::strtoul(f[1].c_str(), nullptr, 10));
      out += "poll " + std::to_string(static_cast<uint32_t>(stream->poll(events))) + "\n";
    } else if (op == "cast" && f.size() == 2) {
      const char* name = castName(f[1]);
      out += std::string("cast ") + (name && stream->castTo(name) ? "1" : "0") + "\n";
    } else if (op == "counter") {
      out += "counter " + std::to_string(stream->bytesRead()) + "\n";
    } else {
      return kZResultFail;
    }
  }
  return kZResultOK;
}

}  // namespace

bool printerModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result) {
  if (mode == "printers-list") *result = printersList(out);
  else if (mode == "printers-job") *result = printersJob(in, out);
  else if (mode == "random") *result = randomProgram(in, out);
  else return false;
  return true;
}
