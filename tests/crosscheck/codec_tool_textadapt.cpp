// codec_tool modes over the text sinks and sources, the debug prints and
// the UI text lookup (see textadapt_crosscheck.py).
//
//   codec_tool textadapt        a program in, one operation a line; each
//                               operation answers one line.
//   codec_tool textadapt-print  a program of debug prints; the prints
//                               themselves are the output.
//
// UNITS is UTF-16 units in hex, four digits each; BYTES is hex, two digits
// each; "-" stands for none.
// Sinks: "sink stream FAILAT CODE [once]" (a recording stream whose write
// number FAILAT, counted from 0, and every later one answer CODE, or only
// that one with "once"; -1 never),
// "sink nostream", "sink string".
// Writes on the sink answer "RESULT W1,W2,..." with the bytes of each
// stream write, or "RESULT UNITS" of the whole target string:
// wcs ENC BYTES; wby ENC BYTES; wu8 BYTES; wutf8 BYTES; wstr UNITS;
// wsub UNITS LOC LEN; wchs UNITS; wch UNIT; wrep UNIT COUNT; wfmt NUMBER.
// Sources: "sin UNITS" (a string), "stm ENC CHUNKS FAILPOS FAILCODE BYTES"
// (a stream handing out at most the next of the comma-separated CHUNKS per
// read, 0 meaning a read that finds nothing yet; a read at byte FAILPOS
// answers FAILCODE once, -1 never). Reads: "rc" and "rp" answer "vVALUE"
// or "rRESULT".
// Texts: "locale NAME" (LC_MESSAGES); "loc KEY COMMENT" (hex UTF-8, "-"
// for null, "=" for empty) answers localizedString and localizedStringForString as hex
// UTF-8, "-" for null.
// Prints: "hex LEVEL BYTES"; "obj UNITS" (debugPrintObject, "-" null);
// "pf BYTES NUMBER" (debugPrintf of a C format with one int); "pfs UNITS
// NUMBER" (debugPrintfString).
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZDebug.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZStreamToString.h"
#include "foundation/ZString.h"
#include "foundation/ZStringTextInput.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZTextToString.h"

#include "ToolBytes.h"

namespace {

using crosscheck::bytesFromHex;
using crosscheck::hexText;

std::u16string unitsFromHex(const std::string& text) {
  std::u16string out;
  if (text == "-") return out;
  for (size_t i = 0; i + 3 < text.size(); i += 4)
    out += static_cast<char16_t>(std::strtoul(text.substr(i, 4).c_str(), nullptr, 16));
  return out;
}

std::string unitsHex(const char16_t* units, uint64_t count) {
  std::string out;
  char digits[8];
  for (uint64_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(units[i]));
    out += digits;
  }
  return out.empty() ? "-" : out;
}

ZSmartPtr<ZString> stringOf(const std::u16string& units) {
  ZSmartPtr<ZMutableString> s;
  ZMutableString::create(s);
  s->appendCharacters(units.data(), units.size());
  return ZSmartPtr<ZString>(s.get());
}

// Keeps each write apart; from write number failAt on every write fails,
// or only that one.
class SplitOutput : public ZOutputStream {
 public:
  static constexpr const char kName[] = "CodecToolSplitOutput";
  SplitOutput(int64_t failAt, ZResult code, bool once)
      : m_failAt(failAt), m_code(code), m_once(once) {}
  const char* className() const override { return kName; }
  ZResult write(const void* bytes, uint64_t length) override {
    const int64_t call = m_calls++;
    if (m_failAt >= 0 && (m_once ? call == m_failAt : call >= m_failAt)) return m_code;
    m_writes.emplace_back(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string take() {
    std::string out;
    for (const std::string& w : m_writes) out += (out.empty() ? "" : ",") + hexText(w);
    m_writes.clear();
    return out.empty() ? "-" : out;
  }

 private:
  int64_t m_failAt;
  ZResult m_code;
  bool m_once;
  int64_t m_calls = 0;
  std::vector<std::string> m_writes;
};

// Hands out bytes in the given read sizes; a size of 0 is a read that
// finds nothing yet. One read at failPos fails with failCode.
class PacedInput : public ZInputStream {
 public:
  static constexpr const char kName[] = "CodecToolPacedInput";
  PacedInput(std::string bytes, std::vector<uint64_t> chunks, int64_t failPos, ZResult failCode)
      : m_bytes(std::move(bytes)), m_chunks(std::move(chunks)), m_failPos(failPos),
        m_failCode(failCode) {
    if (m_chunks.empty()) m_chunks.push_back(UINT32_MAX);
  }
  const char* className() const override { return kName; }
  ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (m_failPos >= 0 && m_pos == static_cast<uint64_t>(m_failPos)) {
      m_failPos = -1;
      return m_failCode;
    }
    if (m_pos >= m_bytes.size()) return kZResultEOF;
    const uint64_t chunk = m_chunks[m_next++ % m_chunks.size()];
    if (chunk == 0) return kZResultSocketEmpty;
    const uint64_t n = std::min<uint64_t>({length, chunk, m_bytes.size() - m_pos});
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (bytesRead) *bytesRead = n;
    return kZResultOK;
  }

 private:
  std::string m_bytes;
  std::vector<uint64_t> m_chunks;
  int64_t m_failPos;
  ZResult m_failCode;
  uint64_t m_pos = 0;
  size_t m_next = 0;
};

std::string hexOrDash(const ZString* s) {
  if (!s) return "-";
  const char* utf8 = s->UTF8String();
  return utf8 && *utf8 ? hexText(utf8) : std::string("=");
}

struct Program {
  ZSmartPtr<MTextOutput> out;
  ZSmartPtr<ZTextToStream> textStream;
  ZSmartPtr<SplitOutput> stream;
  ZSmartPtr<ZMutableString> target;
  ZSmartPtr<MTextInput> in;

  ZResult write(const std::string& op, std::istringstream& words, bool* known) {
    std::string a, b, c;
    *known = true;
    if (op == "wcs" || op == "wby") {
      long long enc = 0;
      words >> enc >> a;
      const std::string bytes = bytesFromHex(a, "-");
      if (op == "wcs") return out->writeCString(bytes.c_str(), static_cast<ZStringEncoding>(enc));
      return textStream ? textStream->writeBytes(bytes.data(), bytes.size(), static_cast<ZStringEncoding>(enc))
                  : ZResult(kZResultNotImplemented);
    }
    if (op == "wu8" || op == "wutf8") {
      words >> a;
      const std::string bytes = bytesFromHex(a, "-");
      return op == "wu8" ? out->writeUTF8Bytes(bytes.data(), bytes.size())
                         : out->writeUTF8String(bytes.c_str());
    }
    if (op == "wstr" || op == "wsub" || op == "wchs") {
      words >> a;
      const std::u16string units = unitsFromHex(a);
      if (op == "wchs") return out->writeCharacters(units.data(), units.size());
      ZSmartPtr<ZString> s = stringOf(units);
      if (op == "wstr") return out->writeString(s);
      uint64_t loc = 0, len = 0;
      words >> loc >> len;
      return out->writeSubstring(s, loc, len);
    }
    if (op == "wch" || op == "wrep") {
      words >> a;
      const auto unit = static_cast<char16_t>(std::strtoul(a.c_str(), nullptr, 16));
      if (op == "wch") return out->writeCharacter(unit);
      uint64_t count = 0;
      words >> count;
      return out->writeCharacterRepeated(unit, count);
    }
    if (op == "wfmt") {
      long long n = 0;
      words >> n;
      return out->writeCFormat("<%d|%s>", static_cast<int>(n), "\xC3\xA9");
    }
    *known = false;
    return kZResultOK;
  }

  std::string written() {
    if (stream) return stream->take();
    if (target) return unitsHex(target->characters(), target->length());
    return "-";
  }
};

ZResult textAdaptProgram(const std::string& text, std::string& result) {
  Program p;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    if (op.empty()) continue;
    if (op == "sink") {
      std::string kind;
      words >> kind;
      p.stream = nullptr;
      p.target = nullptr;
      p.textStream = nullptr;
      if (kind == "stream") {
        long long failAt = -1, code = 0;
        std::string once;
        words >> failAt >> code >> once;
        p.stream = new SplitOutput(failAt, static_cast<ZResult>(code), once == "once");
        p.textStream = new ZTextToStream(p.stream);
        p.out = p.textStream.get();
      } else if (kind == "nostream") {
        p.textStream = new ZTextToStream;
        p.out = p.textStream.get();
      } else {
        ZMutableString::create(p.target);
        ZSmartPtr<ZTextToString> t(new ZTextToString);
        t->setString(p.target);
        p.out = t.get();
      }
      continue;
    }
    if (op == "sin") {
      std::string a;
      words >> a;
      p.in = new ZStringTextInput(stringOf(unitsFromHex(a)));
      continue;
    }
    if (op == "stm") {
      long long enc = 0, failPos = -1, failCode = 0;
      std::string chunks, bytes;
      words >> enc >> chunks >> failPos >> failCode >> bytes;
      std::vector<uint64_t> sizes;
      for (const std::string& piece : crosscheck::splitFields(chunks, ','))
        sizes.push_back(std::strtoull(piece.c_str(), nullptr, 10));
      ZSmartPtr<PacedInput> source(new PacedInput(bytesFromHex(bytes, "-"), sizes, failPos,
                                                  static_cast<ZResult>(failCode)));
      ZSmartPtr<ZStreamToString> s(new ZStreamToString);
      ignoreResult(s->setStream(source, static_cast<ZStringEncoding>(enc)),
                   "the cross-check compares what this produces");
      p.in = s.get();
      continue;
    }
    if (op == "rc" || op == "rp") {
      uint32_t value = 0;
      ZResult r;
      if (op == "rc") {
        char16_t unit = 0;
        r = p.in->readCharacter(&unit);
        value = unit;
      } else {
        r = p.in->readCodePoint(&value);
      }
      result += r.succeeded() ? "v" + std::to_string(value) : "r" + std::to_string(int(r));
      result += "\n";
      continue;
    }
    if (op == "locale") {
      std::string name;
      words >> name;
      result += setlocale(LC_MESSAGES, name.c_str()) ? "ok\n" : "no\n";
      continue;
    }
    if (op == "loc") {
      std::string keyWord, commentWord;
      words >> keyWord >> commentWord;
      const std::string key = bytesFromHex(keyWord, "="), comment = bytesFromHex(commentWord, "=");
      ZSmartPtr<ZString> a, b, keyString;
      localizedString(a, keyWord == "-" ? nullptr : key.c_str(),
                      commentWord == "-" ? nullptr : comment.c_str());
      if (keyWord != "-") ZString::stringWithUTF8String(keyString, key.c_str());
      localizedStringForString(b, keyString);
      result += hexOrDash(a) + " " + hexOrDash(b) + "\n";
      continue;
    }
    bool known = false;
    if (!p.out) return kZResultInvalidArguments;
    ZResult r = p.write(op, words, &known);
    if (!known) return kZResultInvalidArguments;
    result += std::to_string(int(r)) + " " + p.written() + "\n";
  }
  return kZResultOK;
}

ZResult textAdaptPrint(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op, a;
    words >> op >> a;
    if (op == "hex") {
      int level = 0;
      level = static_cast<int>(std::strtol(a.c_str(), nullptr, 10));
      words >> a;
      const std::string bytes = bytesFromHex(a, "-");
      debugHexDump(a == "-" ? nullptr : bytes.data(), bytes.size(), level);
    } else if (op == "obj") {
      debugPrintObject(a == "-" ? nullptr : stringOf(unitsFromHex(a)).get());
    } else if (op == "pf" || op == "pfs") {
      long long n = 0;
      words >> n;
      if (op == "pf")
        debugPrintf(bytesFromHex(a).c_str(), static_cast<int>(n));
      else
        debugPrintfString(stringOf(unitsFromHex(a)), static_cast<int>(n));
    } else if (!op.empty()) {
      return kZResultInvalidArguments;
    }
  }
  return kZResultOK;
}

}  // namespace

bool textAdaptModes(const std::string& mode, const std::string& in, std::string& out,
                    ZResult* result) {
  if (mode == "textadapt") {
    *result = textAdaptProgram(in, out);
    return true;
  }
  if (mode == "textadapt-print") {
    *result = textAdaptPrint(in);
    return true;
  }
  return false;
}
