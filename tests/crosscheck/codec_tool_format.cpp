// The formatting modes of codec_tool: the printf-style formatter and the
// date texts.
//
//   format      a record: sink ('M' a mutable string, 'T' a text output),
//               format kind ('C' a UTF-8 C format, 'U' a string format),
//               the format (4-byte little-endian length, then UTF-8 bytes or
//               UTF-16LE units), an argument count (at most 2) and each argument:
//               'i' 8-byte integer, 'f' 8-byte double, 'p' 8-byte address,
//               's' a C string (length, bytes; zero added), 'S' a UTF-16
//               string (length in units, UTF-16LE units; zero added),
//               'Z' a ZString (length, UTF-8 bytes), 'n' a null pointer.
//               Out: the 8-byte conversion count and the UTF-16LE output.
//   date-rfc1123-parse | date-iso8601-parse
//               text in; the 8-byte seconds since 2001 out, or a failure
//   date-rfc1123-write
//               8-byte seconds since 1970 in; our RFC 1123 text out
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "foundation/ZDate.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToString.h"

namespace {

using Arg = std::variant<long long, double, const void*, const char*, const char16_t*,
                         const ZObject*>;

class Reader {
 public:
  explicit Reader(const std::string& in) : m_in(in) {}
  bool bytes(size_t n, std::string& out) {
    if (m_in.size() - m_pos < n) return false;
    out = m_in.substr(m_pos, n);
    m_pos += n;
    return true;
  }
  bool u32(uint32_t& v) {
    std::string b;
    if (!bytes(4, b)) return false;
    std::memcpy(&v, b.data(), 4);
    return true;
  }
  bool u64(uint64_t& v) {
    std::string b;
    if (!bytes(8, b)) return false;
    std::memcpy(&v, b.data(), 8);
    return true;
  }

 private:
  const std::string& m_in;
  size_t m_pos = 0;
};

std::u16string unitsOf(const std::string& b) {
  std::u16string u(b.size() / 2, u'\0');
  std::memcpy(u.data(), b.data(), u.size() * 2);
  return u;
}

int64_t runFormat(bool textOutput, const ZString* format, const char* cFormat,
                  const std::vector<Arg>& args, ZMutableString* target) {
  auto call = [&](auto... a) -> int64_t {
    if (textOutput) {
      ZSmartPtr<ZTextToString> text(new ZTextToString);
      text->setString(target);
      if (format)
        ignoreResult(text->writeFormat(format, a...), "the test checks the outcome, not this call");
      else
        ignoreResult(text->writeCFormat(cFormat, a...),
                     "the test checks the outcome, not this call");
      return 0;
    }
    return format ? target->appendFormat(format, a...) : target->appendCFormat(cFormat, a...);
  };
  if (args.empty()) return call();
  if (args.size() == 1) return std::visit([&](auto a) { return call(a); }, args[0]);
  return std::visit([&](auto a, auto b) { return call(a, b); }, args[0], args[1]);
}

ZResult formatRecord(const std::string& in, std::string& out) {
  Reader r(in);
  std::string head, formatBytes, countByte;
  uint32_t n = 0;
  if (!r.bytes(2, head) || !r.u32(n) || !r.bytes(n, formatBytes) || !r.bytes(1, countByte))
    return kZResultInvalidArguments;
  std::vector<Arg> args;
  // Keep every argument's storage alive until the call.
  std::vector<std::string> texts;
  std::vector<std::u16string> units;
  std::vector<ZSmartPtr<ZString>> objects;
  texts.reserve(2);
  units.reserve(2);
  for (int i = 0; i < countByte[0] && i < 2; ++i) {
    std::string kind, b;
    uint64_t v = 0;
    if (!r.bytes(1, kind)) return kZResultInvalidArguments;
    switch (kind[0]) {
      case 'i':
        if (!r.u64(v)) return kZResultInvalidArguments;
        args.emplace_back(static_cast<long long>(v));
        break;
      case 'f': {
        if (!r.u64(v)) return kZResultInvalidArguments;
        double d;
        std::memcpy(&d, &v, 8);
        args.emplace_back(d);
        break;
      }
      case 'p':
        if (!r.u64(v)) return kZResultInvalidArguments;
        args.emplace_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(v)));
        break;
      case 's':
        if (!r.u32(n) || !r.bytes(n, b)) return kZResultInvalidArguments;
        texts.push_back(b);
        args.emplace_back(texts.back().c_str());
        break;
      case 'S':
        if (!r.u32(n) || !r.bytes(size_t(n) * 2, b)) return kZResultInvalidArguments;
        units.push_back(unitsOf(b));
        args.emplace_back(units.back().c_str());
        break;
      case 'Z': {
        if (!r.u32(n) || !r.bytes(n, b)) return kZResultInvalidArguments;
        ZSmartPtr<ZString> s;
        ZString::stringWithStdString(s, b);
        objects.push_back(s);
        args.emplace_back(static_cast<const ZObject*>(s.get()));
        break;
      }
      case 'n':
        args.emplace_back(static_cast<const ZObject*>(nullptr));
        break;
      default:
        return kZResultInvalidArguments;
    }
  }
  ZSmartPtr<ZMutableString> target;
  ZMutableString::create(target);
  int64_t count;
  if (head[1] == 'U') {
    ZSmartPtr<ZString> format;
    ZString::stringWithBytes(format, formatBytes.data(), formatBytes.size(),
                             kZStringEncodingUTF16LE);
    if (!format) return kZResultFail;
    count = runFormat(head[0] == 'T', format.get(), nullptr, args, target.get());
  } else {
    count = runFormat(head[0] == 'T', nullptr, formatBytes.c_str(), args, target.get());
  }
  out.assign(reinterpret_cast<const char*>(&count), 8);
  out.append(reinterpret_cast<const char*>(target->characters()), target->length() * 2);
  return kZResultOK;
}

}  // namespace

ZResult formatConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "format") return formatRecord(in, out);
  if (mode == "date-rfc1123-parse" || mode == "date-iso8601-parse") {
    double seconds = 0;
    ZResult r = mode == "date-rfc1123-parse" ? ZDate::parseRFC1123(in.c_str(), &seconds)
                                             : ZDate::parseISO8601(in.c_str(), &seconds);
    if (r.failed()) return r;
    out.assign(reinterpret_cast<const char*>(&seconds), 8);
    return kZResultOK;
  }
  if (mode == "date-rfc1123-write") {
    if (in.size() != 8) return kZResultInvalidArguments;
    double seconds;
    std::memcpy(&seconds, in.data(), 8);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithTimeIntervalSince1970(date, seconds);
    ZSmartPtr<ZString> text;
    date->rfc1123String(text);
    if (!text) return kZResultFail;
    out = text->stdString();
    return kZResultOK;
  }
  return kZResultInvalidArguments;
}
